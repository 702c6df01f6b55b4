// App's catalogue, row, query and table-removal operations against the real
// PostgreSQL test server (scripts/test-servers), through a saved connection.
// Each test works in a database of its own, where the schemas public and
// other hold tables of the same names, so that an operation on one that
// touches the other shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "driver/postgres/testing.h"
#include "support/dialog_shell.h"
#include "support/errors.h"
#include "support/eventually.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace pg = driver::postgres::testing;
using ostrel::testing::ErrorOf;
using ostrel::testing::TempEnv;

constexpr const char* kSchema = R"sql(
CREATE SCHEMA other;
CREATE TABLE public.items (id serial PRIMARY KEY, label text NOT NULL);
CREATE TABLE other.items (code text PRIMARY KEY, qty integer);
INSERT INTO public.items (label) VALUES ('a'), ('b'), ('c');
INSERT INTO other.items VALUES ('x', 1), ('y', 2);
CREATE TABLE public.refs (id int PRIMARY KEY, item int REFERENCES public.items (id));
CREATE TABLE other.refs (id int PRIMARY KEY, item text REFERENCES other.items (code));
CREATE TABLE public.plain (v int);
CREATE TABLE other.plain (v int);
INSERT INTO public.plain VALUES (1), (2);
INSERT INTO other.plain VALUES (3);
CREATE TABLE public."MixedCase" (v int);
INSERT INTO public."MixedCase" VALUES (1), (2);
CREATE FUNCTION other.keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE TRIGGER other_items_keep BEFORE INSERT OR UPDATE ON other.items
  FOR EACH ROW EXECUTE FUNCTION other.keep();
CREATE TRIGGER public_items_gone AFTER DELETE ON public.items
  FOR EACH ROW EXECUTE FUNCTION other.keep();
)sql";

class AppPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = pg::GetServer(skip);
    if (skip) GTEST_SKIP() << "OSTREL_TEST_POSTGRES=skip";
    if (!server_) return;
    db_ = pg::UniqueName("app_pg");
    {
      auto admin = pg::Open(*server_, "postgres");
      pg::Run(admin.get(), "CREATE DATABASE " + db_);
    }
    check_ = pg::Open(*server_, db_);
    pg::Run(check_.get(), kSchema);

    app_ = App::NewApp({"v1.0.0", "stable"});
    app_->Startup(&shell_);
    // Saved as the page saves it: the connection's own database is another
    // one, so every call below has to name db_ to reach it.
    driver::ConnectionConfig cfg = pg::Config(*server_, "postgres");
    cfg.name = "pg";
    cfg.use_ssl = true;
    cfg.ca_cert = server_->ca;
    Json saved = Invoke(*app_, "SaveConnection", Json::array({Json(cfg)}));
    id_ = saved.get<std::string>();
    Invoke(*app_, "Connect", Json::array({id_}));
  }

  void TearDown() override {
    if (app_) app_->Shutdown();
    check_.reset();
    if (server_ && !db_.empty()) {
      auto admin = pg::Open(*server_, "postgres");
      pg::Run(admin.get(), "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    }
  }

  bool Ready() const { return app_ != nullptr; }
  Json Call(const std::string& name, Json args) { return Invoke(*app_, name, args); }
  std::string Scalar(const std::string& sql) { return pg::Scalar(check_.get(), sql); }
  std::string Count(const std::string& table) { return Scalar("SELECT count(*) FROM " + table); }
  bool Exists(const std::string& table) {
    return Scalar("SELECT to_regclass('" + table + "') IS NOT NULL") == "t";
  }

  TempEnv env_;
  ostrel::testing::DialogShell shell_;
  std::optional<pg::Server> server_;
  std::string db_;
  pg::Conn check_;
  std::unique_ptr<App> app_;
  std::string id_;
};

TEST_F(AppPostgresTest, TruncateEmptiesOnlyTheNamedSchemasTable) {
  if (!Ready()) return;
  Call("TruncateTable", {id_, db_, "other.items"});
  EXPECT_EQ(Count("other.items"), "0");
  EXPECT_EQ(Count("public.items"), "3");

  Call("TruncateTable", {id_, db_, "items"});
  EXPECT_EQ(Count("public.items"), "0");
  pg::Run(check_.get(), "INSERT INTO other.items VALUES ('z', 9)");
  EXPECT_EQ(Count("other.items"), "1");
  // The counter is kept: the next serial value follows the deleted rows.
  pg::Run(check_.get(), "INSERT INTO public.items (label) VALUES ('d')");
  EXPECT_EQ(Scalar("SELECT id FROM public.items"), "4");

  // A table named with mixed case.
  Call("TruncateTable", {id_, db_, "MixedCase"});
  EXPECT_EQ(Count("public.\"MixedCase\""), "0");
}

TEST_F(AppPostgresTest, DropTouchesOnlyTheNamedSchemasTable) {
  if (!Ready()) return;
  Call("DropTable", {id_, db_, "other.plain"});
  EXPECT_FALSE(Exists("other.plain"));
  EXPECT_EQ(Count("public.plain"), "2");
  Call("DropTable", {id_, db_, "plain"});
  EXPECT_FALSE(Exists("public.plain"));

  // A referenced table is not dropped without cascade: the server's text,
  // and both same-named tables stay as they were.
  std::string err = ErrorOf([&] { Call("DropTable", {id_, db_, "items"}); });
  EXPECT_NE(err.find("other objects depend on it"), std::string::npos) << err;
  EXPECT_EQ(Count("public.items"), "3");
  EXPECT_EQ(Count("other.items"), "2");
}

TEST_F(AppPostgresTest, CascadeDropTouchesOnlyTheNamedSchemasTable) {
  if (!Ready()) return;
  Call("DropTableCascade", {id_, db_, "other.items"});
  EXPECT_FALSE(Exists("other.items"));
  // Only the referring constraint goes with it; the referring table stays.
  EXPECT_TRUE(Exists("other.refs"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND "
                   "conrelid = 'other.refs'::regclass"),
            "0");
  EXPECT_EQ(Count("public.items"), "3");
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND "
                   "conrelid = 'public.refs'::regclass"),
            "1");

  Call("DropTableCascade", {id_, db_, "items"});
  EXPECT_FALSE(Exists("public.items"));
  EXPECT_TRUE(Exists("public.refs"));
  // A table that is already gone is no error.
  EXPECT_TRUE(Call("DropTableCascade", {id_, db_, "items"}).is_null());
}

