// The catalogue, row and table-removal operations of App against the real
// MariaDB server (and sshd) that scripts/test-servers starts, called through
// the bound-operation table as the page calls them. Every case runs with the
// connection made directly and through the SSH tunnel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "driver/driver.h"
#include "driver/mysql/driver.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/mariadb_hold.h"
#include "support/query.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using driver::QueryResult;
using ostrel::testing::ErrorOf;
using ostrel::testing::TempEnv;

using ostrel::testing::Env;
using ostrel::testing::HostPort;

// A cell in its text form.
std::string Text(const Json& v) {
  if (v.is_null()) return "NULL";
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Names carry this process's id, so test processes running at once never
// touch each other's databases.
std::string Name(const std::string& suffix) {
  return "ostrel" + std::to_string(::getpid()) + "_app_" + suffix;
}

// A backquoted MySQL name, for the fixtures' own statements.
std::string Q(const std::string& name) {
  std::string out = "`";
  for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
  return out + "`";
}

const std::string kA = Name("a");
const std::string kB = Name("b");

class AppMySQLTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The databases first: the connection below opens in B.
    {
      driver::ConnectionConfig admin;
      admin.type = "mariadb";
      std::tie(admin.host, admin.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
      admin.username = Env("OSTREL_TEST_MYSQL_USER");
      admin.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
      auto d = driver::mysql::New();
      d->Connect(Context::Background(), admin);
      for (const auto& db : {kA, kB}) {
        QueryResult r = d->Execute(Context::Background(), "DROP DATABASE IF EXISTS " + Q(db) +
                                                              "; CREATE DATABASE " + Q(db));
        ASSERT_EQ(r.error, "");
      }
      d->Disconnect();
    }
    app = App::NewApp({"v1.0.0", "stable"});
    // The real driver, kept here too so that a test can read its sessions.
    app->registry().Register("mariadb", [this]() -> std::shared_ptr<driver::Driver> {
      auto d = driver::mysql::New();
      drv = d;
      return d;
    });
    app->Startup(nullptr);

    // The connection's default database is B; the operations below name A.
    Json c = {{"name", "maria"}, {"type", "mariadb"}, {"database", kB}};
    auto [host, port] = HostPort(Env("OSTREL_TEST_MYSQL"));
    c["host"] = host;
    c["port"] = port;
    c["username"] = Env("OSTREL_TEST_MYSQL_USER");
    c["password"] = Env("OSTREL_TEST_MYSQL_PASSWORD");
    if (GetParam()) {
      fs::path ssh = fs::path(env.root()) / "home/.ssh";
      fs::create_directories(ssh);
      fs::copy_file(Env("OSTREL_TEST_SSH_KNOWN_HOSTS"), ssh / "known_hosts",
                    fs::copy_options::overwrite_existing);
      auto [ssh_host, ssh_port] = HostPort(Env("OSTREL_TEST_SSH"));
      c["useSSH"] = true;
      c["sshHost"] = ssh_host;
      c["sshPort"] = ssh_port;
      c["sshUser"] = Env("OSTREL_TEST_SSH_USER");
      c["sshKeyFile"] = Env("OSTREL_TEST_SSH_KEY");
    }
    id = Call("SaveConnection", {c}).get<std::string>();
    Call("Connect", {id});
    ASSERT_TRUE(Call("IsConnected", {id}).get<bool>());
  }

  void TearDown() override {
    if (!app) return;
    if (!id.empty() && app->IsConnected(id))
      for (const auto& db : dropped) Run("DROP DATABASE IF EXISTS " + Q(db));
    app->Shutdown();
  }

  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }

  // Runs fixture statements through the query executor; they must succeed.
  QueryResult Run(const std::string& sql, const std::string& database = "") {
    QueryResult r = testing::ExecuteQuery(*app, id, database, sql, -1);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }
  // The single value of a one-row query.
  std::string Value(const std::string& sql, const std::string& database = "") {
    QueryResult r = Run(sql, database);
    if (!r.rows || r.rows->size() != 1 || r.rows->front().empty()) return "<no value>";
    return Text(r.rows->front()[0]);
  }
  // The foreign-key switch of every session the pool holds: pins as many
  // sessions at once as the pool may open, so none is left out.
  std::vector<std::string> ForeignKeyChecksOfEverySession() {
    auto* pinner = dynamic_cast<driver::SessionPinner*>(drv.get());
    EXPECT_NE(pinner, nullptr);
    if (!pinner) return {};
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(20));
    std::vector<std::unique_ptr<driver::Session>> sessions;
    std::vector<std::string> values;
    for (int i = 0; i < 10; ++i) sessions.push_back(pinner->Pin(ctx, ""));
    for (auto& s : sessions) {
      QueryResult r = s->Execute(ctx, "SELECT @@foreign_key_checks");
      values.push_back(r.rows && !r.rows->empty() ? Text(r.rows->front()[0]) : r.error);
    }
    cancel();
    return values;
  }

  TempEnv env;
  std::unique_ptr<App> app;
  std::shared_ptr<driver::Driver> drv;
  std::string id;
  std::vector<std::string> dropped{kA, kB};
};

