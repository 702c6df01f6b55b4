// Tests of the MySQL driver against the real MariaDB server (and sshd) that
// scripts/test-servers starts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "connection/route.h"
#include "driver/mysql/driver.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/mariadb_hold.h"
#include "support/server_env.h"
#include "support/silent_listener.h"
#include "support/values_oracle.h"

namespace ostrel::driver::mysql {
namespace {

namespace fs = std::filesystem;

using ostrel::testing::Env;
using ostrel::testing::HostPort;

// Settings for a direct connection to the test server, read from the environment. HostPort splits
// OSTREL_TEST_MYSQL into host and port. No database is set, so sessions start without a current
// database. The type is "mysql", yet ConnectTypeAndLifecycle shows the connected driver answering
// "mariadb".
ConnectionConfig Config() {
  ConnectionConfig c;
  c.type = "mysql";
  std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
  c.username = Env("OSTREL_TEST_MYSQL_USER");
  c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
  return c;
}

// The server settings of Config plus the SSH hop. host and port stay those of Config:
// connection::OpenRoute, not this function, decides which address the driver's sessions then dial.
ConnectionConfig TunnelConfig() {
  ConnectionConfig c = Config();
  c.use_ssh = true;
  std::tie(c.ssh_host, c.ssh_port) = HostPort(Env("OSTREL_TEST_SSH"));
  c.ssh_user = Env("OSTREL_TEST_SSH_USER");
  c.ssh_key_file = Env("OSTREL_TEST_SSH_KEY");
  return c;
}

// Connects d as the connection manager does: through the tunnel the route
// opens when c has SSH, which is handed to tunnel.
void ConnectRouted(driver::Driver& d, const ConnectionConfig& c,
                   std::unique_ptr<ssh::Tunnel>& tunnel) {
  // The driver connects with route.config, not with c. The tunnel moves into the caller's pointer
  // before Connect, so it stays open for as long as the caller keeps it, and is not closed when
  // Connect throws.
  connection::Route route = connection::OpenRoute(c);
  tunnel = std::move(route.tunnel);
  d.Connect(Context::Background(), route.config);
}

// A fresh driver each call, so the shared db_ is never touched. Only Error is caught; any other
// exception type ends the test. "(connected)" is the text the tests compare against for success,
// since no Error message has that form.
std::string ConnectError(const ConnectionConfig& c) {
  auto d = New();
  std::unique_ptr<ssh::Tunnel> tunnel;
  try {
    ConnectRouted(*d, c, tunnel);
  } catch (const Error& e) {
    return e.what();
  }
  return "(connected)";
}

// Any std::exception becomes its what() text, and "" means f returned normally. Tests therefore
// write success as EXPECT_EQ(ErrorOf(...), "").
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A home folder whose known-hosts file lists the test sshd.
class HomeWithKnownHosts {
 public:
  // The folder name carries the process id, so two test processes running at once get two homes.
  // overwrite_existing replaces a file left by an earlier run with the same id. HOME points at the
  // folder only while the object lives, so callers build it just before the tunnel is opened.
  HomeWithKnownHosts() {
    home_ = fs::temp_directory_path() / ("ostrel-mysql-home-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".ssh");
    fs::copy_file(Env("OSTREL_TEST_SSH_KNOWN_HOSTS"), home_ / ".ssh/known_hosts",
                  fs::copy_options::overwrite_existing);
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~HomeWithKnownHosts() {
    // The earlier HOME comes back only when there was one at construction.
    if (!old_.empty()) ::setenv("HOME", old_.c_str(), 1);
    // The error_code overload keeps a failed removal from throwing inside a destructor.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  fs::path home_;
  std::string old_;
};

// Every database a test makes carries this process's id, so that test
// processes running at once never touch each other's databases.
std::string N(const std::string& text) {
  // Built once per process. With process id 4242 the tag is "ostrel4242_".
  static const std::string tag = "ostrel" + std::to_string(::getpid()) + "_";
  // The \b keeps longer words from matching: "ostrel_test.edits" and "ostrel_test;" match, but
  // "ostrel_tests" would not. Only these six suffixes are renamed, so Chinook and other names pass
  // through unchanged.
  static const std::regex names("ostrel_(test|ren1|ren2|ren3|copy|empty|u)\\b");
  // $1 keeps the suffix. With tag "ostrel4242_", "DROP DATABASE ostrel_test" becomes "DROP
  // DATABASE ostrel4242_test". A text already renamed no longer matches, so applying N twice
  // changes nothing.
  return std::regex_replace(text, names, tag + "$1");
}

// The fixture database's real name, for APIs that take a database name without going through Run
// or One.
const std::string kDb = N("ostrel_test");

// Each case runs twice: with the driver connected directly (false) and
// through the SSH tunnel (true).
class MySQLTest : public ::testing::TestWithParam<bool> {
 protected:
  // The driver and the fixture database are static and outlive single tests. They are rebuilt only
  // when the parameter differs from the one db_ was made for. So the fixture is created once per
  // parameter, and tests that change its tables clear them themselves: several begin with DELETE
  // FROM edits.
  void SetUp() override {
    // db_ already connected the same way (direct or tunnelled): nothing to do.
    if (db_ && tunnel_ == GetParam()) return;
    // Drops the other parameter's database and closes its driver and tunnel before connecting
    // anew.
    TearDownTestSuite();
    tunnel_ = GetParam();
    db_ = New();
    if (tunnel_) {
      // The known-hosts file has to be in place only while the route opens the tunnel; home is
      // removed again at the end of this block.
      HomeWithKnownHosts home;
      // ssh_ keeps the tunnel alive for as long as db_ uses it.
      ConnectRouted(*db_, TunnelConfig(), ssh_);
    } else {
      db_->Connect(Context::Background(), Config());
    }
    // A single multi-statement text. The unqualified names after USE depend on every statement of
    // the text running on one session. Run renames every ostrel_test here. kinds gives each value
    // kind a column, and its second row holds NULLs and a zero date. many takes 250 rows from
    // MariaDB's seq_1_to_250, enough for the dump to split its INSERTs. hist is system-versioned.
    Run("DROP DATABASE IF EXISTS ostrel_test; CREATE DATABASE ostrel_test CHARACTER SET utf8mb4 "
        "COLLATE utf8mb4_general_ci; USE ostrel_test;"
        "CREATE TABLE parent (a INT NOT NULL, b INT NOT NULL, label VARCHAR(20), PRIMARY KEY (a, "
        "b)) ENGINE=InnoDB;"
        "CREATE TABLE child (id INT AUTO_INCREMENT PRIMARY KEY, pa INT, pb INT, note TEXT,"
        "  CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b)) ENGINE=InnoDB;"
        "CREATE TRIGGER trg_child_bi BEFORE INSERT ON child FOR EACH ROW SET NEW.note = "
        "IFNULL(NEW.note, 'none');"
        "CREATE VIEW v_parent AS SELECT a, label FROM parent;"
        "CREATE PROCEDURE proc_one() SELECT 1;"
        "CREATE FUNCTION fn_two() RETURNS INT DETERMINISTIC RETURN 2;"
        "CREATE TABLE kinds (id INT UNSIGNED NOT NULL PRIMARY KEY, big BIGINT UNSIGNED, d "
        "DATETIME(6), dt DATE,"
        "  ts TIMESTAMP NULL, dec1 DECIMAL(6,2), f FLOAT, dbl DOUBLE, bin VARBINARY(8), blb BLOB, "
        "bits BIT(10),"
        "  txt VARCHAR(100), js JSON, en ENUM('x','y'), yr YEAR, tm TIME,"
        "  gen INT AS (id * 2) VIRTUAL, gst VARCHAR(110) AS (CONCAT(txt, '!')) STORED);"
        "INSERT INTO kinds (id, big, d, dt, ts, dec1, f, dbl, bin, blb, bits, txt, js, en, yr, tm) "
        "VALUES"
        " (1, 18446744073709551615, '2024-03-01 10:20:30.123456', '2024-03-01', '2024-03-01 "
        "10:20:30', 12.50, 1.5,"
        "  0.1, X'00FF27', X'5C0A27', b'1010101010', 'O''Brien \\\\ back\\nline', '{\"a\": 1}', "
        "'y', 2024, '10:20:30'),"
        " (2, NULL, NULL, '0000-00-00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL);"
        "CREATE TABLE edits (id INT PRIMARY KEY, name VARCHAR(100), n INT);"
        "CREATE TABLE many (id INT PRIMARY KEY);"
        "INSERT INTO many SELECT seq FROM seq_1_to_250;"
        "CREATE TABLE hist (id INT PRIMARY KEY, v VARCHAR(10)) WITH SYSTEM VERSIONING;"
        "INSERT INTO hist VALUES (1, 'a'), (2, 'b');");
  }
  // Also called from SetUp when the parameter changes. The DROP runs while db_ is still connected,
  // because Run needs it.
  static void TearDownTestSuite() {
    if (db_) {
      Run("DROP DATABASE IF EXISTS ostrel_test");
      db_->Disconnect();
    }
    // The driver goes before the tunnel, so its sessions are closed while the tunnel they run
    // through still exists.
    db_.reset();
    ssh_.reset();
  }
  // Runs one text on the shared driver with N applied. EXPECT rather than ASSERT lets the test go
  // on after a failure, and the renamed SQL is printed with it. The whole result comes back for
  // further checks, rows and error included.
  static QueryResult Run(const std::string& text, const ExecOptions& options = {}) {
    std::string sql = N(text);
    auto r = db_->Execute(Context::Background(), sql, options);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }
  // The first cell of the first row, or the Json text "(no rows)" when the statement returned
  // none. A comparison with a number then fails visibly instead of reading past the end.
  static Json One(const std::string& text) {
    std::string sql = N(text);
    auto r = db_->Execute(Context::Background(), sql);
    EXPECT_EQ(r.error, "") << sql;
    // rows is empty both for a statement that returns no result set and for a failed one.
    if (!r.rows || r.rows->empty()) return "(no rows)";
    return (*r.rows)[0][0];
  }
  // Shared by every test of both parameters. tunnel_ records which parameter db_ was connected
  // for.
  static inline std::shared_ptr<driver::Driver> db_;
  static inline bool tunnel_ = false;
  static inline std::unique_ptr<ssh::Tunnel> ssh_;  // the tunnel db_ goes through
};

// ---- connection

TEST_P(MySQLTest, ConnectTypeAndLifecycle) {
  // After connecting to the MariaDB test server the driver reports "mariadb", although the
  // configuration said "mysql".
  EXPECT_EQ(db_->Type(), "mariadb");
  // A second Connect is refused with an error and leaves the open pool as it was, which the next
  // line checks.
  EXPECT_EQ(ErrorOf([] { db_->Connect(Context::Background(), Config()); }), "already connected");
  EXPECT_EQ(One("SELECT 1"), 1);  // the open pool is untouched
  db_->Ping(Context::Background());

  auto d = New();
  // A driver that has not connected yet answers "mysql".
  EXPECT_EQ(d->Type(), "mysql");
  EXPECT_EQ(ErrorOf([&] { d->Disconnect(); }), "not connected to database");
  auto c = Config();
  // Only the first name of the comma-separated list becomes the session's current database, so
  // DATABASE() gives "Chinook".
  c.database = "Chinook, ostrel_test";  // the first name is the default database
  d->Connect(Context::Background(), c);
  auto r = d->Execute(Context::Background(), "SELECT DATABASE()");
  EXPECT_EQ((*r.rows)[0][0], "Chinook");
  d->Disconnect();
  // Disconnecting twice, and executing after Disconnect, both fail with the same "not connected"
  // text.
  EXPECT_EQ(ErrorOf([&] { d->Disconnect(); }), "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d->Execute(Context::Background(), "SELECT 1"); }),
            "not connected to database");

  c = Config();
  // A wrong password fails during the ping that Connect makes. The message starts with "failed to
  // ping: " and still carries the server's "Access denied". rfind(prefix, 0) == 0 is the "starts
  // with" test used throughout.
  c.password = "wrong";
  std::string err = ConnectError(c);
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  EXPECT_NE(err.find("Access denied"), std::string::npos) << err;
}

TEST_P(MySQLTest, ExecutePaths) {
  // is_select and rows are what the driver reports for each text, and the expectations fix that as
  // it stands. A UNION counts as a select. A leading parenthesis or comment does not. Lower-case
  // desc does not, while DESCRIBE does and returns edits' three columns. CALL does not. A
  // multi-statement text reports only its first result's one row.
  struct Case {
    std::string sql;
    bool is_select;
    size_t rows;  // rows returned
  } cases[] = {
      {"select 1 union select 2", true, 2},
      {"(select 1)", false, 0},
      {"/* c */ select 1", false, 0},
      {"desc ostrel_test.edits", false, 0},
      {"DESCRIBE ostrel_test.edits", true, 3},
      {"CALL ostrel_test.proc_one()", false, 0},
      {"SELECT 1; SELECT 2, 3", true, 1},
      {"SHOW DATABASES LIKE 'ostrel_test'", true, 1},
      {"WITH x AS (SELECT 5 AS n) SELECT n FROM x", true, 1},
  };
  for (auto& c : cases) {
    auto r = Run(c.sql);
    EXPECT_EQ(r.is_select, c.is_select) << c.sql;
    EXPECT_EQ(r.rows ? r.rows->size() : 0, c.rows) << c.sql;
    // None of these texts reports affected rows, and every one reports a duration above zero, even
    // the trivial ones.
    EXPECT_EQ(r.rows_affected, 0) << c.sql;
    EXPECT_GT(r.duration, 0) << c.sql;
  }
  // A multi-statement text takes its columns from the first result only: a single column named a.
  auto two = Run("SELECT 1 AS a; SELECT 2, 3");
  ASSERT_EQ(two.columns->size(), 1u);
  EXPECT_EQ((*two.columns)[0].name, "a");

  Run("DELETE FROM ostrel_test.edits");
  // rows_affected comes from the last statement only. The inserts give n = 1, 1, 2 for ids 1 to 3.
  // The first UPDATE sets id 1 to n = 5, so "WHERE n < 5" matches ids 2 and 3, and the result is
  // 2.
  auto upd =
      Run("INSERT INTO ostrel_test.edits VALUES (1,'a',1),(2,'b',1),(3,'c',2);"
          "UPDATE ostrel_test.edits SET n = 5 WHERE id = 1; UPDATE ostrel_test.edits SET n = 9 "
          "WHERE n < 5");
  EXPECT_EQ(upd.rows_affected, 2);
  EXPECT_FALSE(upd.is_select);
  // A statement without a result set reports no columns at all, not an empty list.
  EXPECT_FALSE(upd.columns.has_value());

  // A failing statement comes back as result.error, not as an exception, and still has its
  // duration measured.
  auto bad = db_->Execute(Context::Background(), "SELEC 1");
  EXPECT_NE(bad.error.find("SQL syntax"), std::string::npos) << bad.error;
  EXPECT_FALSE(bad.rows.has_value());
  EXPECT_GT(bad.duration, 0);

  // ExecOptions.database is made current before the statement runs. An unknown one fails with the
  // server's message exactly, and the statement does not run.
  auto use = db_->Execute(Context::Background(), "SELECT 1", {.database = "no_such_db"});
  EXPECT_EQ(use.error, "Unknown database 'no_such_db'");
  EXPECT_FALSE(use.rows.has_value());

  // With Chinook made current, the unqualified Album resolves there; the test data holds 347
  // albums.
  auto in_db = Run("SELECT DATABASE(), COUNT(*) FROM Album", {.database = "Chinook"});
  EXPECT_EQ((*in_db.rows)[0][0], "Chinook");
  EXPECT_EQ((*in_db.rows)[0][1], 347);
}

// Every result of a multi-statement text is read: the first statement that
// fails fails the text, whichever statement starts it, and the statements
// after the failing one do not run.
TEST_P(MySQLTest, MultiStatementTextReportsTheFirstFailure) {
  // Starts from an empty edits table, so the count at the end shows which INSERTs ran.
  Run("DELETE FROM ostrel_test.edits");
  // The expected message names the renamed database, so it goes through N too.
  const std::string missing = N("Table 'ostrel_test.missing' doesn't exist");
  struct Case {
    std::string sql;
  } cases[] = {
      {"SELECT 1; DELETE FROM ostrel_test.missing"},
      {"DELETE FROM ostrel_test.missing; SELECT 1"},
      {"SELECT 1; SELECT * FROM ostrel_test.missing"},
      {"SHOW TABLES FROM ostrel_test; DELETE FROM ostrel_test.missing"},
      {"UPDATE ostrel_test.edits SET n = 1; DELETE FROM ostrel_test.missing"},
      {"SELECT 1; DELETE FROM ostrel_test.missing; INSERT INTO ostrel_test.edits VALUES (7, 'x', "
       "1)"},
  };
  // In each case the error is the missing table's, wherever the failing statement sits in the
  // text. is_select is false and rows empty even when a SELECT ran first.
  for (auto& c : cases) {
    auto r = db_->Execute(Context::Background(), N(c.sql));
    EXPECT_EQ(r.error, missing) << c.sql;
    EXPECT_FALSE(r.is_select) << c.sql;
    EXPECT_FALSE(r.rows.has_value()) << c.sql;
    // The failed text's further results were drained, so the same pooled session answers the next
    // statement.
    EXPECT_EQ(One("SELECT 1"), 1) << c.sql;  // the session serves the next text
  }
  // The INSERT after the failing DELETE in the last case never ran, and the UPDATE case ran on an
  // empty table: the count is still 0.
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel_test.edits"), 0);
  // The statements before the failing one ran.
  auto r = db_->Execute(Context::Background(),
                        N("SELECT 1; INSERT INTO ostrel_test.edits VALUES (8, 'y', 1); "
                          "SELECT * FROM ostrel_test.missing"));
  // The same missing-table error, yet the INSERT that came before it was kept, as the count of 1
  // shows.
  EXPECT_EQ(r.error, missing);
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel_test.edits"), 1);
  Run("DELETE FROM ostrel_test.edits");
}

TEST_P(MySQLTest, TypeNamesAndValueForms) {
  // Column types come as FieldTypeName writes them: upper case, with "UNSIGNED " in front. The
  // virtual column gen reports as a plain INT.
  auto r =
      Run("SELECT id, big, d, dt, ts, dec1, f, dbl, bin, bits, txt, en, yr, tm, gen FROM "
          "ostrel_test.kinds ORDER BY id");
  std::vector<std::string> types;
  for (auto& c : *r.columns) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"UNSIGNED INT", "UNSIGNED BIGINT", "DATETIME", "DATE",
                                             "TIMESTAMP", "DECIMAL", "FLOAT", "DOUBLE", "VARBINARY",
                                             "BIT", "VARCHAR", "ENUM", "YEAR", "TIME", "INT"}));
  auto& row = (*r.rows)[0];
  EXPECT_EQ(row[0], 1);
  // 18446744073709551615 is 2^64 - 1, the largest BIGINT UNSIGNED. It arrives as an exact unsigned
  // number, not as a double.
  EXPECT_EQ(row[1], 18446744073709551615ull);
  EXPECT_EQ(row[2], "2024-03-01T10:20:30.123456Z");
  // A DATE becomes midnight UTC in the RFC 3339 form: "2024-03-01" gives "2024-03-01T00:00:00Z".
  EXPECT_EQ(row[3], "2024-03-01T00:00:00Z");
  EXPECT_EQ(row[4], "2024-03-01T10:20:30Z");
  // DECIMAL stays text and keeps its scale ("12.50", not 12.5). FLOAT and DOUBLE come back as
  // numbers that print as 1.5 and 0.1.
  EXPECT_EQ(row[5], "12.50");
  EXPECT_EQ(row[6].dump(), "1.5");
  EXPECT_EQ(row[7].dump(), "0.1");
  EXPECT_EQ(row[8], "\\x00ff27");  // bytes that are not text in the hex form
  // b'1010101010' read as an unsigned number: 512 + 128 + 32 + 8 + 2 = 682.
  EXPECT_EQ(row[9], 682);          // b'1010101010' as its unsigned number
  // The fixture's SQL text holds an escaped backslash and an escaped line break. The cell holds
  // one real backslash, one real line break and a single quote.
  EXPECT_EQ(row[10], "O'Brien \\ back\nline");
  EXPECT_EQ(row[11], "y");
  EXPECT_EQ(row[12], 2024);
  EXPECT_EQ(row[13], "10:20:30");
  EXPECT_EQ(row[14], 2);
  auto& zero = (*r.rows)[1];
  EXPECT_TRUE(zero[1].is_null());
  // Row 2 holds NULLs, which become Json null, and a zero date, which is not turned into a time.
  EXPECT_EQ(zero[3], "0000-00-00");  // zero dates as delivered
}

TEST_P(MySQLTest, RowLimitEndsTheResultAndLeavesTheSessionInStep) {
  // row_limit 4 stops reading after the fourth row. A limit that is reached is not reported as
  // truncation.
  auto limited =
      Run("SELECT TrackId FROM Chinook.Track ORDER BY TrackId", {.database = "", .row_limit = 4});
  ASSERT_TRUE(limited.rows);
  EXPECT_EQ(limited.rows->size(), 4u);
  EXPECT_EQ(limited.rows->back()[0], 4);
  EXPECT_FALSE(limited.truncated);
  auto both =
      Run("SELECT TrackId FROM Chinook.Track", {.database = "", .row_cap = 2, .row_limit = 9});
  EXPECT_EQ(both.rows->size(), 2u);
  EXPECT_TRUE(both.truncated);
  EXPECT_EQ(both.truncated_at, 9);
  // The rest of each result was drained: every pooled session answers the next
  // statement, not the old rows.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(One("SELECT 41 + 1"), 42) << i;
}

TEST_P(MySQLTest, CancelKillsTheQueryOnTheServer) {
  // The canceller gets its own copy of cancel through an init-capture.
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancel once the server shows the statement running.
  std::thread canceller([cancel = cancel] {
    // Polls the process list for up to 200 × 25 ms, about five seconds, for the statement's text,
    // then waits 100 ms more so the statement is surely running on the server when the cancel
    // comes.
    for (int i = 0; i < 200; ++i) {
      bool running = false;
      for (auto& p : db_->Require<ProcessAdmin>().Processes(Context::Background()))
        running |= p.info.find("Track a, Chinook") != std::string::npos;
      if (running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Three copies of Track in a cross join: 3503³, about 4.3 × 10^10 rows to count, so the
  // statement is still running when it is cancelled.
  auto r =
      db_->Execute(ctx, "SELECT COUNT(*) FROM Chinook.Track a, Chinook.Track b, Chinook.Track c");
  canceller.join();
  // Ten seconds is far less than the join would need, so ending in time shows the kill reached the
  // server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The error is the server's own text for a killed statement, and it comes back in the result
  // rather than as an exception.
  EXPECT_EQ(r.error, "Query execution was interrupted");
  // Twelve calls, more than the ten pins that exhaust the pool in
  // PinnedSessionsShareStateAndDiscardCloses. No pooled session may be hit by a late kill or left
  // in a broken state.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(One("SELECT 1"), 1);  // every pooled session still works
}

TEST_P(MySQLTest, ASessionInsideATransactionIsNotReused) {
  Run("DELETE FROM ostrel_test.edits");
  // The text leaves a transaction open on its session, so the driver does not put that session
  // back into the pool.
  Run("START TRANSACTION; INSERT INTO ostrel_test.edits VALUES (77, 'open', 0)");
  // The session with the open transaction was closed, so its row is gone.
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel_test.edits WHERE id = 77"), 0);
  // Every session the pool hands out afterwards is outside any transaction.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(One("SELECT @@in_transaction"), 0);
}

TEST_P(MySQLTest, PinnedSessionsShareStateAndDiscardCloses) {
  // Pinning comes from a separate interface that this driver also implements.
  auto* pinner = dynamic_cast<SessionPinner*>(db_.get());
  ASSERT_NE(pinner, nullptr);
  Json id;
  {
    auto s = pinner->Pin(Context::Background(), "");
    // Every call on the pinned session runs on the same server session, so the user variable @x
    // survives between calls: 41 + 1 = 42.
    EXPECT_EQ(s->Execute(Context::Background(), "SET @x = 41").error, "");
    auto r = s->Execute(Context::Background(), "SELECT @x + 1, CONNECTION_ID()");
    EXPECT_EQ((*r.rows)[0][0], 42);
    id = (*r.rows)[0][1];
    // Foreign-key checks off, a failing DROP, checks on again: the cascade's shape.
    EXPECT_EQ(s->Execute(Context::Background(), "SET FOREIGN_KEY_CHECKS = 0").error, "");
    EXPECT_NE(s->Execute(Context::Background(), "DROP TABLE ostrel_test.no_such_table").error, "");
    EXPECT_EQ(s->Execute(Context::Background(), "SET FOREIGN_KEY_CHECKS = 1").error, "");
    // Discard marks the session so that it is closed, not pooled, when s leaves the block.
    s->Discard();
  }
  // Up to 50 × 50 ms for the server to drop the discarded session's process id.
  bool listed = true;
  for (int i = 0; i < 50 && listed; ++i) {
    listed = false;
    for (auto& p : db_->Require<ProcessAdmin>().Processes(Context::Background()))
      listed |= Json(p.id) == id;
    if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(listed) << "a discarded session must be closed";
  // Every session the pool can give has the checks on.
  std::vector<std::unique_ptr<Session>> all;
  // Ten pins held at once. Each has foreign-key checks on, so the discarded session's SET
  // FOREIGN_KEY_CHECKS = 0 state never reached the pool.
  for (int i = 0; i < 10; ++i) all.push_back(pinner->Pin(Context::Background(), ""));
  for (auto& s : all) {
    auto r = s->Execute(Context::Background(), "SELECT @@foreign_key_checks");
    EXPECT_EQ((*r.rows)[0][0], 1);
  }
  // The pool is exhausted: a further pin waits under its context.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  EXPECT_THROW(pinner->Pin(ctx, ""), Error);
  cancel();
}

// ---- TLS and the tunnel

TEST_P(MySQLTest, TlsIsVerifiedAndRequired) {
  // A direct TLS connection verified against the test CA, under both host names the certificate
  // carries. A non-empty Ssl_cipher shows the session is encrypted.
  auto c = Config();
  c.use_ssl = true;
  c.ca_cert = Env("OSTREL_TEST_MYSQL_CA");
  for (std::string host : {"127.0.0.1", "localhost"}) {
    c.host = host;
    auto d = New();
    d->Connect(Context::Background(), c);
    auto r = d->Execute(Context::Background(), "SHOW STATUS LIKE 'Ssl_cipher'");
    EXPECT_NE((*r.rows)[0][1], "") << host;
    d->Disconnect();
  }
  // The same address under a name the certificate lacks fails verification, and Connect reports
  // the failure through the ping.
  c.host = "127.1";  // the same address under a name the certificate does not carry
  EXPECT_EQ(ConnectError(c).rfind("failed to ping: ", 0), 0u);
  c.host = "127.0.0.1";
  // Without ca_cert the system store is used, which knows nothing of the test CA, so verification
  // fails.
  c.ca_cert = "";  // the system store does not know the test CA
  std::string err = ConnectError(c);
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;

  // An account that requires TLS is refused in clear text.
  auto clear = Config();
  // The tlsonly account is refused without TLS and accepted with it.
  clear.username = "tlsonly";
  clear.password = "tlspw";
  EXPECT_NE(ConnectError(clear).find("Access denied"), std::string::npos);
  clear.use_ssl = true;
  clear.ca_cert = Env("OSTREL_TEST_MYSQL_CA");
  EXPECT_EQ(ConnectError(clear), "(connected)");

  // An account that requires a client certificate: given, it logs in.
  auto x509 = Config();
  // x509user is refused with TLS alone and logs in once a client certificate and key are given.
  x509.username = "x509user";
  x509.password = "x509pw";
  x509.use_ssl = true;
  x509.ca_cert = Env("OSTREL_TEST_MYSQL_CA");
  EXPECT_NE(ConnectError(x509).find("Access denied"), std::string::npos);
  x509.client_cert = Env("OSTREL_TEST_MYSQL_CLIENT_CERT");
  x509.client_key = Env("OSTREL_TEST_MYSQL_CLIENT_KEY");
  EXPECT_EQ(ConnectError(x509), "(connected)");
}

// A stand-in server on loopback that greets like MariaDB (without offering
// TLS), names an authentication plugin, then asks to switch to it, and keeps
// every byte the client sends.
class FakeServer {
 public:
  // Binds to the loopback address with port 0, so the system picks a free port, which getsockname
  // then reads back into port_.
  explicit FakeServer(const std::string& plugin) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Serves a single client. It sends the greeting as packet 0, reads whatever the client
    // answers, sends the switch request as packet 2 (the client's answer having been packet 1),
    // reads once more and closes. Everything read ends up in received_.
    thread_ = std::thread([this, plugin] {
      // accept also fails when the destructor shuts the socket down before a client came; the
      // thread then just ends.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string body;
      body += '\x0a';
      body += std::string("5.5.5-10.11.0-MariaDB") + '\0';
      body += std::string("\x01\x00\x00\x00", 4);
      body += "abcdefgh";
      body += '\0';
      body +=
          std::string("\x00\xa2", 2);  // protocol 4.1, secure connection; no CLIENT_SSL (0x0800)
      body += '\x2d';
      body += std::string("\x02\x00", 2);
      body += std::string("\x08\x00", 2);  // plugin authentication
      body += '\x15';
      body += std::string(10, '\0');
      body += std::string("ijklmnopqrst") + '\0';
      body += plugin + '\0';
      Send(c, body, 0);
      Recv(c);
      // The request to switch to plugin, with a 20-byte scramble.
      std::string change = "\xfe" + plugin + '\0' + "abcdefghijklmnopqrst" + '\0';
      Send(c, change, 2);
      Recv(c);
      ::close(c);
    });
  }
  // shutdown wakes a thread still blocked in accept or recv, so the join cannot hang.
  ~FakeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Everything the client sent, once the exchange is over.
  std::string Received() {
    // Joining first means the thread has finished writing received_ before it is read.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // The header's first byte carries the body's length and the next two are zero, so each body sent
  // here must stay under 256 bytes. seq is the packet's sequence number.
  static void Send(int c, const std::string& body, int seq) {
    std::string packet = {static_cast<char>(body.size()), 0, 0, static_cast<char>(seq)};
    packet += body;
    ::send(c, packet.data(), packet.size(), MSG_NOSIGNAL);
  }
  // A single recv with a three-second time-out. A client that never sends leaves received_
  // unchanged instead of blocking the thread, and only what one read returns is kept.
  void Recv(int c) {
    char buf[2048];
    timeval tv{3, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n > 0) received_.append(buf, static_cast<size_t>(n));
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST_P(MySQLTest, TlsNeverFallsBackToClearText) {
  // The greeting does not offer TLS, while the client asks for it with use_ssl.
  FakeServer server("mysql_native_password");
  auto c = Config();
  c.host = "127.0.0.1";
  c.port = server.port();
  c.username = "someone";
  c.use_ssl = true;
  c.ca_cert = Env("OSTREL_TEST_MYSQL_CA");
  // Connect must fail rather than go on without TLS.
  std::string err = ConnectError(c);
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  // The user name is part of the login packet, so its absence shows that no login was sent.
  EXPECT_EQ(server.Received().find("someone"), std::string::npos)
      << "no login may go out in clear text";
}

TEST_P(MySQLTest, ClearTextPasswordOnlyOverTls) {
  // The server asks for the clear-text password plugin on a connection without TLS.
  FakeServer server("mysql_clear_password");
  auto c = Config();
  c.host = "127.0.0.1";
  c.port = server.port();
  c.password = "very-secret-pw";
  std::string err = ConnectError(c);
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  // The client refused the plugin, so the password never reached the socket.
  EXPECT_EQ(server.Received().find("very-secret-pw"), std::string::npos);
}

TEST_P(MySQLTest, LoadDataLocalIsOff) {
  // The statement must fail. Which error it gets is not checked.
  auto r = db_->Execute(Context::Background(),
                        N("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE ostrel_test.edits"));
  EXPECT_NE(r.error, "");
}

TEST_P(MySQLTest, ThroughTheTunnel) {
  // A second driver of its own through the tunnel, independent of the fixture's db_.
  HomeWithKnownHosts home;
  auto c = TunnelConfig();
  auto d = New();
  std::unique_ptr<ssh::Tunnel> tunnel;
  ConnectRouted(*d, c, tunnel);
  EXPECT_EQ(d->Type(), "mariadb");
  auto r = d->Execute(Context::Background(), "SELECT COUNT(*) FROM Chinook.Track");
  // Chinook's 3503 tracks and 11 tables, read through the tunnel.
  EXPECT_EQ((*r.rows)[0][0], 3503);
  EXPECT_EQ(d->Tables(Context::Background(), "Chinook").size(), 11u);
  d->Disconnect();

  // TLS through the tunnel is verified for the host the user typed.
  c.use_ssl = true;
  c.ca_cert = Env("OSTREL_TEST_MYSQL_CA");
  // The sessions connect through the tunnel, yet the certificate is still checked against the host
  // typed in the configuration.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    c.host = host;
    auto t = New();
    std::unique_ptr<ssh::Tunnel> route;
    ConnectRouted(*t, c, route);
    auto s = t->Execute(Context::Background(), "SHOW STATUS LIKE 'Ssl_cipher'");
    EXPECT_NE((*s.rows)[0][1], "") << host;
    t->Disconnect();
  }
  c.host = "127.1";
  std::string err = ConnectError(c);
  // Through the tunnel too, the failure is reported through the ping, and the message mentions
  // verification.
  EXPECT_EQ(err.rfind("failed to ping: ", 0), 0u) << err;
  EXPECT_NE(err.find("verif"), std::string::npos) << err;

  auto bad = TunnelConfig();
  // Nothing listens on port 1 of the SSH host, so the tunnel's connect fails and the error carries
  // both prefixes.
  bad.ssh_port = 1;
  err = ConnectError(bad);
  EXPECT_EQ(err.rfind("failed to create SSH tunnel: failed to connect to SSH server: ", 0), 0u)
      << err;
  bad = TunnelConfig();
  // Neither a key file nor a password is given, so the tunnel refuses before it connects.
  bad.ssh_key_file = "";
  EXPECT_EQ(ConnectError(bad),
            "failed to create SSH tunnel: no SSH authentication method provided (key file or "
            "password required)");
}

// ---- catalogue

TEST_P(MySQLTest, CatalogueOfChinook) {
  bool found = false;
  for (auto& d : db_->Databases(Context::Background())) found |= d.name == "Chinook";
  EXPECT_TRUE(found);
  auto tables = db_->Tables(Context::Background(), "Chinook");
  ASSERT_EQ(tables.size(), 11u);
  for (auto& t : tables) {
    EXPECT_EQ(t.engine, "InnoDB") << t.name;
    // Sizes as FormatBytes writes them: digits, at most one decimal, then B, KB, MB or GB, for
    // example "1.5 KB".
    EXPECT_TRUE(std::regex_match(t.size, std::regex("[0-9]+(\\.[0-9])? [KMG]?B"))) << t.size;
  }
  // PlaylistTrack's primary key spans both of its columns, and the PRIMARY index lists them in key
  // order.
  auto st = db_->TableStructure(Context::Background(), "Chinook", "PlaylistTrack");
  ASSERT_EQ(st.columns->size(), 2u);
  EXPECT_TRUE((*st.columns)[0].primary_key);
  EXPECT_TRUE((*st.columns)[1].primary_key);
  bool primary = false;
  for (auto& ix : *st.indexes)
    if (ix.name == "PRIMARY") {
      primary = true;
      EXPECT_EQ(*ix.columns, (std::vector<std::string>{"PlaylistId", "TrackId"}));
      EXPECT_TRUE(ix.unique);
      EXPECT_EQ(ix.type, "BTREE");
    }
  EXPECT_TRUE(primary);
  EXPECT_EQ(st.foreign_keys->size(), 2u);

  auto album = db_->TableStructure(Context::Background(), "Chinook", "Album");
  // Column types are the server's lower-case column-type text, such as "varchar(160)".
  EXPECT_EQ((*album.columns)[1].type, "varchar(160)");
  EXPECT_FALSE((*album.columns)[1].nullable);

  // A table that does not exist gives empty column and index lists, not an error.
  auto none = db_->TableStructure(Context::Background(), "Chinook", "NoSuchTable");
  EXPECT_TRUE(none.columns->empty());
  EXPECT_TRUE(none.indexes->empty());
}

TEST_P(MySQLTest, CatalogueOfTheFixture) {
  auto child = db_->TableStructure(Context::Background(), kDb, "child");
  // fk_parent joins two column pairs and is listed once per pair, both times with the same name
  // and target.
  ASSERT_EQ(child.foreign_keys->size(), 2u);
  for (auto& fk : *child.foreign_keys) {
    EXPECT_EQ(fk.name, "fk_parent");
    EXPECT_EQ(fk.referenced_table, "parent");
  }
  EXPECT_TRUE((*child.columns)[0].auto_increment);
  EXPECT_EQ((*child.columns)[0].extra, "auto_increment");
  ASSERT_EQ(child.triggers.size(), 1u);
  EXPECT_EQ(child.triggers[0].name, "trg_child_bi");
  EXPECT_EQ(child.triggers[0].table, "child");
  EXPECT_EQ(child.triggers[0].event, "INSERT");
  EXPECT_EQ(child.triggers[0].timing, "BEFORE");
  EXPECT_NE(child.triggers[0].statement.find("IFNULL"), std::string::npos);

  auto parent = db_->TableStructure(Context::Background(), kDb, "parent");
  // A nullable column without a default reports the text "NULL".
  EXPECT_EQ((*parent.columns)[2].default_value, "NULL");
  auto kinds = db_->TableStructure(Context::Background(), kDb, "kinds");
  // The catalogue's form "int(10) unsigned", unlike the result column's "UNSIGNED INT" in
  // TypeNamesAndValueForms.
  EXPECT_EQ((*kinds.columns)[0].type, "int(10) unsigned");

  auto views = db_->Views(Context::Background(), kDb);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].name, "v_parent");
  EXPECT_NE(views[0].definition.find("select"), std::string::npos);

  auto routines = db_->Functions(Context::Background(), kDb);
  std::set<std::pair<std::string, std::string>> got;
  for (auto& r : routines) got.insert({r.name, r.type});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{"fn_two", "FUNCTION"},
                                                                {"proc_one", "PROCEDURE"}}));

  std::set<std::string> names;
  for (auto& t : db_->Tables(Context::Background(), kDb)) names.insert(t.name);
  // The table list includes system-versioned tables and leaves views out.
  EXPECT_TRUE(names.count("hist")) << "system-versioned tables are listed";
  EXPECT_FALSE(names.count("v_parent"));

  auto info = db_->ServerInfo(Context::Background());
  EXPECT_EQ(info.type, "mariadb");
  EXPECT_NE(info.version.find("MariaDB"), std::string::npos);
  // Uptime is a number of seconds followed by "s".
  EXPECT_TRUE(std::regex_match(info.uptime, std::regex("[0-9]+s")));
  // The connection limit, as the server's own variable holds it.
  auto max = One("SELECT @@max_connections");
  ASSERT_TRUE(max.is_number()) << max.dump();
  // max_connections is kept as the text of the server's number.
  EXPECT_EQ(info.variables["max_connections"], max.dump());

  auto procs = db_->Require<ProcessAdmin>().Processes(Context::Background());
  EXPECT_FALSE(procs.empty());
  bool mine = false;
  // The server is listing its processes while this call runs, so the test account's own
  // PROCESSLIST query shows up.
  for (auto& p : procs) mine |= p.user == "test" && p.info.find("PROCESSLIST") != std::string::npos;
  EXPECT_TRUE(mine);

  auto users = db_->Require<AccountAdmin>().ListUsers(Context::Background());
  bool test_user = false;
  for (auto& u : users) {
    EXPECT_FALSE(u.locked);
    test_user |= u.name == "test" && u.host == "%";
  }
  EXPECT_TRUE(test_user);
}

// ---- scripts, objects, rows, administration

TEST_P(MySQLTest, CreateTableSQLRunsAndShowsBack) {
  // The name holds a backquote, which the generated SQL has to quote.
  TableDefinition def;
  def.name = "made`here";
  def.columns =
      std::vector<TableColumn>{{"id", "INT", false, "", true, true, "", ""},
                               {"name", "VARCHAR(20)", true, "'x'", false, false, "it's", ""}};
  def.primary_key = {"id"};
  def.indexes = {{"ix_name", std::vector<std::string>{"name"}, false, ""}};
  def.engine = "InnoDB";
  def.comment = "made by test";
  std::string sql = db_->CreateTableSQL(kDb, def);
  Run(sql);
  // SHOW CREATE TABLE's text with ";" added. The backquote in the name and the quote in the
  // comment come back doubled.
  EXPECT_EQ(
      db_->ShowCreateTable(Context::Background(), kDb, "made`here"),
      "CREATE TABLE `made``here` (\n"
      "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
      "  `name` varchar(20) DEFAULT 'x' COMMENT 'it''s',\n"
      "  PRIMARY KEY (`id`),\n"
      "  KEY `ix_name` (`name`)\n"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='made by test';");
  // DropTableSQL quotes both database and table; the expected text goes through N because it names
  // the fixture database.
  EXPECT_EQ(db_->DropTableSQL(kDb, "made`here"), N("DROP TABLE `ostrel_test`.`made``here`;"));
  Run(db_->DropTableSQL(kDb, "made`here"));
  // A view's text is its CREATE VIEW, naming its own database's tables bare.
  EXPECT_EQ(db_->ShowCreateTable(Context::Background(), kDb, "v_parent"),
            "CREATE ALGORITHM=UNDEFINED DEFINER=`test`@`%` SQL SECURITY DEFINER VIEW `v_parent` AS "
            "select `parent`.`a` AS `a`,`parent`.`label` AS `label` from `parent`;");
  // Foreign keys follow the table as ALTER statements.
  EXPECT_EQ(db_->ShowCreateTable(Context::Background(), kDb, "child"),
            "CREATE TABLE `child` (\n"
            "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
            "  `pa` int(11) DEFAULT NULL,\n"
            "  `pb` int(11) DEFAULT NULL,\n"
            "  `note` text DEFAULT NULL,\n"
            "  PRIMARY KEY (`id`),\n"
            "  KEY `fk_parent` (`pa`,`pb`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
            "ALTER TABLE `child` ADD CONSTRAINT `fk_parent` FOREIGN KEY (`pa`, `pb`) REFERENCES "
            "`parent` (`a`, `b`);");
  // A table that does not exist fails with a message starting "show create table: ".
  EXPECT_EQ(ErrorOf([] {
              db_->ShowCreateTable(Context::Background(), kDb, "nothing");
            }).rfind("show create table: ", 0),
            0u);

  auto current = db_->TableStructure(Context::Background(), kDb, "edits");
  // A definition built from the table's own structure makes no difference, so AlterTableSQL writes
  // only its comment line.
  TableDefinition want;
  want.name = "edits";
  want.columns = *current.columns;
  want.primary_key = {"id"};
  EXPECT_EQ(db_->AlterTableSQL(kDb, current, want), "-- No changes detected");
}

TEST_P(MySQLTest, RowEditsWithQuotesAndBackslashes) {
  Run("DELETE FROM ostrel_test.edits");
  // A single quote, backslashes, a comment marker, double quotes and a line break: the value must
  // come back byte for byte.
  const std::string tricky = "O'Brien \\' OR 1=1 -- \"x\"\n\\";
  db_->InsertRow(Context::Background(), kDb, "edits",
                 {{"id", 1}, {"name", tricky}, {"n", nullptr}});
  db_->InsertRow(Context::Background(), kDb, "edits", {{"id", 2}, {"name", "two"}, {"n", 2}});
  EXPECT_EQ(One("SELECT name FROM ostrel_test.edits WHERE id = 1"), tricky);
  EXPECT_TRUE(One("SELECT n FROM ostrel_test.edits WHERE id = 1").is_null());

  // The two updates together: CONCAT of "x" and 7 gives "x7".
  db_->UpdateRow(Context::Background(), kDb, "edits", {{"id", 1}}, {{"name", "x"}, {"n", 7}});
  EXPECT_EQ(One("SELECT CONCAT(name, n) FROM ostrel_test.edits WHERE id = 1"), "x7");
  // The row is found but nothing changes. It does not count as missing, since the match is decided
  // by rows matched, not rows changed.
  db_->UpdateRow(Context::Background(), kDb, "edits", {{"id", 1}},
                 {{"name", "x"}});  // same value: found, not changed
  EXPECT_EQ(ErrorOf([] {
              db_->UpdateRow(Context::Background(), kDb, "edits", {{"id", 99}}, {{"name", "y"}});
            }),
            "no row matches the given key");
  // No row has a NULL name, so this key matches nothing.
  EXPECT_EQ(ErrorOf([] {
              db_->UpdateRow(Context::Background(), kDb, "edits", {{"name", nullptr}}, {{"n", 1}});
            }),
            "no row matches the given key");
  EXPECT_NE(ErrorOf([] {
              db_->UpdateRow(Context::Background(), kDb, "edits", {}, {{"n", 1}});
            }),
            "");  // empty WHERE is refused
  // The remaining rows have n = 7 and n = 2, so the sum is 9. It comes back as text because SUM
  // over INT is a DECIMAL, which stays text.
  EXPECT_EQ(One("SELECT SUM(n) FROM ostrel_test.edits"), "9");

  // A key of several columns must match them all; the row is gone afterwards, so the second delete
  // fails.
  db_->DeleteRow(Context::Background(), kDb, "edits", {{"id", 2}, {"name", "two"}});
  EXPECT_EQ(ErrorOf([] {
              db_->DeleteRow(Context::Background(), kDb, "edits", {{"id", 2}});
            }),
            "no row matches the given key");
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel_test.edits"), 1);

  // An empty value map inserts a row of defaults, and the trigger fills in note.
  db_->InsertRow(Context::Background(), kDb, "child", {});  // a row of defaults
  EXPECT_EQ(One("SELECT note FROM ostrel_test.child"), "none");
  // After a reset to 500, the next AUTO_INCREMENT id is 500.
  db_->Require<ObjectAdmin>().ResetAutoIncrement(Context::Background(), kDb, "child", 500);
  db_->InsertRow(Context::Background(), kDb, "child", {{"note", "b"}});
  EXPECT_EQ(One("SELECT MAX(id) FROM ostrel_test.child"), 500);
}

// BIT values reach the page as their unsigned numbers and go back as the
// same bits: a typed 1 fits BIT(1), the widest value travels as text; the
// key matches by number; the dump keeps writing the bits in hex.
TEST_P(MySQLTest, BitValuesAreTheirNumbers) {
  Run("DROP TABLE IF EXISTS ostrel_test.flags;"
      "CREATE TABLE ostrel_test.flags (id BIT(3) PRIMARY KEY, one BIT(1), wide BIT(64));"
      "INSERT INTO ostrel_test.flags VALUES (b'101', b'0', b'1'), (b'1', NULL, NULL)");
  const std::string select = N("SELECT id, one, wide FROM ostrel_test.flags ORDER BY id");
  // PageRows reads the rows in the form the page receives them. Ordered by id, the row b'101'
  // comes second as 5, with one = 0 and wide = 1.
  auto page = ostrel::testing::PageRows(*db_, select);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1], (std::vector<Json>{5, 0, 1}));
  // The key is given as the page's number 5. one is given as text. The widest BIT(64) value, 2^64
  // - 1, is given as decimal text, since it is past 2^53.
  db_->UpdateRow(Context::Background(), kDb, "flags", {{"id", page[1][0]}},
                 {{"one", "1"}, {"wide", "18446744073709551615"}});
  // The key here is text "1" and the value the number 1: both forms bind to the same bits.
  db_->UpdateRow(Context::Background(), kDb, "flags", {{"id", "1"}}, {{"one", 1}});
  page = ostrel::testing::PageRows(*db_, select);
  // wide comes back as text because 2^64 - 1 is past 2^53.
  EXPECT_EQ(page[1], (std::vector<Json>{5, 1, "18446744073709551615"}));
  EXPECT_EQ(page[0], (std::vector<Json>{1, 1, nullptr}));
  EXPECT_EQ(One("SELECT CONCAT(BIN(id), '/', BIN(one), '/', HEX(wide)) FROM ostrel_test.flags "
                "WHERE id = 5"),
            "101/1/FFFFFFFFFFFFFFFF");
  db_->DeleteRow(Context::Background(), kDb, "flags", {{"id", 5}});
  EXPECT_EQ(One("SELECT COUNT(*) FROM ostrel_test.flags"), 1);
  DumpOptions data;
  data.include_data = true;
  data.tables = {"flags"};
  std::string text = db_->DumpDatabase(Context::Background(), kDb, data)->ReadAll();
  // After the delete only id 1 remains: id 1, one 1, wide NULL, with the bits written in hex.
  EXPECT_NE(text.find("(X'01', X'01', NULL);"), std::string::npos) << text;
  Run("DROP TABLE ostrel_test.flags");
}

// The dialect's literals, written without a session, read back exactly
// under the server's default settings (a row of the conformance suite); one
// without backslashes or line breaks also under NO_BACKSLASH_ESCAPES.
TEST_P(MySQLTest, DialectLiteralsUnderNoBackslashEscapes) {
  // Literals made by the dialect without any session.
  const Dialect& sql = Sql();
  auto s = dynamic_cast<SessionPinner&>(*db_).Pin(Context::Background(), "");
  // Discard is set before the mode changes, so the session closes on release and its mode never
  // returns to the pool.
  s->Discard();  // closed when released: its mode reaches no other test
  ASSERT_EQ(
      s->Execute(Context::Background(), "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'").error, "");
  // Neither text has a backslash or line break, so the literal reads back the same under
  // NO_BACKSLASH_ESCAPES.
  for (const std::string text : {"O'Brien", "'' OR 1=1 -- \""}) {
    auto r = s->Execute(Context::Background(), "SELECT " + sql.Literal(text));
    ASSERT_EQ(r.error, "") << text;
    EXPECT_EQ((*r.rows)[0][0], text);
  }
}

TEST_P(MySQLTest, ObjectsAndDatabases) {
  db_->Require<ObjectAdmin>().CreateView(Context::Background(), kDb, "v_two", "SELECT 2 AS two");
  EXPECT_EQ(One("SELECT two FROM ostrel_test.v_two"), 2);
  db_->Require<ObjectAdmin>().DropView(Context::Background(), kDb, "v_two");
  // Dropping a view that no longer exists fails.
  EXPECT_NE(
      ErrorOf([] { db_->Require<ObjectAdmin>().DropView(Context::Background(), kDb, "v_two"); }),
      "");

  Run("CREATE PROCEDURE ostrel_test.p_tmp() SELECT 1; CREATE FUNCTION ostrel_test.f_tmp() RETURNS "
      "INT RETURN 1");
  // The routine type is given in lower case and as "anything". Both routines disappear, as the
  // count below shows, and a name that never existed is no failure.
  db_->Require<ObjectAdmin>().DropRoutine(Context::Background(), kDb, "p_tmp", "procedure");
  db_->Require<ObjectAdmin>().DropRoutine(Context::Background(), kDb, "f_tmp", "anything");
  db_->Require<ObjectAdmin>().DropRoutine(Context::Background(), kDb, "never_was",
                                          "PROCEDURE");  // no failure
  EXPECT_EQ(One("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_NAME IN "
                "('p_tmp','f_tmp')"),
            0);

  Run("DROP DATABASE IF EXISTS ostrel_ren1; DROP DATABASE IF EXISTS ostrel_ren2");
  // The database name goes through N here because CreateDatabase does not pass through Run.
  db_->Require<ObjectAdmin>().CreateDatabase(Context::Background(), N("ostrel_ren1"));
  Run("CREATE TABLE ostrel_ren1.a (x INT); CREATE TABLE ostrel_ren1.b (y INT); INSERT INTO "
      "ostrel_ren1.a VALUES (1)");
  db_->Require<ObjectAdmin>().RenameDatabase(Context::Background(), N("ostrel_ren1"),
                                             N("ostrel_ren2"));
  // The renamed database holds the moved tables and their rows, and the old name is gone.
  EXPECT_EQ(One("SELECT x FROM ostrel_ren2.a"), 1);
  EXPECT_EQ(
      One("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'ostrel_ren1'"), 0);

  // A database holding a view is refused before anything moves.
  Run("CREATE VIEW ostrel_ren2.v AS SELECT 1 AS one");
  std::string err = ErrorOf([] {
    db_->Require<ObjectAdmin>().RenameDatabase(Context::Background(), N("ostrel_ren2"),
                                               N("ostrel_ren3"));
  });
  // The refusal names the view. Nothing moved: ostrel_ren3 does not exist, and ostrel_ren2 still
  // lists tables a and b and the view v.
  EXPECT_NE(err.find("view v"), std::string::npos) << err;
  EXPECT_EQ(
      One("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'ostrel_ren3'"), 0);
  EXPECT_EQ(
      One("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'ostrel_ren2'"), 3);
  // Renaming a database to its own name is refused; only the start of the message is checked.
  EXPECT_EQ(ErrorOf([] {
              db_->Require<ObjectAdmin>().RenameDatabase(Context::Background(), N("ostrel_ren2"),
                                                         N("ostrel_ren2"));
            }).substr(0, 10),
            "cannot ren");
  db_->Require<ObjectAdmin>().DropDatabase(Context::Background(), N("ostrel_ren2"));
  EXPECT_NE(ErrorOf([] {
              db_->Require<ObjectAdmin>().DropDatabase(Context::Background(), N("ostrel_ren2"));
            }),
            "");
}

TEST_P(MySQLTest, UsersGrantsAndKill) {
  // A user of this process: the direct and the tunnelled case run at once.
  static const std::string user = N("ostrel_u");
  // Run applies N again, which changes nothing, because the renamed names no longer match N's
  // pattern.
  Run(N("DROP USER IF EXISTS 'ostrel_u'@'%', 'ostrel_u'@'10.0.0.1'"));
  // A password with a quote and a backslash, which the login below uses unchanged.
  db_->Require<AccountAdmin>().CreateUser(Context::Background(), user, "pw'1\\", "");
  db_->Require<AccountAdmin>().CreateUser(Context::Background(), user, "pw", "10.0.0.1");
  db_->Require<AccountAdmin>().GrantPrivileges(Context::Background(), user, "", kDb,
                                               {"SELECT", "INSERT"});
  // An empty privilege list on an empty database grants ALL PRIVILEGES on *.*, as the second SHOW
  // GRANTS shows.
  db_->Require<AccountAdmin>().GrantPrivileges(Context::Background(), user, "10.0.0.1", "", {});
  auto grants = Run(N("SHOW GRANTS FOR 'ostrel_u'@'%'"));
  std::string all;
  for (auto& r : *grants.rows) all += r[0].get<std::string>() + "\n";
  EXPECT_NE(all.find(N("GRANT SELECT, INSERT ON `ostrel_test`.* TO `ostrel_u`@`%`")),
            std::string::npos)
      << all;
  auto grants2 = Run(N("SHOW GRANTS FOR 'ostrel_u'@'10.0.0.1'"));
  EXPECT_NE((*grants2.rows)[0][0].get<std::string>().find("GRANT ALL PRIVILEGES ON *.*"),
            std::string::npos);
  // A privilege that is not letters and underscores in single-spaced words is refused before any
  // SQL is built.
  EXPECT_EQ(ErrorOf([] {
              db_->Require<AccountAdmin>().GrantPrivileges(Context::Background(), user, "", "",
                                                           {"SELECT ON *.* TO x; --"});
            }),
            "invalid privilege: SELECT ON *.* TO x; --");

  // Each account lists its grants, scope by scope, as the server holds them.
  Run(N("CREATE TABLE IF NOT EXISTS `ostrel_test`.`granted` (id INT, note TEXT)"));
  Run(N("GRANT UPDATE ON `ostrel_test`.`granted` TO 'ostrel_u'@'%'"));
  Run(N("GRANT SELECT (id, note) ON `ostrel_test`.`granted` TO 'ostrel_u'@'%'"));
  std::map<std::string, std::vector<std::string>> privileges;
  for (auto& u : db_->Require<AccountAdmin>().ListUsers(Context::Background()))
    privileges[u.name + "@" + u.host] = u.privileges;
  const std::string on_db = " ON " + kDb + ".*";
  const std::string on_table = " ON " + kDb + ".granted";
  // Scope by scope: the database's privileges first, then the table's, then the column privilege,
  // with its columns listed by name.
  EXPECT_EQ(privileges[user + "@%"],
            (std::vector<std::string>{"SELECT" + on_db, "INSERT" + on_db, "UPDATE" + on_table,
                                      "SELECT (id, note)" + on_table}));
  // ALL PRIVILEGES on *.*, one by one as the server names them, without the
  // grant option that was not given; the test account has it.
  const auto& all_of = privileges[user + "@10.0.0.1"];
  // ALL PRIVILEGES expanded into more than twenty names, starting with SELECT and including CREATE
  // USER. There is no GRANT OPTION because it was not given. The test account, which has it, ends
  // its list with GRANT OPTION.
  EXPECT_GT(all_of.size(), 20u);
  EXPECT_EQ(all_of.front(), "SELECT");
  EXPECT_NE(std::find(all_of.begin(), all_of.end(), "CREATE USER"), all_of.end());
  EXPECT_EQ(std::find(all_of.begin(), all_of.end(), "GRANT OPTION"), all_of.end());
  EXPECT_EQ(privileges["test@%"].back(), "GRANT OPTION");
  Run(N("DROP TABLE `ostrel_test`.`granted`"));
  db_->Require<AccountAdmin>().FlushPrivileges(Context::Background());

  // The new password works, also after a change.
  auto c = Config();
  c.username = user;
  c.password = "pw'1\\";
  EXPECT_EQ(ConnectError(c), "(connected)");
  // After the change the old password is refused and the new one, with a double quote in it, logs
  // in.
  db_->Require<AccountAdmin>().ChangePassword(Context::Background(), user, "", "new\"pw");
  EXPECT_NE(ConnectError(c), "(connected)");
  c.password = "new\"pw";
  EXPECT_EQ(ConnectError(c), "(connected)");

  // Killing a session ends it.
  auto other = New();
  // A second driver whose session the fixture's driver kills.
  other->Connect(Context::Background(), Config());
  auto id = other->Execute(Context::Background(), "SELECT CONNECTION_ID()");
  int64_t pid = (*id.rows)[0][0].get<int64_t>();
  db_->Require<ProcessAdmin>().KillProcess(Context::Background(), pid);
  bool listed = true;
  // A process still listed, but with the command "Killed", counts as gone.
  for (int i = 0; i < 50 && listed; ++i) {  // the server ends the session a moment later
    listed = false;
    for (auto& p : db_->Require<ProcessAdmin>().Processes(Context::Background()))
      listed |= p.id == pid && p.command != "Killed";
    if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(listed);
  // The killed session fails the next statement.
  EXPECT_NE(other->Execute(Context::Background(), "SELECT 1").error, "");  // its session is gone
  other->Disconnect();

  db_->Require<AccountAdmin>().DropUser(Context::Background(), user, "");
  db_->Require<AccountAdmin>().DropUser(Context::Background(), user, "10.0.0.1");
  // Dropping an account that is already gone fails.
  EXPECT_NE(ErrorOf([] { db_->Require<AccountAdmin>().DropUser(Context::Background(), user, ""); }),
            "");
}

TEST_P(MySQLTest, AccountLiteralsFollowTheSessionSqlMode) {
  // With NO_BACKSLASH_ESCAPES a backslash does not escape a quote: a name
  // built to break out of its literal must stay one literal. The mode is set
  // on the one idle session of a fresh driver, which the next call reuses.
  auto d = New();
  // A fresh driver. Right after connecting it has one idle session, which the pin below takes.
  d->Connect(Context::Background(), Config());
  {
    // The pin is released without Discard, so the session goes back to the pool with
    // NO_BACKSLASH_ESCAPES set.
    auto s = dynamic_cast<SessionPinner&>(*d).Pin(Context::Background(), "");
    EXPECT_EQ(s->Execute(Context::Background(),
                         "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')")
                  .error,
              "");
  }
  // Under NO_BACKSLASH_ESCAPES the backslash is an ordinary character. A literal escaped in the
  // backslash style would end at the quote after it, and the rest would run as SQL.
  const std::string name = "evil\\' IDENTIFIED BY 'x' --";
  EXPECT_EQ(ErrorOf([&] {
              d->Require<AccountAdmin>().CreateUser(Context::Background(), name, "p\\'w", "");
            }),
            "");
  // The next call got the same session, and the mode was still set there.
  auto mode = d->Execute(Context::Background(), "SELECT @@SESSION.sql_mode");
  EXPECT_NE((*mode.rows)[0][0].get<std::string>().find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  bool exact = false;
  // The account exists under exactly the given name, backslash and quote included.
  for (auto& u : d->Require<AccountAdmin>().ListUsers(Context::Background()))
    exact |= u.name == name;
  EXPECT_TRUE(exact);
  d->Require<AccountAdmin>().DropUser(Context::Background(), name, "");
  d->Disconnect();
}

// ---- dump

struct MySQLTestAccess : MySQLTest {
  using MySQLTest::Run;
};

// Read is called until it returns false, with out collecting the text.
std::string ReadAll(TextReader& r) {
  std::string out, chunk;
  while (r.Read(out, 4096)) {
  }
  return out;
}

// What the mariadb client prints loading the dump into database ("" when
// it loads cleanly); a failing load also fails the test.
std::string LoadWithClient(const std::string& database, const std::string& dump) {
  // The file name carries the process id, so processes running at once do not overwrite each
  // other's dump. Binary mode writes the bytes unchanged.
  auto path = fs::temp_directory_path() / ("ostrel-dump-" + std::to_string(::getpid()) + ".sql");
  std::ofstream(path, std::ios::binary) << dump;
  // The client's errors go to the same output through 2>&1, so "" means the load printed nothing.
  std::string out = ostrel::testing::Capture(ostrel::testing::MariadbClient() + " " + database +
                                             " < " + path.string() + " 2>&1");
  fs::remove(path);
  return out;
}

// The rows of a table, as CHECKSUM TABLE sums them up. A system-versioned
// table's rows carry the time they were written, which a reload cannot keep:
// its current rows themselves are compared.
std::string Checksum(const std::string& db, const std::string& table) {
  std::string name = "`" + db + "`.`" + table + "`";
  // The check reads the database and table straight into the SQL; the test's names contain no
  // quotes.
  auto versioned = MySQLTestAccess::Run(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db +
      "' AND TABLE_NAME = '" + table + "' AND TABLE_TYPE = 'SYSTEM VERSIONED'");
  // For a system-versioned table, the current rows in key order, printed as Json, take the place
  // of the checksum.
  if ((*versioned.rows)[0][0] == 1) {
    auto r = MySQLTestAccess::Run("SELECT * FROM " + name + " ORDER BY 1");
    return Json(*r.rows).dump();
  }
  auto r = MySQLTestAccess::Run("CHECKSUM TABLE " + name);
  // "(none)" when there is no checksum row or the checksum is NULL.
  if (!r.rows || r.rows->empty() || (*r.rows)[0][1].is_null()) return "(none)";
  return (*r.rows)[0][1].dump();
}

TEST_P(MySQLTest, DumpReimportsWithTheSameRows) {
  DumpOptions opt;
  opt.include_data = true;
  opt.include_structure = true;
  opt.add_drop_table = true;
  // Both Chinook and the fixture go through a full dump and reload into a fresh copy database.
  for (std::string source : {std::string("Chinook"), kDb}) {
    std::string copy = N("ostrel_copy");
    Run("DROP DATABASE IF EXISTS ostrel_copy; CREATE DATABASE ostrel_copy");
    auto reader = db_->DumpDatabase(Context::Background(), source, opt);
    std::string text = ReadAll(*reader);
    EXPECT_EQ(LoadWithClient(copy, text), "") << source;
    for (auto& t : db_->Tables(Context::Background(), source)) {
      // Checking that the source has a checksum keeps an equality of two "(none)" values from
      // passing.
      EXPECT_NE(Checksum(source, t.name), "(none)") << source << "." << t.name;
      EXPECT_EQ(Checksum(copy, t.name), Checksum(source, t.name)) << source << "." << t.name;
    }
  }
  Run("DROP DATABASE IF EXISTS ostrel_copy");
}

TEST_P(MySQLTest, DumpTextForms) {
  Run("DROP DATABASE IF EXISTS ostrel_empty; CREATE DATABASE ostrel_empty");
  auto empty = ReadAll(*db_->DumpDatabase(Context::Background(), N("ostrel_empty"), {}));
  // The exact form of an empty database's dump: header, a generation time in UTC or with an
  // offset, the list of what the dump leaves out, the session settings, and at the end foreign-key
  // checks turned back on.
  std::regex form(
      "-- Ostrel Studio SQL Dump\n-- Database: " + N("ostrel_empty") +
      "\n-- Generated: "
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n"
      "-- -{40}\n\n"
      "-- What this dump does not carry:\n"
      "-- accounts and their privileges\n"
      "-- events\n"
      "-- the history rows of system-versioned tables \\(their current rows are here\\)\n"
      "-- the client character set kept with views, routines and triggers \\(they are made in "
      "utf8mb4\\)\n\n"
      "SET FOREIGN_KEY_CHECKS = 0;\nSET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n"
      "SET TIME_ZONE = '\\+00:00';\nSET NAMES utf8mb4;\n\nSET FOREIGN_KEY_CHECKS = 1;\n");
  EXPECT_TRUE(std::regex_match(empty, form)) << empty;
  Run("DROP DATABASE ostrel_empty");

  DumpOptions data;
  data.include_data = true;
  data.tables = {"many", "kinds"};
  std::string text = ReadAll(*db_->DumpDatabase(Context::Background(), kDb, data));
  size_t inserts = 0;
  for (size_t p = text.find("INSERT INTO `many`"); p != std::string::npos;
       p = text.find("INSERT INTO `many`", p + 1))
    ++inserts;
  // 250 rows in INSERTs of 100: 100, 100 and 50, with the first INSERT ending at row 100 and the
  // next starting at 101.
  EXPECT_EQ(inserts, 3u);
  EXPECT_NE(text.find("(100);\n\nINSERT INTO `many` (`id`) VALUES\n(101),"), std::string::npos);
  // Generated columns are left out of the column list. A DATE is written as a DATETIME text and
  // DECIMAL as quoted text. Binary and BIT values are written in hex: 682 as X'02AA'. In text,
  // quotes are doubled and backslashes and line breaks escaped.
  EXPECT_NE(
      text.find("INSERT INTO `kinds` (`id`, `big`, `d`, `dt`, `ts`, `dec1`, `f`, `dbl`, `bin`, "
                "`blb`, `bits`, "
                "`txt`, `js`, `en`, `yr`, `tm`) VALUES\n"
                "(1, 18446744073709551615, '2024-03-01 10:20:30.123456', '2024-03-01 00:00:00', "
                "'2024-03-01 10:20:30', '12.50', 1.5, 0.1, X'00FF27', X'5C0A27', X'02AA', "
                "'O''Brien \\\\ back\\nline', '{\"a\": 1}', 'y', 2024, '10:20:30'),\n"
                "(2, NULL, NULL, '0000-00-00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                "NULL, NULL, NULL, NULL);\n"),
      std::string::npos)
      << text;
  // Data alone brings no CREATE TABLE.
  EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);

  DumpOptions bare;
  bare.tables = {"many"};
  std::string only = ReadAll(*db_->DumpDatabase(Context::Background(), kDb, bare));
  // Neither data nor structure asked for: only the table's header remains.
  EXPECT_NE(only.find("-- ----------------------------------------\n-- Table: many\n-- "
                      "----------------------------------------\n\nSET FOREIGN_KEY_CHECKS = 1;\n"),
            std::string::npos)
      << only;

  DumpOptions view;
  view.include_structure = true;
  view.tables = {"v_parent"};
  // A view named among the tables is refused when its structure is asked for.
  EXPECT_EQ(ErrorOf([&] {
              db_->DumpDatabase(Context::Background(), kDb, view);
            }).rfind("show create table v_parent: ", 0),
            0u);
  DumpOptions missing;
  missing.include_data = true;
  missing.tables = {"many", "nope"};
  // A table that does not exist fails the dump, with a message naming the SELECT.
  EXPECT_EQ(ErrorOf([&] {
              db_->DumpDatabase(Context::Background(), kDb, missing);
            }).rfind("select data from nope", 0),
            0u);
}

// Every TEST_P runs once in each instantiation. The change of parameter is what makes SetUp
// reconnect.
INSTANTIATE_TEST_SUITE_P(Direct, MySQLTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Tunnel, MySQLTest, ::testing::Values(true));

// ---- cancelling calls that the server holds, and connects it never answers

using Clock = std::chrono::steady_clock;
using ostrel::testing::Eventually;
using ostrel::testing::MariadbSession;
using ostrel::testing::MetadataLockHold;

// How to end a call: a cancel once the server holds it, or a deadline.
struct Ending {
  std::string name;
  // The context's error text, exactly as the call throws it.
  std::string error;  // what the call throws
  bool cancel;        // true: cancelled; false: a deadline of three seconds
};
// The cancel ending cancels once the server holds the call; the deadline ending waits for its own
// time-out.
const std::vector<Ending> kEndings = {{"cancel", "context canceled", true},
                                      {"deadline", "context deadline exceeded", false}};

// Held by the metadata lock, a catalogue call that is cancelled or passes its
// deadline ends with the context's error long before the hold would end
// (KILL QUERY on the Killer's side session), leaves no session of the driver
// inside the statement, and the driver serves the next call.
TEST(MySQLCancelTest, CatalogueCallHeldByAMetadataLockEndsWithTheContextsError) {
  // Renamed by hand: N's pattern does not know the suffix "_held".
  const std::string db = "ostrel" + std::to_string(::getpid()) + "_held";
  // A session of its own, apart from the driver, used to set up, hold the lock and watch.
  MariadbSession admin;
  admin.Scalar("DROP DATABASE IF EXISTS " + db);
  admin.Scalar("CREATE DATABASE " + db);
  admin.Scalar("CREATE TABLE " + db + ".t (id INT PRIMARY KEY)");
  // The driver's table list, binding the database's name into its text.
  auto waiting = [&] {
    // Counts the sessions waiting on the lock whose statement filters on this database's name,
    // which is where the driver's table list puts it.
    return admin.CountInState("Waiting for table metadata lock", "TABLE_SCHEMA = '" + db + "'");
  };
  auto d = New();
  d->Connect(Context::Background(), Config());
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    // A new hold for each ending, ended by Release at the end of the turn.
    MetadataLockHold hold(admin, db);
    auto [ctx, cancel] = ending.cancel ? Context::Background().WithCancel()
                                       : Context::Background().WithTimeout(std::chrono::seconds(3));
    std::string error;
    auto start = Clock::now();
    // ctx is copied into the thread, which runs the table list that the hold blocks.
    std::thread call([&, ctx = ctx] { error = ErrorOf([&] { d->Tables(ctx, db); }); });
    // The server shows the call waiting for the metadata lock.
    EXPECT_TRUE(Eventually([&] { return waiting() == "1"; }));
    if (ending.cancel) cancel();
    call.join();
    // Ten seconds: the call ended long before the hold, which lasts until Release.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(error, ending.error);
    // For the deadline ending this releases the context; for the cancel ending it was already
    // called.
    cancel();
    // No session of the driver is left inside the statement.
    EXPECT_TRUE(Eventually([&] { return waiting() == "0"; }));
    // The lock is still held, and the driver answers the next calls.
    EXPECT_NO_THROW(d->Ping(Context::Background()));
    auto dbs = d->Databases(Context::Background());
    EXPECT_TRUE(std::any_of(dbs.begin(), dbs.end(), [&](auto& x) { return x.name == db; }));
    // After Release the same table list returns the table.
    hold.Release();
    auto tables = d->Tables(Context::Background(), db);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "t");
  }
  d->Disconnect();
  admin.Scalar("DROP DATABASE " + db);
}

// A server that accepts the connection and never answers: Connect ends when
// its context is cancelled or its deadline passes, with the context's error,
// and otherwise at the driver's own ten-second time-out with the client's
// text, the address and what happened there.
TEST(MySQLCancelTest, ConnectToAServerThatNeverAnswers) {
  // Accepts connections and never sends anything.
  ostrel::testing::SilentListener silent;
  ConnectionConfig cfg;
  cfg.type = "mysql";
  cfg.host = "127.0.0.1";
  cfg.port = silent.port();
  cfg.username = "nobody";
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    auto d = New();
    // A cancel after 300 ms or a deadline of 300 ms: both come long before the client's own ten
    // seconds.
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
    EXPECT_EQ(ErrorOf([&] { d->Connect(ctx, cfg); }), ending.error);
    // Connect ended soon after the context did.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    if (canceller.joinable()) canceller.join();
    cancel();
    // A failed Connect leaves the driver unconnected.
    EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }), "not connected to database");
  }
  auto d = New();
  auto start = Clock::now();
  // Without a context that ends, Connect waits out the ten-second time-out. The message then joins
  // the client's text with the address and how long it waited.
  EXPECT_EQ(ErrorOf([&] { d->Connect(Context::Background(), cfg); }),
            "failed to ping: Lost connection to server at 'handshake: reading initial "
            "communication packet', system error: 110: 127.0.0.1:" +
                std::to_string(silent.port()) + " did not answer within 10 seconds");
  // At least nine seconds, since the time-out ran, and under twenty, since nothing else held the
  // call.
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(9));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace ostrel::driver::mysql