TEST_F(AppPostgresTest, TriggersOfTheNamedDatabase) {
  if (!Ready()) return;
  Json got = Call("GetTriggers", {id_, db_});
  ASSERT_TRUE(got.is_array());
  // Ordered by schema: other's trigger first. The fixture database's trigger
  // is not listed, nor is any of the connection's own database.
  Json want = Json::parse(R"j([
    {"name": "other_items_keep", "table": "items", "event": "INSERT/UPDATE", "timing": "BEFORE",
     "statement": "EXECUTE FUNCTION other.keep()"},
    {"name": "public_items_gone", "table": "items", "event": "DELETE", "timing": "AFTER",
     "statement": "EXECUTE FUNCTION other.keep()"}])j");
  ASSERT_EQ(got.size(), want.size()) << got.dump();
  for (size_t i = 0; i < want.size(); ++i) {
    for (auto& [key, value] : want[i].items()) EXPECT_EQ(got[i][key], value) << got[i].dump();
  }
}

TEST_F(AppPostgresTest, RowOperationsChangeOnlyTheNamedSchemasTable) {
  if (!Ready()) return;
  Call("InsertRow", {id_, db_, "other.items", {{"code", "n"}, {"qty", 5}}});
  EXPECT_EQ(Scalar("SELECT qty FROM other.items WHERE code = 'n'"), "5");
  EXPECT_EQ(Count("public.items"), "3");

  Call("UpdateRow", {id_, db_, "other.items", {{"code", "n"}}, {{"qty", 6}}});
  EXPECT_EQ(Scalar("SELECT qty FROM other.items WHERE code = 'n'"), "6");
  Call("DeleteRow", {id_, db_, "other.items", {{"code", "n"}}});
  EXPECT_EQ(Count("other.items"), "2");

  Call("InsertRow", {id_, db_, "items", {{"label", "O'Neil"}}});
  EXPECT_EQ(Scalar("SELECT id FROM public.items WHERE label = 'O''Neil'"), "4");
  Call("UpdateRow", {id_, db_, "items", {{"id", 4}}, {{"label", "renamed"}}});
  EXPECT_EQ(Scalar("SELECT label FROM public.items WHERE id = 4"), "renamed");
  Call("DeleteRow", {id_, db_, "items", {{"id", 4}}});
  EXPECT_EQ(Count("public.items"), "3");
  EXPECT_EQ(Count("other.items"), "2");

  // A key that matches no row is an error, and nothing changes.
  EXPECT_EQ(ErrorOf([&] {
              Call("UpdateRow", {id_, db_, "items", {{"id", 99}}, {{"label", "z"}}});
            }),
            "no row matches the given key");
  EXPECT_EQ(ErrorOf([&] {
              Call("DeleteRow", {id_, db_, "other.items", {{"code", "nope"}}});
            }),
            "no row matches the given key");
  EXPECT_EQ(Count("public.items"), "3");
  EXPECT_EQ(Count("other.items"), "2");
}