// Shutdown cancels a catalogue call that the server holds (the table list
// waits for an exclusive metadata lock a second session keeps for up to ten
// minutes) through the driver (KILL QUERY), instead of waiting for it: it
// returns at once and the call ends with the context's error.
TEST_P(AppMySQLTest, ShutdownEndsACatalogueCallTheServerHolds) {
  ostrel::testing::MariadbSession admin;
  ostrel::testing::MetadataLockHold hold(admin, kA);
  std::string error;
  std::thread call([&] { error = ErrorOf([&] { Call("GetTables", {id, kA}); }); });
  EXPECT_TRUE(ostrel::testing::Eventually([&] {
    return admin.CountInState("Waiting for table metadata lock", "TABLE_SCHEMA = '" + kA + "'") ==
           "1";
  }));
  auto start = std::chrono::steady_clock::now();
  app->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  call.join();
  EXPECT_EQ(error, "context canceled");
  hold.Release();
  admin.Scalar("DROP DATABASE IF EXISTS " + Q(kA));
  admin.Scalar("DROP DATABASE IF EXISTS " + Q(kB));
  app.reset();
}

INSTANTIATE_TEST_SUITE_P(DirectAndTunnel, AppMySQLTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tunnel" : "Direct"; });

TEST_P(AppMySQLTest, CascadeDropOfAReferencedTable) {
  const std::string make =
      "CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB;"
      "CREATE TABLE child (id INT PRIMARY KEY, pid INT,"
      "  CONSTRAINT fk_child_parent FOREIGN KEY (pid) REFERENCES parent (id)) ENGINE=InnoDB;"
      "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (10, 1)";
  Run(make, kA);

  // Without cascade the server refuses, and says why.
  std::string refused = ErrorOf([&] { Call("DropTable", {id, kA, "parent"}); });
  EXPECT_NE(refused.find("foreign key"), std::string::npos) << refused;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM parent", kA), "1");

  // Other statements run meanwhile on other sessions never see the checks off.
  std::atomic<bool> stop{false};
  std::atomic<int> seen_off{0}, ran{0};
  std::vector<std::thread> watchers;
  for (int i = 0; i < 4; ++i) {
    watchers.emplace_back([&] {
      while (!stop) {
        QueryResult r = drv->Execute(Context::Background(), "SELECT @@foreign_key_checks");
        if (!r.error.empty() || !r.rows || r.rows->empty() || Text(r.rows->front()[0]) != "1")
          ++seen_off;
        ++ran;
      }
    });
  }
  for (int round = 0; round < 10; ++round) {
    if (round > 0) Run("DROP TABLE child;" + make, kA);
    EXPECT_EQ(ErrorOf([&] { Call("DropTableCascade", {id, kA, "parent"}); }), "<no error>");
    if (HasFailure()) break;
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                    " AND TABLE_NAME = 'parent'",
                    kA),
              "0");
  }
  stop = true;
  for (auto& w : watchers) w.join();
  EXPECT_GT(ran.load(), 0);
  EXPECT_EQ(seen_off.load(), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM child", kA), "1");
  for (const auto& v : ForeignKeyChecksOfEverySession()) EXPECT_EQ(v, "1");

  // A drop the server refuses (a name longer than 64 characters) reports the
  // server's text and still turns the checks back on.
  std::string failed = ErrorOf([&] { Call("DropTableCascade", {id, kA, std::string(65, 'x')}); });
  EXPECT_NE(failed.find("Incorrect table name"), std::string::npos) << failed;
  for (const auto& v : ForeignKeyChecksOfEverySession()) EXPECT_EQ(v, "1");
}

