// Connecting, TLS, the per-database pools and Execute, against the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"
#include "driver/types.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/silent_listener.h"

namespace ostrel::driver::postgres {
namespace {

using testing::Config;

using ostrel::testing::ErrorOf;

TEST(PostgresDriverTest, TypeFeaturesAndUnconnectedCalls) {
  Driver d;
  EXPECT_EQ(d.Type(), "postgresql");
  std::vector<Feature> want = {"sql",
                               "transactions",
                               "functions",
                               "triggers",
                               "views",
                               "foreign_keys",
                               "users",
                               "explain",
                               "schemas",
                               "process_list",
                               "server_variables",
                               "flush"};
  EXPECT_EQ(d.Features(), want);
  EXPECT_EQ(ErrorOf([&] { d.Execute(Context::Background(), "SELECT 1"); }),
            "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d.Tables(Context::Background(), "x"); }), "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d.Disconnect(); }), "not connected to database");
  EXPECT_NO_THROW(d.FlushPrivileges(Context::Background()));
  EXPECT_EQ(d.DropTableSQL("", "sales.orders"), "DROP TABLE \"sales\".\"orders\";");
}

TEST(PostgresDriverTest, ConnectPingDisconnect) {
  OSTREL_PG_SERVER(server);
  Driver d;
  d.Connect(Context::Background(), Config(server, "fixture"));
  EXPECT_NO_THROW(d.Ping(Context::Background()));
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), Config(server, "fixture")); }),
            "already connected");
  // The configured database (first of a list) uses the main pool; another opens one pool, reused.
  EXPECT_EQ(d.Execute(Context::Background(), "SELECT 1", {.database = "fixture"}).error, "");
  EXPECT_EQ(d.DatabasePoolCount(), 0u);
  const ExecOptions chinook{.database = "chinook"};
  auto r = d.Execute(Context::Background(), "SELECT current_database()", chinook);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ((*r.rows)[0][0], "chinook");
  d.Execute(Context::Background(), "SELECT 1", chinook);
  EXPECT_EQ(d.DatabasePoolCount(), 1u);
  // A database that does not exist: the pool opens, the statement fails inside the result.
  r = d.Execute(Context::Background(), "SELECT 1", {.database = "no_such_db"});
  EXPECT_NE(r.error.find("no_such_db"), std::string::npos) << r.error;
  EXPECT_FALSE(r.rows);
  d.Disconnect();
  EXPECT_EQ(d.DatabasePoolCount(), 0u);
  EXPECT_EQ(ErrorOf([&] { d.Execute(Context::Background(), "SELECT 1", chinook); }),
            "not connected to database");
  // Connecting again after Disconnect is refused by nothing: a fresh connect works.
  Driver again;
  auto cfg = Config(server, " fixture , chinook");
  again.Connect(Context::Background(), cfg);
  r = again.Execute(Context::Background(), "SELECT current_database()");
  EXPECT_EQ((*r.rows)[0][0], "fixture");
}

TEST(PostgresDriverTest, ConnectFailures) {
  OSTREL_PG_SERVER(server);
  Driver d;
  auto cfg = Config(server, "fixture");
  cfg.password = "wrong";
  std::string err = ErrorOf([&] { d.Connect(Context::Background(), cfg); });
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  EXPECT_NE(err.find("password authentication failed"), std::string::npos) << err;
  cfg = Config(server, "fixture");
  cfg.port = 70000;
  EXPECT_EQ(
      ErrorOf([&] { d.Connect(Context::Background(), cfg); }).rfind("failed to parse config: ", 0),
      0u);
  // A failed Connect leaves the driver unconnected and may be repeated.
  d.Connect(Context::Background(), Config(server, "fixture"));
  EXPECT_NO_THROW(d.Ping(Context::Background()));
}