// "sch.dot.t" reads as "sch.dot".t and as sch."dot.t": while both exist,
// every operation on the name is refused and changes nothing; once one is
// gone, each acts on the one that exists, and never on the other.
TEST_F(AppPostgresTest, ATableNameWithSeveralDotsMeansTheOneTableThatExists) {
  if (!Ready()) return;
  pg::Run(check_.get(), R"sql(
    CREATE SCHEMA "sch.dot";
    CREATE SCHEMA sch;
    CREATE TABLE "sch.dot".t (id int PRIMARY KEY, v text);
    CREATE TABLE sch."dot.t" (id int PRIMARY KEY, v text);
    INSERT INTO "sch.dot".t VALUES (1, 'a'), (2, 'b');
    INSERT INTO sch."dot.t" VALUES (1, 'x'), (2, 'y'), (3, 'z');
  )sql");
  const std::string name = "sch.dot.t";
  const std::string ambiguous = "ambiguous table name: sch.dot.t";
  const std::vector<std::pair<std::string, Json>> calls = {
      {"TruncateTable", {id_, db_, name}},
      {"DropTable", {id_, db_, name}},
      {"DropTableCascade", {id_, db_, name}},
      {"InsertRow", {id_, db_, name, {{"id", 9}, {"v", "new"}}}},
      {"UpdateRow", {id_, db_, name, {{"id", 1}}, {{"v", "changed"}}}},
      {"DeleteRow", {id_, db_, name, {{"id", 1}}}},
      {"GetTableStructure", {id_, db_, name}},
      {"ShowCreateTable", {id_, db_, name}},
      {"ResetAutoIncrement", {id_, db_, name, 5}},
  };
  for (const auto& [op, args] : calls) {
    EXPECT_EQ(ErrorOf([&] { Call(op, args); }), ambiguous) << op;
  }
  EXPECT_EQ(Scalar("SELECT string_agg(id || v, ',' ORDER BY id) FROM \"sch.dot\".t"), "1a,2b");
  EXPECT_EQ(Scalar("SELECT string_agg(id || v, ',' ORDER BY id) FROM sch.\"dot.t\""), "1x,2y,3z");

  // With sch."dot.t" renamed, the name means "sch.dot".t alone; sch.dot.u
  // means sch."dot.u", as "sch.dot".u does not exist.
  pg::Run(check_.get(), "ALTER TABLE sch.\"dot.t\" RENAME TO \"dot.u\"");
  Call("UpdateRow", {id_, db_, name, {{"id", 1}}, {{"v", "changed"}}});
  Call("DeleteRow", {id_, db_, name, {{"id", 2}}});
  Call("InsertRow", {id_, db_, name, {{"id", 9}, {"v", "new"}}});
  Json structure = Call("GetTableStructure", {id_, db_, name});
  ASSERT_EQ(structure["columns"].size(), 2u) << structure.dump();
  EXPECT_EQ(Scalar("SELECT string_agg(id || v, ',' ORDER BY id) FROM \"sch.dot\".t"),
            "1changed,9new");
  Call("DeleteRow", {id_, db_, "sch.dot.u", {{"id", 3}}});
  EXPECT_EQ(Scalar("SELECT string_agg(id || v, ',' ORDER BY id) FROM sch.\"dot.u\""), "1x,2y");
  Call("TruncateTable", {id_, db_, "sch.dot.u"});
  EXPECT_EQ(Count("sch.\"dot.u\""), "0");
  EXPECT_EQ(Count("\"sch.dot\".t"), "2");
  Call("DropTable", {id_, db_, "sch.dot.u"});
  EXPECT_FALSE(Exists("sch.\"dot.u\""));
  EXPECT_TRUE(Exists("\"sch.dot\".t"));
  Call("DropTableCascade", {id_, db_, name});
  EXPECT_FALSE(Exists("\"sch.dot\".t"));
}