TEST_P(AppMySQLTest, DropAndTruncateTouchOnlyTheNamedDatabase) {
  const std::string table = "li`st";
  for (const auto& db : {kA, kB}) {
    Run("CREATE TABLE " + Q(table) +
            " (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT);"
            "INSERT INTO " +
            Q(table) + " (v) VALUES ('one'), ('two')",
        db);
  }
  const std::string count = "SELECT COUNT(*) FROM " + Q(table);

  Call("TruncateTable", {id, kA, table});
  EXPECT_EQ(Value(count, kA), "0");
  EXPECT_EQ(Value(count, kB), "2");
  // The auto-increment counter is kept.
  Run("INSERT INTO " + Q(table) + " (v) VALUES ('three')", kA);
  EXPECT_EQ(Value("SELECT id FROM " + Q(table), kA), "3");

  Call("DropTable", {id, kA, table});
  Json tables_a = Call("GetTables", {id, kA});
  EXPECT_EQ(tables_a, Json::array());
  Json tables_b = Call("GetTables", {id, kB});
  ASSERT_EQ(tables_b.size(), 1u);
  EXPECT_EQ(tables_b[0]["name"], table);
  EXPECT_EQ(Value(count, kB), "2");

  // A table that is not there: the server's text.
  std::string missing = ErrorOf([&] { Call("TruncateTable", {id, kA, table}); });
  EXPECT_NE(missing.find("doesn't exist"), std::string::npos) << missing;
}

TEST_P(AppMySQLTest, TriggerListOfADatabaseNamedWithAQuoteAndABackslash) {
  const std::string odd = Name("it's\\db");
  dropped.push_back(odd);
  Run("DROP DATABASE IF EXISTS " + Q(odd) + "; CREATE DATABASE " + Q(odd));
  Run("CREATE TABLE t (id INT PRIMARY KEY, note TEXT);"
      "CREATE TRIGGER trg_odd BEFORE INSERT ON t FOR EACH ROW SET NEW.note = 'x'",
      odd);
  Run("CREATE TABLE u (id INT PRIMARY KEY);"
      "CREATE TRIGGER trg_a AFTER DELETE ON u FOR EACH ROW SET @n = 1",
      kA);

  Json got = Call("GetTriggers", {id, odd});
  EXPECT_EQ(got, Json::parse(R"([{"name":"trg_odd","table":"t","event":"INSERT",)"
                             R"("timing":"BEFORE","statement":"SET NEW.note = 'x'"}])"))
      << got.dump();

  // Databases whose names would end the literal early and widen the search
  // hold no trigger, and the list says so.
  for (const std::string& name : {Name("x' OR '1'='1"), Name("x\\' OR 1=1 #"), Name("\\")}) {
    dropped.push_back(name);
    Run("DROP DATABASE IF EXISTS " + Q(name) + "; CREATE DATABASE " + Q(name));
    EXPECT_EQ(Call("GetTriggers", {id, name}), Json::array()) << name;
  }
  // A database that is not there: the server's text.
  std::string missing = ErrorOf([&] { Call("GetTriggers", {id, Name("nowhere'")}); });
  EXPECT_NE(missing.find("Unknown database"), std::string::npos) << missing;
  EXPECT_EQ(Call("GetTriggers", {id, kA}).size(), 1u);
}