TEST(PostgresDriverTest, TlsVerifiedWithTheCaAndNeverClear) {
  OSTREL_PG_SERVER(server);
  ASSERT_FALSE(server.ca.empty()) << "OSTREL_TEST_POSTGRES_CA is not set";
  auto cfg = Config(server, "fixture");
  cfg.use_ssl = true;
  cfg.ca_cert = server.ca;
  {
    Driver d;
    d.Connect(Context::Background(), cfg);
    auto r = d.Execute(Context::Background(),
                       "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ((*r.rows)[0][0], true);
    // The per-database pools use the same TLS settings.
    r = d.Execute(Context::Background(), "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
                  {.database = "chinook"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ((*r.rows)[0][0], true);
  }
  {
    // Without the CA the server's certificate is checked against the system
    // bundle, which does not know the test CA: refused, no clear-text retry.
    Driver d;
    cfg.ca_cert.clear();
    std::string err = ErrorOf([&] { d.Connect(Context::Background(), cfg); });
    EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
    EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
  }
  {
    // Verification is by host name: the certificate names 127.0.0.1 and localhost only.
    Driver d;
    cfg.ca_cert = server.ca;
    cfg.host = "127.0.0.2";
    EXPECT_NE(ErrorOf([&] { d.Connect(Context::Background(), cfg); }), "<no error>");
  }
  {
    // Through a tunnel the sessions connect to host and port (the tunnel's)
    // and verify the certificate for tls_server_name, the saved host.
    cfg.host = server.host;
    for (std::string name : {"localhost", "elsewhere.example"}) {
      Driver d;
      cfg.tls_server_name = name;
      std::string err = ErrorOf([&] { d.Connect(Context::Background(), cfg); });
      if (name == "localhost") {
        EXPECT_EQ(err, "<no error>");
        auto r = d.Execute(Context::Background(),
                           "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
                           {.database = "chinook"});
        EXPECT_EQ(r.error, "");
      } else {
        EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
        EXPECT_NE(err.find("elsewhere.example"), std::string::npos) << err;
      }
    }
    cfg.tls_server_name.clear();
  }
  {
    Driver d;
    d.Connect(Context::Background(), Config(server, "fixture"));
    auto r = d.Execute(Context::Background(),
                       "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    EXPECT_EQ((*r.rows)[0][0], false);
  }
}

TEST(PostgresDriverTest, TlsClientCertificate) {
  OSTREL_PG_SERVER(server);
  ASSERT_FALSE(server.client_cert.empty()) << "OSTREL_TEST_POSTGRES_CLIENT_CERT is not set";
  auto cfg = Config(server, "fixture");
  cfg.username = "certuser";
  cfg.password.clear();
  cfg.use_ssl = true;
  cfg.ca_cert = server.ca;
  {
    Driver d;
    std::string err = ErrorOf([&] { d.Connect(Context::Background(), cfg); });
    EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  }
  cfg.client_cert = server.client_cert;
  cfg.client_key = server.client_key;
  Driver d;
  d.Connect(Context::Background(), cfg);
  auto r = d.Execute(Context::Background(), "SELECT current_user");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ((*r.rows)[0][0], "certuser");
}

class PostgresExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = testing::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    d_.Connect(Context::Background(), Config(*server_, "fixture"));
  }
  QueryResult Run(const std::string& sql, const ExecOptions& options = {}) {
    return d_.Execute(Context::Background(), sql, options);
  }
  QueryResult Run(const std::string& sql, const Context& ctx) { return d_.Execute(ctx, sql); }
  std::optional<testing::Server> server_;
  Driver d_;
};

TEST_F(PostgresExecuteTest, RowPathColumnsAndValues) {
  if (!server_) return;
  setenv("TZ", "UTC", 1);
  auto r =
      Run("SELECT id, customer, amount, mood, tags, scores, doc, raw, placed_at, ratio, "
          "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS u, true AS b, NULL::int AS n "
          "FROM public.orders ORDER BY id");
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.is_select);
  std::vector<std::string> types;
  for (auto& c : *r.columns) types.push_back(c.type);
  EXPECT_EQ(types[0], "int4");
  EXPECT_EQ(types[2], "numeric");
  // Types outside the fixed table by the server's own names.
  EXPECT_EQ(types[3], "mood");
  EXPECT_EQ(types[4], "_text");
  EXPECT_EQ(types[5], "_int4");
  EXPECT_EQ(types[6], "jsonb");
  EXPECT_EQ(types[10], "uuid");
  ASSERT_EQ(r.rows->size(), 3u);
  auto& first = (*r.rows)[0];
  EXPECT_EQ(first[1], "O'Brien");
  EXPECT_EQ(first[2], 12.5);
  EXPECT_EQ(first[3], "happy");
  EXPECT_EQ(first[4], Json::parse(R"(["a","b c"])"));
  EXPECT_EQ(first[5], Json::parse("[1,2,3]"));
  EXPECT_EQ(first[6], Json::parse(R"({"k":[1,2],"s":"x"})"));
  EXPECT_EQ(first[7], "\\x00ff10");
  EXPECT_EQ(first[8], "2024-03-01T08:20:30.123456Z");
  EXPECT_EQ(first[10], "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_EQ(first[11], true);
  EXPECT_TRUE(first[12].is_null());
  // Values JSON cannot carry come as the server's text; no row is dropped.
  EXPECT_EQ((*r.rows)[1][9], "NaN");
  EXPECT_EQ((*r.rows)[1][6], nullptr);  // jsonb 'null'
  EXPECT_EQ((*r.rows)[2][8], "infinity");
  EXPECT_EQ((*r.rows)[2][9], "Infinity");

  auto big = d_.Execute(Context::Background(), "SELECT total FROM sales.orders ORDER BY order_no");
  ASSERT_EQ(big.error, "");
  EXPECT_EQ(Json(big).at("rows")[0][0], "9007199254740993");  // beyond 2^53: exact text on the wire

  auto empty = Run("SELECT 1 AS x WHERE false");
  EXPECT_EQ(empty.error, "");
  EXPECT_FALSE(empty.rows);
  ASSERT_TRUE(empty.columns);
  EXPECT_EQ((*empty.columns)[0].name, "x");
}

TEST_F(PostgresExecuteTest, ExecutionPathAndProtocols) {
  if (!server_) return;
  // On the database postgres, so that the fixture's tables stay as they are
  // for the tests that list or dump them meanwhile.
  const ExecOptions db{.database = "postgres"};
  std::string t = testing::UniqueName("exec_t");
  auto r = Run("CREATE TABLE " + t + " (a int)", db);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.is_select);
  r = Run("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2), (3)", db);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rows_affected, 2);
  r = Run("UPDATE " + t + " SET a = a", db);
  EXPECT_EQ(r.rows_affected, 3);
  // Two SELECTs go through the extended protocol, which refuses them.
  r = Run("SELECT 1; SELECT 2", db);
  EXPECT_NE(r.error.find("cannot insert multiple commands into a prepared statement"),
            std::string::npos)
      << r.error;
  EXPECT_FALSE(r.rows);
  EXPECT_GT(r.duration, 0);
  // DESCRIBE takes the execution path; the server's error comes back in the result.
  r = Run("DESCRIBE " + t, db);
  EXPECT_NE(r.error.find("syntax error"), std::string::npos);
  EXPECT_FALSE(r.is_select);
  // A failure met while rows are read gives only the error.
  r = Run("SELECT 1 / (a - 3) FROM " + t + " ORDER BY a", db);
  EXPECT_NE(r.error.find("division by zero"), std::string::npos);
  EXPECT_FALSE(r.rows);
  Run("DROP TABLE " + t, db);
}