// A name holding NUL names no table: the call is refused and the table whose
// name is the rest (keepme, keepme2) keeps its rows and stays.
TEST_F(AppPostgresTest, ANameHoldingNulIsRefused) {
  if (!Ready()) return;
  pg::Run(check_.get(),
          "CREATE TABLE keepme (id int PRIMARY KEY); INSERT INTO keepme VALUES (1), (2);"
          "CREATE TABLE keepme2 (id int); CREATE VIEW keepview AS SELECT 1 AS one;");
  const std::string keep("keep\0me", 7);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"TruncateTable", {id_, db_, keep}},
      {"TruncateTable", {id_, db_, "public." + keep}},
      {"DropTable", {id_, db_, keep + "2"}},
      {"DropTableCascade", {id_, db_, keep + "2"}},
      {"DeleteRow", {id_, db_, keep, {{"id", 1}}}},
      {"DeleteRow", {id_, db_, "keepme", {{std::string("i\0d", 3), 1}}}},
      {"UpdateRow", {id_, db_, "keepme", {{"id", 1}}, {{std::string("i\0d", 3), 5}}}},
      {"GetTableStructure", {id_, db_, keep}},
      {"GetTables", {id_, db_ + std::string("\0x", 2)}},
      {"DropView", {id_, db_, std::string("keep\0view", 9)}},
      {"DropDatabase", {id_, db_ + std::string("\0", 1)}},
      {"DropUser", {id_, std::string("post\0gres", 9), ""}},
  };
  for (const auto& [op, args] : calls) {
    EXPECT_EQ(ErrorOf([&] { Call(op, args); }), "invalid name: it contains a NUL character")
        << op << " " << args.dump();
  }
  EXPECT_EQ(Count("keepme"), "2");
  EXPECT_TRUE(Exists("keepme2"));
  EXPECT_TRUE(Exists("keepview"));
}

TEST_F(AppPostgresTest, ExecuteQueryRunsInTheNamedDatabaseWithTheRowLimit) {
  if (!Ready()) return;
  Json r = Call("ExecuteQuery", {id_, db_,
                                 "SELECT current_database() AS db, label FROM items "
                                 "ORDER BY id",
                                 2});
  ASSERT_TRUE(r["rows"].is_array()) << r.dump();
  ASSERT_EQ(r["rows"].size(), 2u) << r.dump();
  EXPECT_EQ(r["rows"][0][0], db_);
  EXPECT_EQ(r["rows"][1][1], "b");

  // Without a database: the connection's own.
  r = Call("ExecuteQuery", {id_, "", "SELECT current_database()", 10});
  ASSERT_EQ(r["rows"].size(), 1u) << r.dump();
  EXPECT_EQ(r["rows"][0][0], "postgres");

  // A limit of 0 takes the page size from the settings.
  Call("SetSetting", {"pageSize", "1"});
  r = Call("ExecuteQuery", {id_, db_, "SELECT code FROM other.items ORDER BY code", 0});
  ASSERT_EQ(r["rows"].size(), 1u) << r.dump();
  EXPECT_EQ(r["rows"][0][0], "x");

  // A refused statement is the server's text in the result.
  r = Call("ExecuteQuery", {id_, db_, "SELECT * FROM no_such_table", 10});
  EXPECT_NE(r["error"].get<std::string>().find("no_such_table"), std::string::npos) << r.dump();
}