TEST_P(AppMySQLTest, ExecuteQuerySelectsTheNamedDatabaseOnItsOwnSession) {
  const std::string odd = Name("we`ird");
  dropped.push_back(odd);
  Run("DROP DATABASE IF EXISTS " + Q(odd) + "; CREATE DATABASE " + Q(odd));
  Run("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('odd')", odd);
  Run("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('b')", kB);

  // Other statements running at once must not take the selection away.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) drv->Execute(Context::Background(), "USE " + Q(kB));
  });
  for (int i = 0; i < 20; ++i) {
    QueryResult r = testing::ExecuteQuery(*app, id, odd, "SELECT DATABASE(), v FROM t", -1);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.rows && r.rows->size() == 1);
    EXPECT_EQ(Text(r.rows->front()[0]), odd);
    EXPECT_EQ(Text(r.rows->front()[1]), "odd");
  }
  stop = true;
  other.join();

  // An unknown database is the query's error, kept in the history.
  QueryResult r = testing::ExecuteQuery(*app, id, Name("nowhere"), "SELECT 1", -1);
  EXPECT_NE(r.error.find("Unknown database"), std::string::npos) << r.error;
  Json history = Call("GetQueryHistory", {id, 1});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["query"], "SELECT 1");
  EXPECT_EQ(history[0]["error"], r.error);
}

// A query in a named database sends one USE, not one from the executor and
// another from the driver: the session's own count of database changes grows
// by one per query (serial calls reuse the pool's one session).
TEST_P(AppMySQLTest, ExecuteQuerySelectsTheDatabaseOnce) {
  const std::string sql =
      "SELECT CONNECTION_ID(), VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
      "VARIABLE_NAME = 'COM_CHANGE_DB'";
  std::vector<std::pair<std::string, long>> seen;
  for (const auto& db : {kA, kA, kB}) {
    QueryResult r = testing::ExecuteQuery(*app, id, db, sql, -1);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.rows && r.rows->size() == 1);
    seen.emplace_back(Text(r.rows->front()[0]), std::stol(Text(r.rows->front()[1])));
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].first, seen[0].first) << "the pool handed out another session";
    EXPECT_EQ(seen[i].second - seen[i - 1].second, 1) << i;
  }
}

TEST_P(AppMySQLTest, ExecuteQueryRowLimit) {
  Run("CREATE TABLE n (i INT PRIMARY KEY); INSERT INTO n VALUES (1), (2), (3), (4), (5)", kA);
  struct Case {
    std::string text;
    std::string page_size;
    int64_t limit;
    size_t rows;
  };
  const Case cases[] = {
      {"SELECT i FROM n ORDER BY i", "", 2, 2},
      {"SELECT i FROM n ORDER BY i", "3", 0, 3},
      {"SELECT i FROM n ORDER BY i", "abc", 0, 5},
      {"SELECT i FROM n ORDER BY i", "", -1, 5},
      // A limit of the text's own is kept.
      {"SELECT i FROM n ORDER BY i\n\tLIMIT 4", "", 2, 4},
      {"WITH w AS (SELECT i FROM n) SELECT i FROM w ORDER BY i", "", 1, 1},
  };
  for (const auto& c : cases) {
    Call("SetSetting", {"pageSize", c.page_size});
    Json r = Call("ExecuteQuery", {id, kA, c.text, c.limit});
    EXPECT_EQ(r.value("error", ""), "") << c.text;
    ASSERT_TRUE(r["rows"].is_array()) << r.dump();
    EXPECT_EQ(r["rows"].size(), c.rows) << c.text << " limit " << c.limit;
    EXPECT_EQ(Text(r["rows"][0][0]), "1");
  }
  // A statement that is not a query is never capped.
  Call("SetSetting", {"pageSize", "1"});
  Json r = Call("ExecuteQuery", {id, kA, "UPDATE n SET i = i + 10", 0});
  EXPECT_EQ(r["rowsAffected"], 5);
}