TEST_F(PostgresExecuteTest, RowLimitEndsTheResultAndLeavesTheSessionInStep) {
  if (!server_) return;
  auto r = Run("SELECT g FROM generate_series(1, 25) g", {.database = "", .row_limit = 7});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.rows->size(), 7u);
  EXPECT_EQ((*r.rows)[6][0], 7);
  EXPECT_FALSE(r.truncated);
  r = Run("SELECT g FROM generate_series(1, 25) g", {.database = "", .row_cap = 3, .row_limit = 7});
  EXPECT_EQ(r.rows->size(), 3u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.truncated_at, 7);
  // The rest of the result was drained: the next statement gets its own answer.
  r = Run("SELECT 41 + 1");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ((*r.rows)[0][0], 42);
}

// A statement on the execution path (the simple protocol) is cancelled too;
// the cancel of a query on the row path is a row of the conformance suite.
TEST_F(PostgresExecuteTest, CancelStopsAnExecutionPathStatement) {
  if (!server_) return;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = Run("DO $$ BEGIN PERFORM pg_sleep(30); END $$", ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(r.error.find("canceling statement due to user request"), std::string::npos) << r.error;
  cancel();
  // The session is healthy afterwards.
  EXPECT_EQ(Run("SELECT 1").error, "");
}

TEST_F(PostgresExecuteTest, SessionInsideATransactionIsNotReturned) {
  if (!server_) return;
  std::string app = testing::UniqueName("txn");
  auto r = Run("SET application_name = '" + app + "'; BEGIN");
  ASSERT_EQ(r.error, "");
  auto conn = testing::Open(*server_, "postgres");
  // The open transaction went with its session: nothing of ours is left idle in it.
  for (int i = 0; i < 50; ++i) {
    if (testing::Scalar(conn.get(),
                        "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app +
                            "'") == "0") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::Scalar(
                conn.get(),
                "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app + "'"),
            "0");
  // And the next statement runs on a session without that transaction.
  r = Run("SELECT current_setting('application_name')");
  EXPECT_NE((*r.rows)[0][0], app);
}

TEST_F(PostgresExecuteTest, ConcurrentCallsShareThePool) {
  if (!server_) return;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto r = Run("SELECT pg_sleep(0.05), 1");
      if (r.error.empty()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
}

// ---- cancelling calls that the server holds, and connects it never answers

using Clock = std::chrono::steady_clock;

using ostrel::testing::Eventually;

// How to end a call: a cancel once the server holds it, or a deadline.
struct Ending {
  std::string name;
  std::string error;  // what the call throws
  bool cancel;        // true: cancelled; false: a deadline of three seconds
};
const std::vector<Ending> kEndings = {{"cancel", "context canceled", true},
                                      {"deadline", "context deadline exceeded", false}};

std::pair<Context, Context::CancelFunc> ContextFor(const Ending& e) {
  if (e.cancel) return Context::Background().WithCancel();
  return Context::Background().WithTimeout(std::chrono::seconds(3));
}

// Tables reads every table's size (pg_total_relation_size), which takes a
// lock on the table: an ACCESS EXCLUSIVE lock that a second session holds
// in an open transaction (for up to ten minutes) holds the call. Cancelled
// or past its deadline, the call ends with the context's error long before
// the hold would end, leaves no session of the driver inside the statement,
// and the driver serves the next call.
TEST(PostgresCancelTest, CatalogueCallHeldByALockEndsWithTheContextsError) {
  OSTREL_PG_SERVER(server);
  std::string db = testing::UniqueName("held");
  auto admin = testing::Open(server, "postgres");
  testing::Run(admin.get(), "CREATE DATABASE " + db);
  testing::Run(testing::Open(server, db).get(),
               "CREATE TABLE held (id int); INSERT INTO held VALUES (1)");
  auto count = [&](const std::string& where) {
    return testing::Scalar(admin.get(), "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                            db + "' AND application_name = 'Ostrel Studio' AND " +
                                            where);
  };
  Driver d;
  d.Connect(Context::Background(), Config(server, db));
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    auto hold = testing::Open(server, db);
    testing::Run(hold.get(),
                 "SET idle_in_transaction_session_timeout = '600s'; BEGIN; "
                 "LOCK TABLE held IN ACCESS EXCLUSIVE MODE");
    auto [ctx, cancel] = ContextFor(ending);
    std::string error;
    auto start = Clock::now();
    std::thread call([&, ctx = ctx] { error = ErrorOf([&] { d.Tables(ctx, db); }); });
    // The server shows the call waiting for the lock.
    EXPECT_TRUE(Eventually([&] { return count("wait_event_type = 'Lock'") == "1"; }));
    if (ending.cancel) cancel();
    call.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(error, ending.error);
    cancel();
    // No session of the driver is left inside the statement.
    EXPECT_TRUE(Eventually([&] { return count("state = 'active'") == "0"; }));
    // The lock is still held, and the driver answers the next calls.
    EXPECT_NO_THROW(d.Ping(Context::Background()));
    auto dbs = d.Databases(Context::Background());
    EXPECT_TRUE(std::any_of(dbs.begin(), dbs.end(), [&](auto& x) { return x.name == db; }));
    hold.reset();
    auto tables = d.Tables(Context::Background(), db);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "held");
  }
  d.Disconnect();
  testing::Run(admin.get(), "DROP DATABASE " + db + " WITH (FORCE)");
}

// A server that accepts the connection and never answers: Connect ends when
// its context is cancelled or its deadline passes, with the context's error,
// and otherwise at the driver's own ten-second time-out with libpq's text.
TEST(PostgresCancelTest, ConnectToAServerThatNeverAnswers) {
  ostrel::testing::SilentListener silent;
  ConnectionConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = silent.port();
  cfg.username = "nobody";
  cfg.database = "nothing";
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    Driver d;
    auto [ctx, cancel] = ending.cancel
                             ? Context::Background().WithCancel()
                             : Context::Background().WithTimeout(std::chrono::milliseconds(300));
    std::thread canceller;
    if (ending.cancel) {
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel();
      });
    }
    auto start = Clock::now();
    EXPECT_EQ(ErrorOf([&] { d.Connect(ctx, cfg); }), ending.error);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    if (canceller.joinable()) canceller.join();
    cancel();
    EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
  }
  Driver d;
  auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), cfg); }),
            "failed to ping: connection to server at \"127.0.0.1\", port " +
                std::to_string(silent.port()) + " failed: timeout expired");
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(9));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace ostrel::driver::postgres