// A designed table's script runs as one transaction: a type or a default
// that smuggles in statements and then fails leaves nothing of the script,
// and the table it dropped is still there.
TEST_F(AppPostgresTest, FailingTableScriptChangesNothing) {
  if (!Ready()) return;
  Json plain = {{"columns", {{{"name", "v"}, {"type", "integer"}, {"nullable", true}}}}};
  auto with_column = [](const std::string& name, Json column) {
    return Json{{"name", name},
                {"columns", {{{"name", "v"}, {"type", "integer"}, {"nullable", true}}, column}}};
  };
  struct Case {
    std::string name;
    std::string op;
    Json def;
  } cases[] = {
      {"create, type", "ExecuteTableSQL",
       with_column("made", {{"name", "a"},
                            {"type",
                             "int); DROP TABLE public.items CASCADE; "
                             "CREATE INDEX made_x ON made (nosuch"},
                            {"nullable", true}})},
      {"create, default", "ExecuteTableSQL",
       with_column("made", {{"name", "a"},
                            {"type", "int"},
                            {"defaultValue",
                             "1); DROP TABLE public.items CASCADE; "
                             "CREATE INDEX made_x ON made (nosuch"}})},
      {"alter, type", "ExecuteAlterTableSQL",
       with_column("plain", {{"name", "b"},
                             {"type", "int; DROP TABLE public.items CASCADE; SELECT nosuch"},
                             {"nullable", true}})},
      {"alter, default", "ExecuteAlterTableSQL",
       with_column("plain",
                   {{"name", "b"},
                    {"type", "int"},
                    {"nullable", true},
                    {"defaultValue", "1; DROP TABLE public.items CASCADE; SELECT nosuch"}})},
  };
  for (auto& c : cases) {
    Json args = c.op == "ExecuteTableSQL" ? Json::array({id_, db_, c.def})
                                          : Json::array({id_, db_, plain, c.def});
    std::string error = ErrorOf([&] { Call(c.op, args); });
    EXPECT_NE(error.find("nosuch"), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(Exists("public.items")) << c.name;
    EXPECT_EQ(Count("public.items"), "3") << c.name;
    EXPECT_FALSE(Exists("public.made")) << c.name;
    EXPECT_EQ(Scalar("SELECT string_agg(column_name, ',') FROM information_schema.columns "
                     "WHERE table_schema = 'public' AND table_name = 'plain'"),
              "v")
        << c.name;
  }
  // A good script still runs whole.
  Call("ExecuteTableSQL", {id_, db_, with_column("made", {{"name", "a"}, {"type", "int"}})});
  EXPECT_TRUE(Exists("public.made"));
}

TEST_F(AppPostgresTest, ExportOfOneSchemasTableHoldsThatTableAlone) {
  if (!Ready()) return;
  struct Case {
    std::vector<std::string> tables;
    std::vector<std::string> in, out;  // "-- Table: " lines present and absent
  };
  for (const Case& c : std::vector<Case>{
           {{"other.items"}, {"other.items"}, {"public.items"}},
           {{"items", "other.plain"},
            {"public.items", "other.plain"},
            {"other.items", "public.plain"}},
       }) {
    const std::string file = env_.root() + "/export.sql";
    shell_.answer = file;
    Call("ExportDatabase",
         {id_, db_, {{"tables", c.tables}, {"includeStructure", true}, {"includeData", true}}});
    const std::string text = ostrel::testing::ReadFileBytes(file);
    for (const auto& t : c.in)
      EXPECT_NE(text.find("-- Table: " + t + "\n"), std::string::npos) << t;
    for (const auto& t : c.out)
      EXPECT_EQ(text.find("-- Table: " + t + "\n"), std::string::npos) << t;
  }
  EXPECT_EQ(
      ErrorOf([&] {
        Call("ExportDatabase", {id_, db_, {{"tables", {"other.nothing"}}, {"includeData", true}}});
      }).rfind("dump failed: ", 0),
      0u);
}

TEST_F(AppPostgresTest, ClosedConnectionIsRefused) {
  if (!Ready()) return;
  Call("Disconnect", {id_});
  EXPECT_EQ(ErrorOf([&] { Call("GetTriggers", {id_, db_}); }), "not connected to database");
  EXPECT_EQ(ErrorOf([&] {
              Call("InsertRow", {id_, db_, "items", {{"label", "q"}}});
            }),
            "not connected to database");
  for (const char* op : {"DropTable", "TruncateTable", "DropTableCascade"}) {
    EXPECT_EQ(ErrorOf([&] { Call(op, {id_, db_, "items"}); }), "not connected") << op;
  }
  EXPECT_EQ(Count("public.items"), "3");
}

// Disconnect cancels the connection's running queries through the driver
// (PQcancel) instead of waiting for them: an unbounded sleep ends at once.
TEST_F(AppPostgresTest, DisconnectDuringALongQueryReturnsPromptly) {
  if (!Ready()) return;
  const std::string running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
      "'SELECT pg_sleep(3600)%'";
  std::thread query([&] {
    ErrorOf([&] { Call("ExecuteQuery", {id_, db_, "SELECT pg_sleep(3600)", 0}); });
  });
  for (int i = 0; i < 1000 && Scalar(running) == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Scalar(running), "1");
  auto start = std::chrono::steady_clock::now();
  Call("Disconnect", {id_});
  auto took = std::chrono::steady_clock::now() - start;
  query.join();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(app_->IsConnected(id_));
  EXPECT_EQ(Scalar(running), "0");
}

// Shutdown cancels a catalogue call that the server holds (the table list
// waits for an ACCESS EXCLUSIVE lock a second session keeps for up to ten
// minutes) through the driver, instead of waiting for it: it returns at once
// and the call ends with the context's error.
TEST_F(AppPostgresTest, ShutdownEndsACatalogueCallTheServerHolds) {
  if (!Ready()) return;
  auto hold = pg::Open(*server_, db_);
  pg::Run(hold.get(),
          "SET idle_in_transaction_session_timeout = '600s'; BEGIN; "
          "LOCK TABLE public.plain IN ACCESS EXCLUSIVE MODE");
  std::string error;
  std::thread call([&] { error = ErrorOf([&] { Call("GetTables", {id_, db_}); }); });
  EXPECT_TRUE(ostrel::testing::Eventually([&] {
    return Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                  "' AND application_name = 'Ostrel Studio' AND wait_event_type = 'Lock'") == "1";
  }));
  auto start = std::chrono::steady_clock::now();
  app_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  call.join();
  EXPECT_EQ(error, "context canceled");
}