TEST_P(AppMySQLTest, RowEditsMatchByKeyAndFailWhenNothingMatched) {
  Run("CREATE TABLE r (a INT NOT NULL, b VARCHAR(20) NOT NULL, note TEXT, PRIMARY KEY (a, b))", kA);
  const std::string odd = "O'Brien \\ back\nline";
  Call("InsertRow", {id, kA, "r", {{"a", 1}, {"b", odd}, {"note", "first"}}});
  Call("InsertRow", {id, kA, "r", {{"a", 1}, {"b", "other"}, {"note", "second"}}});
  EXPECT_EQ(Value("SELECT b FROM r WHERE note = 'first'", kA), odd);

  Json key = {{"a", 1}, {"b", odd}};
  Call("UpdateRow", {id, kA, "r", key, {{"note", "it's \\ new"}}});
  EXPECT_EQ(Value("SELECT note FROM r WHERE b = 'O''Brien \\\\ back\\nline'", kA), "it's \\ new");
  // Setting the value it already has still matched a row.
  EXPECT_EQ(ErrorOf([&] {
              Call("UpdateRow", {id, kA, "r", key, {{"note", "it's \\ new"}}});
            }),
            "<no error>");

  Json nothing = {{"a", 2}, {"b", odd}};
  EXPECT_EQ(ErrorOf([&] {
              Call("UpdateRow", {id, kA, "r", nothing, {{"note", "x"}}});
            }),
            "no row matches the given key");
  EXPECT_EQ(ErrorOf([&] {
              Call("DeleteRow", {id, kA, "r", nothing});
            }),
            "no row matches the given key");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM r", kA), "2");

  Call("DeleteRow", {id, kA, "r", key});
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(note) FROM r", kA), "second");
  EXPECT_EQ(ErrorOf([&] {
              Call("DeleteRow", {id, kA, "r", key});
            }),
            "no row matches the given key");
  // The same table name in the default database is not the one edited.
  std::string other = ErrorOf([&] {
    Call("DeleteRow", {id, kB, "r", {{"a", 1}, {"b", "other"}}});
  });
  EXPECT_NE(other.find("doesn't exist"), std::string::npos) << other;
}

// MariaDB commits each DDL statement by itself, so a designed column whose
// type is no type, or whose default ends its statement, is refused before
// any of the script runs; real types and defaults still pass.
TEST_P(AppMySQLTest, TableScriptRefusesAColumnThatIsNoType) {
  Run("CREATE TABLE other (a INT); INSERT INTO other VALUES (1); "
      "CREATE TABLE items (id INT PRIMARY KEY)",
      kA);
  Json items = {{"columns", {{{"name", "id"}, {"type", "int(11)"}, {"primaryKey", true}}}}};
  auto with_column = [](const std::string& name, Json column) {
    return Json{{"name", name},
                {"primaryKey", {"id"}},
                {"columns", {{{"name", "id"}, {"type", "int(11)"}, {"primaryKey", true}}, column}}};
  };
  struct Case {
    std::string op;
    Json column;
    std::string error;
  } cases[] = {
      {"ExecuteTableSQL",
       {{"name", "a"}, {"type", "int); DROP TABLE other; --"}},
       "column a: not a column type: int); DROP TABLE other; --"},
      {"ExecuteTableSQL",
       {{"name", "a"}, {"type", "int"}, {"defaultValue", "'x'); DROP TABLE other; --'"}},
       "column a: not a default value: 'x'); DROP TABLE other; --'"},
      {"ExecuteAlterTableSQL",
       {{"name", "b"}, {"type", "int; DROP TABLE other"}},
       "column b: not a column type: int; DROP TABLE other"},
      // Whether the backslash escapes the quote depends on the sql_mode.
      {"ExecuteAlterTableSQL",
       {{"name", "b"}, {"type", "enum('a\\', ');DROP TABLE other;-- ')"}},
       "column b: not a column type: enum('a\\', ');DROP TABLE other;-- ')"},
      {"ExecuteAlterTableSQL",
       {{"name", "b"}, {"type", "int"}, {"defaultValue", "1; DROP TABLE other"}},
       "column b: not a default value: 1; DROP TABLE other"},
  };
  for (auto& c : cases) {
    Json def = with_column(c.op == "ExecuteTableSQL" ? "made" : "items", c.column);
    Json args =
        c.op == "ExecuteTableSQL" ? Json::array({id, kA, def}) : Json::array({id, kA, items, def});
    EXPECT_EQ(ErrorOf([&] { Call(c.op, args); }), c.error);
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM "
                    "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()",
                    kA),
              "items,other")
        << c.error;
    EXPECT_EQ(Value("SELECT COUNT(*) FROM other", kA), "1") << c.error;
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(COLUMN_NAME) FROM information_schema.COLUMNS WHERE "
                    "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'items'",
                    kA),
              "id")
        << c.error;
  }

  Json good = {{"name", "made"},
               {"columns",
                {{{"name", "d"}, {"type", "decimal(10,2)"}, {"nullable", true}},
                 {{"name", "e"}, {"type", "enum('a','b')"}, {"defaultValue", "'a'"}},
                 {{"name", "s"}, {"type", "varchar(255)"}, {"defaultValue", "'x;y'"}},
                 {{"name", "u"}, {"type", "int unsigned"}, {"nullable", true}},
                 {{"name", "q"}, {"type", "set('it''s', 'b_c')"}, {"nullable", true}}}}};
  Call("ExecuteTableSQL", {id, kA, good});
  auto types = [&] {
    return Value(
        "SELECT GROUP_CONCAT(COLUMN_TYPE ORDER BY ORDINAL_POSITION SEPARATOR ' | ') FROM "
        "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
        "'made'",
        kA);
  };
  EXPECT_EQ(types(),
            "decimal(10,2) | enum('a','b') | varchar(255) | int(10) unsigned | set('it''s','b_c')");
  EXPECT_EQ(Value("SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                  "DATABASE() AND TABLE_NAME = 'made' AND COLUMN_NAME = 's'",
                  kA),
            "'x;y'");
  Json current = {{"columns", good["columns"]}};
  Json altered = good;
  altered["columns"].push_back(
      {{"name", "v"}, {"type", "bigint(20) unsigned"}, {"nullable", true}});
  Call("ExecuteAlterTableSQL", {id, kA, current, altered});
  EXPECT_NE(types().find("| bigint(20) unsigned"), std::string::npos) << types();
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

// A run of the SQL-file import keeps one session: what its file sets holds
// for its later statements, and the session is never pooled again.
TEST_P(AppMySQLTest, ImportRunKeepsItsSessionAndDiscardsIt) {
  auto step = [&](const std::string& db, const std::string& sql) {
    return Call("ExecuteSQLStatement", {id, db, sql, "run-1"});
  };
  Json use = step(kA, "USE " + Q(kB) + ";");
  ASSERT_EQ(use["ok"], true) << use;
  EXPECT_EQ(use["newDatabase"], kB);
  EXPECT_EQ(step(kB, "CREATE TABLE t (x INT)")["ok"], true);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + kB +
                  "' AND table_name = 't'"),
            "1");
  EXPECT_EQ(step(kB, "CREATE TABLE p (id INT PRIMARY KEY) ENGINE=InnoDB")["ok"], true);
  EXPECT_EQ(
      step(kB, "CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES p (id)) ENGINE=InnoDB")["ok"],
      true);
  EXPECT_EQ(step(kB, "SET FOREIGN_KEY_CHECKS=0")["ok"], true);
  // Only on the session that switched the checks off does an orphan go in.
  Json orphan = step(kB, "INSERT INTO c VALUES (7)");
  EXPECT_EQ(orphan["ok"], true) << orphan;
  Json failed = step(kB, "INSERT INTO missing VALUES (1)");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_NE(failed["error"].get<std::string>().find("missing"), std::string::npos);
  Call("EndSQLImport", {"run-1"});
  // Stopped: every session of the pool has the checks on, and ten queries
  // can run at once.
  for (const auto& v : ForeignKeyChecksOfEverySession()) EXPECT_EQ(v, "1");
}

}  // namespace
}  // namespace ostrel::app