// A connection saved with SSH goes through the tunnel (it used to connect
// directly, the SSH fields ignored): queries and row edits run through it
// with TLS verified for the saved host (the driver's test shows that a wrong
// name fails), and a host key missing from the known-hosts file is refused
// with the tunnel's text, as for MySQL.
TEST_F(AppPostgresTest, SshConnectionsGoThroughTheTunnel) {
  if (!Ready()) return;
  std::string home = env_.root() + "/home/.ssh";
  ostrel::testing::MakeDirs(home);
  ostrel::testing::WriteFileBytes(
      home + "/known_hosts",
      ostrel::testing::ReadFileBytes(ostrel::testing::Env("OSTREL_TEST_SSH_KNOWN_HOSTS")));
  auto save = [&](const std::string& type, const std::string& host, bool tls) {
    driver::ConnectionConfig cfg = pg::Config(*server_, db_);
    cfg.name = "tunnel " + type + " " + host;
    cfg.type = type;
    cfg.host = host;
    cfg.use_ssl = tls;
    cfg.ca_cert = tls ? server_->ca : "";
    cfg.use_ssh = true;
    std::tie(cfg.ssh_host, cfg.ssh_port) =
        ostrel::testing::HostPort(ostrel::testing::Env("OSTREL_TEST_SSH"));
    cfg.ssh_user = ostrel::testing::Env("OSTREL_TEST_SSH_USER");
    cfg.ssh_key_file = ostrel::testing::Env("OSTREL_TEST_SSH_KEY");
    return Call("SaveConnection", {cfg}).get<std::string>();
  };
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string id = save("postgresql", host, true);
    Call("Connect", {id});
    Json r = Call("ExecuteQuery", {id, db_,
                                   "SELECT count(*), bool_and(ssl) FROM other.items, pg_stat_ssl "
                                   "WHERE pg_stat_ssl.pid = pg_backend_pid()",
                                   0});
    EXPECT_EQ(r["rows"], Json::parse(R"([[2, true]])")) << host << " " << r.dump();
    Call("UpdateRow", {id, db_, "other.items", {{"code", "x"}}, {{"qty", 5}}});
    EXPECT_EQ(Scalar("SELECT qty FROM other.items WHERE code = 'x'"), "5");
    Call("Disconnect", {id});
  }
  std::string err;
  std::string plain = save("postgresql", server_->host, false);
  std::string maria = save("mariadb", server_->host, false);
  std::filesystem::remove(home + "/known_hosts");
  for (const std::string& id : {plain, maria}) {
    err = ErrorOf([&] { Call("Connect", {id}); });
    EXPECT_EQ(err.rfind("failed to connect: failed to create SSH tunnel: failed to connect to SSH "
                        "server: host key verification failed",
                        0),
              0u)
        << err;
    EXPECT_FALSE(Call("IsConnected", {id}).get<bool>());
  }
}

}  // namespace
}  // namespace ostrel::app
