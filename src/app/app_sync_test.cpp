// The comparison operations through the bound table: fake drivers for the
// exact texts and events, SQLite files for the whole round trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/app.h"
#include "app/bindings.h"
#include "app/json_stream.h"
#include "driver/mysql/driver.h"
#include "driver/postgres/testing.h"
#include "support/command.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/recording_shell.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using driver::QueryResult;
using testing::ErrorOf;
using testing::FakeDriver;
using testing::RecordingShell;
using testing::TempEnv;

// Registers the "mysql" factory before Startup, so every later Connect of a mysql connection gets
// a new FakeDriver. Each fake is appended to made, guarded by mu. SQLite connections use the real
// driver.
class AppSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"});
    // mysql is a fake; sqlite stays the real driver.
    app->registry().Register("mysql", [this]() -> std::shared_ptr<driver::Driver> {
      auto d = std::make_shared<FakeDriver>("mysql");
      std::lock_guard lock(mu);
      made.push_back(d);
      return d;
    });
    app->Startup(&shell);
  }
  void TearDown() override { app->Shutdown(); }

  Json Call(const std::string& name, Json args) { return Invoke(*app, name, args); }
  // The connection's name is type plus file, so each saved connection has its own name. A file
  // name is placed under the TempEnv root, and the connection is saved only, not connected.
  std::string Save(const std::string& type, const std::string& file = "") {
    driver::ConnectionConfig c;
    c.name = type + file;
    c.type = type;
    if (!file.empty()) c.file_path = env.root() + "/" + file;
    return app->SaveConnection(c);
  }
  std::string Open(const std::string& type, const std::string& file = "") {
    std::string id = Save(type, file);
    app->Connect(id);
    return id;
  }
  // Returns the fake made most recently. Call it straight after Open to get the driver of the
  // connection just opened.
  FakeDriver& Last() {
    std::lock_guard lock(mu);
    return *made.back();
  }
  std::vector<std::string> Progress() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) {
      // Keeps the events that start with "sync:progress " and drops that 14-character prefix,
      // leaving the JSON payload.
      if (e.rfind("sync:progress ", 0) == 0) out.push_back(e.substr(14));
    }
    return out;
  }

  TempEnv env;
  RecordingShell shell;
  std::unique_ptr<App> app;
  std::mutex mu;
  std::vector<std::shared_ptr<FakeDriver>> made;
};

// off is saved but never connected; on is connected. (off, off) fails on the source and (on, off)
// on the target, which shows the source is looked up first. ExecuteSyncScript looks up the target
// only. A failed lookup emits no progress.
TEST_F(AppSyncTest, ConnectionsAreLookedUpSourceFirst) {
  std::string off = Save("mysql");
  std::string on = Open("mysql");
  Json opts = Call("GetDefaultStructureOptions", Json::array());
  for (std::string op : {"CompareStructure", "GenerateStructureSyncScript"}) {
    EXPECT_EQ(ErrorOf([&] {
                Call(op, {off, "a", off, "b", opts});
              }),
              "source connection not found");
    EXPECT_EQ(ErrorOf([&] { Call(op, {on, "a", off, "b", opts}); }), "target connection not found");
  }
  EXPECT_EQ(ErrorOf([&] {
              Call("ExecuteSyncScript", {off, "b", "SELECT 1;", false});
            }),
            "target connection not found");
  EXPECT_TRUE(Progress().empty());
}

// A script read a byte at a time reaches the answer as one string, its
// characters whole.
TEST(JsonStreamString, PiecesKeepCharactersWhole) {
  // Ignores the size hint and returns one byte per Read. Multi-byte characters are therefore split
  // across reads, and the stream must join them again.
  class Bytewise : public driver::TextReader {
   public:
    explicit Bytewise(std::string text) : text_(std::move(text)) {}
    bool Read(std::string& out, size_t) override {
      if (at_ == text_.size()) return false;
      out += text_[at_++];
      return true;
    }

   private:
    std::string text_;
    size_t at_ = 0;
  };
  // Holds two-, three- and four-byte UTF-8 characters, plus a quote, a line feed, a double quote
  // and a backslash that JSON must escape.
  const std::string text = "é€😀 'a'\n\"\\";
  std::string got;
  StringOutput out(got);
  JsonStream stream(out);
  Bytewise reader(text);
  stream.StringFrom(reader);
  stream.Finish();
  // The streamed output must equal the whole string dumped in one piece.
  EXPECT_EQ(got, DumpJson(Json(text)));
}

TEST_F(AppSyncTest, DataOperationsLookUpSourceFirstAndFilter) {
  std::string off = Save("mysql");
  std::string on = Open("mysql");
  // This fake backs "on", the only connected id, and both comparison sides below use it.
  FakeDriver& side = Last();
  driver::Table t;
  t.name = "users";
  side.tables.push_back(t);
  Json opts = Call("GetDefaultDataOptions", Json::array());
  EXPECT_EQ(ErrorOf([&] {
              Call("CompareData", {off, "a", off, "b", opts});
            }),
            "source connection not found");
  EXPECT_EQ(ErrorOf([&] {
              Call("CompareData", {on, "a", off, "b", opts});
            }),
            "target connection not found");
  EXPECT_EQ(ErrorOf([&] {
              Call("GenerateDataSyncScript", {off, "a", off, "b", "users", opts});
            }),
            "source connection not found");
  EXPECT_EQ(ErrorOf([&] {
              Call("GenerateDataSyncScript", {on, "a", off, "b", "users", opts});
            }),
            "target connection not found");
  // "USERS" excludes the table "users", so the exclusion ignores case here. With no table left,
  // the counts are zero, the summary is null, and the connections and databases are still filled
  // in.
  opts["excludeTables"] = Json::array({"USERS"});
  Json r = Call("CompareData", {on, "a", on, "b", opts});
  EXPECT_EQ(r["tablesCompared"], 0);
  EXPECT_TRUE(r["dataSummary"].is_null());
  EXPECT_EQ(r["rowsToInsert"], 0);
  EXPECT_EQ(r["rowsToUpdate"], 0);
  EXPECT_EQ(r["rowsToDelete"], 0);
  EXPECT_EQ(r["sourceDatabase"], "a");
  EXPECT_EQ(r["targetConnection"], on);
}

TEST_F(AppSyncTest, CompareAndScriptThroughTheTable) {
  std::string a = Open("mysql");
  FakeDriver& source = Last();
  std::string b = Open("mysql");
  FakeDriver& target = Last();
  // Source: t and fresh. Target: t and stale. The comparison finds fresh missing and stale extra.
  for (auto [side, name] : {std::pair{&source, "t"}, std::pair{&source, "fresh"},
                            std::pair{&target, "t"}, std::pair{&target, "stale"}}) {
    driver::Table table;
    table.name = name;
    side->tables.push_back(table);
  }
  target.create_table_text = "CREATE TABLE `fresh` (`id` int)";
  Json opts = Call("GetDefaultStructureOptions", Json::array());
  Json r = Call("CompareStructure", {a, "x", b, "y", opts});
  EXPECT_EQ(r["sourceConnection"], a);
  EXPECT_EQ(r["targetConnection"], b);
  EXPECT_EQ(r["tablesCompared"], 2);
  ASSERT_EQ(r["structureDiffs"].size(), 2u);
  // By default only the missing table is scripted. The extra table's DROP is left out, and the
  // statements are wrapped in START TRANSACTION, USE and COMMIT.
  EXPECT_EQ(Call("GenerateStructureSyncScript", {a, "x", b, "y", opts}),
            "START TRANSACTION;\n\nUSE `y`;\n\n-- missing: table fresh\n"
            "CREATE TABLE `fresh` (`id` int);\n\nCOMMIT;\n");
  // The page's ticks: the drop ticked, the creation not.
  Json diffs = r["structureDiffs"];
  // From here diffs[0] is the missing table and diffs[1] the extra one. Unticking the first and
  // ticking the second scripts only the DROP.
  diffs[0]["selected"] = false;
  diffs[1]["selected"] = true;
  EXPECT_EQ(Call("GenerateStructureSyncScript", {a, "x", b, "y", opts, diffs}),
            "START TRANSACTION;\n\nUSE `y`;\n\n-- extra: table stale\n"
            "DROP TABLE \"stale\";\n\nCOMMIT;\n");
  // Nothing was run on either side.
  EXPECT_TRUE(source.statements().empty());
  EXPECT_TRUE(target.statements().empty());
}

TEST_F(AppSyncTest, OneProgressEventPerStatementBeforeTheCallResolves) {
  std::string t = Open("mysql");
  FakeDriver& target = Last();
  QueryResult refused;
  refused.error = "no such column";
  // A statement's text includes the comment line above it, so the refusal is keyed on the two
  // lines together.
  target.results["-- missing: column c\nALTER TABLE `t` ADD COLUMN `c` int"] = refused;
  QueryResult two;
  two.rows_affected = 2;
  target.results["UPDATE t SET a = 1"] = two;
  Json r = Call("ExecuteSyncScript",
                {t, "db",
                 "START TRANSACTION;\n\nUSE `db`;\n\n-- missing: column c\n"
                 "ALTER TABLE `t` ADD COLUMN `c` int;\n\nUPDATE t SET a = 1;\nCOMMIT;\n",
                 true});
  // START TRANSACTION and COMMIT are not run, which leaves 3 statements. statementsRun is 2
  // because the refused ALTER is not counted. The error quotes the statement's first 50 bytes: the
  // 21-byte comment line plus 29 bytes of the ALTER.
  EXPECT_EQ(
      DumpJson(r),
      R"({"success":false,"script":"START TRANSACTION;\n\nUSE `db`;\n\n-- missing: column c\n)"
      R"(ALTER TABLE `t` ADD COLUMN `c` int;\n\nUPDATE t SET a = 1;\nCOMMIT;\n",)"
      R"("statementsRun":2,"rowsAffected":2,"errors":["Error executing: -- missing: column c\n)"
      R"(ALTER TABLE `t` ADD COLUMN `c - no such column"],"warnings":null})");
  // One event per statement, including the refused one. percent is processed / total * 100: 1 of 3
  // gives 33.333…, and 3 of 3 gives 100.0.
  EXPECT_EQ(Progress(),
            (std::vector<std::string>{
                R"({"processed":1,"total":3,"percent":33.33333333333333,"statement":"USE `db`"})",
                R"({"processed":2,"total":3,"percent":66.66666666666666,"statement":"-- missing: )"
                R"(column c\nALTER TABLE `t` ADD COLUMN `c` int"})",
                R"({"processed":3,"total":3,"percent":100.0,"statement":"UPDATE t SET a = 1"})"}));
  for (const auto& c : target.calls()) {
    if (c.op == "Execute") {
      EXPECT_EQ(c.database, "db");
    }
  }
  // The statements run in script order, and the run goes on after the refused ALTER.
  EXPECT_EQ(target.statements(),
            (std::vector<std::string>{"USE `db`",
                                      "-- missing: column c\nALTER TABLE `t` ADD COLUMN `c` int",
                                      "UPDATE t SET a = 1"}));
}

TEST_F(AppSyncTest, LongStatementsAreCutOnWholeCharacters) {
  std::string t = Open("mysql");
  FakeDriver& target = Last();
  std::string e60;
  // e60 is 60 two-byte characters, 120 bytes in all.
  for (int i = 0; i < 60; ++i) e60 += "\u00e9";
  QueryResult refused;
  refused.error = "bad";
  target.results[e60] = refused;
  Json r = Call("ExecuteSyncScript", {t, "db", e60 + ";", false});
  // e40 is the first 80 bytes (40 characters) and e25 the first 50 bytes (25 characters). The
  // error quotes 50 bytes; the progress event quotes 80 bytes followed by an ellipsis.
  std::string e40 = e60.substr(0, 80), e25 = e60.substr(0, 50);
  EXPECT_EQ(r["errors"], Json::array({"Error executing: " + e25 + " - bad"}));
  EXPECT_EQ(Progress(), std::vector<std::string>{R"({"processed":1,"total":1,"percent":100.0,)"
                                                 R"("statement":")" +
                                                 e40 + "\u2026\"}"});
  // An empty script: success, nothing run, no event.
  shell.events();
  Json empty = Call("ExecuteSyncScript", {t, "db", "", false});
  EXPECT_EQ(empty["success"], true);
  EXPECT_EQ(empty["statementsRun"], 0);
  // Progress still holds only the first run's event, so the empty script emitted none.
  EXPECT_EQ(Progress().size(), 1u);
}

TEST_F(AppSyncTest, TransactionControlIsNotRun) {
  std::string t = Open("mysql");
  FakeDriver& target = Last();
  Json r = Call(
      "ExecuteSyncScript",
      {t, "db", "begin; Start Transaction; A; end; Commit work; ROLLBACK; savepoint s; B;", false});
  // BEGIN, START TRANSACTION, END and COMMIT WORK are skipped silently, in any letter case.
  // ROLLBACK and SAVEPOINT are refused with an error and not run.
  EXPECT_EQ(target.statements(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(
      r["errors"],
      Json::array({"Error executing: ROLLBACK - transaction control is not run in sync scripts",
                   "Error executing: savepoint s - transaction control is not run in sync "
                   "scripts"}));
  // Four events: A, B and the two refused statements. The silently skipped ones emit no event.
  EXPECT_EQ(Progress().size(), 4u);
}

// A typed BEGIN on SQLite would hold a transaction open until the connection
// closes and rolls it back: the row must survive the disconnect.
TEST_F(AppSyncTest, SQLiteBeginAndCommitRunNothing) {
  for (std::string script :
       {"BEGIN; INSERT INTO t VALUES (1); COMMIT;", "begin; insert into t values (1); commit;"}) {
    // std::to_string of a char gives its numeric code, so "BEGIN…" and "begin…" get different file
    // names.
    std::string file = "tx" + std::to_string(script[0]) + ".sqlite";
    std::string id = Open("sqlite", file);
    Call("ExecuteQuery", {id, "", "CREATE TABLE t (a int)", 10});
    Json r = Call("ExecuteSyncScript", {id, "", script, false});
    // Only the INSERT counts as run. If BEGIN had run, the reconnect would roll the row back and
    // the count below would be 0.
    EXPECT_EQ(r["statementsRun"], 1) << script;
    EXPECT_EQ(r["success"], true) << script;
    app->Disconnect(id);
    app->Connect(id);
    Json rows = Call("ExecuteQuery", {id, "", "SELECT count(*) AS n FROM t", 10});
    EXPECT_EQ(rows["rows"][0][0], 1) << script;
  }
}

TEST_F(AppSyncTest, SQLiteRoundTrip) {
  std::string src = Open("sqlite", "src.sqlite");
  std::string dst = Open("sqlite", "dst.sqlite");
  // The source holds a primary key, a UNIQUE column, a cascading foreign key, a default, an index,
  // a view and a trigger. The target has only notes (without seen) and log.
  for (std::string sql : {
           "CREATE TABLE countries (code TEXT PRIMARY KEY, name TEXT UNIQUE)",
           "CREATE TABLE cities (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
           "country TEXT REFERENCES countries(code) ON DELETE CASCADE)",
           "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, seen INTEGER DEFAULT 0)",
           "CREATE INDEX notes_body ON notes (body)",
           "CREATE VIEW city_names AS SELECT name FROM cities",
           "CREATE TABLE log (note INTEGER)",
           "CREATE TRIGGER notes_log AFTER INSERT ON notes BEGIN "
           "INSERT INTO log VALUES (CASE WHEN new.seen > 0 THEN new.id ELSE -new.id END); END",
       }) {
    Json r = Call("ExecuteQuery", {src, "", sql, 10});
    // r.value yields "" when the result has no "error" key.
    ASSERT_EQ(r.value("error", ""), "") << sql;
  }
  for (std::string sql : {"CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)",
                          "CREATE TABLE log (note INTEGER)"}) {
    Call("ExecuteQuery", {dst, "", sql, 10});
  }
  Json opts = Call("GetDefaultStructureOptions", Json::array());
  Json first = Call("CompareStructure", {src, "", dst, "", opts});
  ASSERT_FALSE(first["structureDiffs"].is_null());
  std::string script =
      Call("GenerateStructureSyncScript", {src, "", dst, "", opts}).get<std::string>();
  Json run = Call("ExecuteSyncScript", {dst, "", script, false});
  EXPECT_EQ(run["success"], true) << DumpJson(run);
  Json again = Call("CompareStructure", {src, "", dst, "", opts});
  // After the script has run, a second comparison finds no difference.
  EXPECT_TRUE(again["structureDiffs"].is_null()) << DumpJson(again) << "\n" << script;

  // Both constraints hold on the target, and the trigger runs.
  auto exec = [&](const std::string& sql) {
    Json r = Call("ExecuteQuery", {dst, "", sql, 10});
    return r.value("error", "");
  };
  EXPECT_EQ(exec("INSERT INTO countries VALUES ('fr', 'France')"), "");
  // A repeated key and a repeated UNIQUE name must both fail, which shows the constraints reached
  // the target.
  EXPECT_NE(exec("INSERT INTO countries VALUES ('fr', 'Other')"), "");
  EXPECT_NE(exec("INSERT INTO countries VALUES ('de', 'France')"), "");
  EXPECT_EQ(exec("INSERT INTO notes (id, body, seen) VALUES (5, 'x', 1)"), "");
  Json log = Call("ExecuteQuery", {dst, "", "SELECT note FROM log", 10});
  // seen is 1, so the trigger logs new.id, 5, rather than -5.
  EXPECT_EQ(log["rows"], Json::parse("[[5]]"));
}

// A name that, were it written bare on a comment line, would end the comment
// and drop the table victim_<kind> of the target.
std::string Hostile(const std::string& kind) {
  // For example, Hostile("table") is "table\nDROP TABLE victim_table;\n--".
  return kind + "\nDROP TABLE victim_" + kind + ";\n--";
}

const std::vector<std::string> kHostileKinds = {"table", "column", "index", "view", "trigger"};

// The differences of a comparison as "diffType objectName", sorted.
std::set<std::string> Left(const Json& comparison) {
  std::set<std::string> out;
  for (const auto& d : comparison["structureDiffs"]) {
    out.insert(d["diffType"].get<std::string>() + " " + d["objectName"].get<std::string>());
  }
  return out;
}

// What is left after the script: the victims, which the source lacks.
std::set<std::string> Victims() {
  std::set<std::string> out;
  for (const auto& kind : kHostileKinds) out.insert("extra victim_" + kind);
  return out;
}

// The structure script of names holding line feeds and SQL runs on the target
// only the statements of the differences: every victim table survives, and
// the comparison afterwards finds only the victims the source lacks.
TEST_F(AppSyncTest, HostileNamesRunNothingButTheirStatementsOnSQLite) {
  std::string src = Open("sqlite", "src.sqlite");
  std::string dst = Open("sqlite", "dst.sqlite");
  // Double quotes let SQLite take the line feeds and semicolons as part of the name.
  auto q = [](const std::string& kind) { return "\"" + Hostile(kind) + "\""; };
  for (const std::string& sql : {
           "CREATE TABLE shared (id INTEGER PRIMARY KEY, " + q("column") + " TEXT)",
           "CREATE INDEX " + q("index") + " ON shared (id)",
           "CREATE TABLE " + q("table") + " (id INTEGER PRIMARY KEY)",
           "CREATE VIEW " + q("view") + " AS SELECT id FROM shared",
           "CREATE TRIGGER " + q("trigger") + " AFTER INSERT ON shared BEGIN SELECT 1; END",
       }) {
    Json r = Call("ExecuteQuery", {src, "", sql, 10});
    ASSERT_EQ(r.value("error", ""), "") << sql;
  }
  // The target has shared without the odd column, plus one victim_ table per kind.
  Call("ExecuteQuery", {dst, "", "CREATE TABLE shared (id INTEGER PRIMARY KEY)", 10});
  for (const auto& kind : kHostileKinds) {
    Json r = Call("ExecuteQuery", {dst, "", "CREATE TABLE victim_" + kind + " (a INTEGER)", 10});
    ASSERT_EQ(r.value("error", ""), "");
  }
  Json opts = Call("GetDefaultStructureOptions", Json::array());
  Json first = Call("CompareStructure", {src, "", dst, "", opts});
  std::string script =
      Call("GenerateStructureSyncScript", {src, "", dst, "", opts}).get<std::string>();
  Json run = Call("ExecuteSyncScript", {dst, "", script, false});
  EXPECT_EQ(run["success"], true) << DumpJson(run) << "\n" << script;
  // Every victim table can still be read, so none was dropped.
  for (const auto& kind : kHostileKinds) {
    Json r = Call("ExecuteQuery", {dst, "", "SELECT count(*) FROM victim_" + kind, 10});
    EXPECT_EQ(r.value("error", ""), "") << kind << "\n" << script;
  }
  size_t selected = 0;
  // Each of the five missing objects is ticked by default. The victims are extras, which are not
  // ticked, so they are what the second comparison still lists.
  for (const auto& d : first["structureDiffs"]) selected += d["selected"].get<bool>();
  EXPECT_EQ(selected, 5u) << DumpJson(first);  // the column, index, table, view and trigger
  Json again = Call("CompareStructure", {src, "", dst, "", opts});
  EXPECT_EQ(Left(again), Victims()) << script;
}

// Each table's rows as an ordered aggregate of hex() of every value.
std::string Digest(App& app, const std::string& id, const std::string& table) {
  // The columns are read from the table's structure. ORDER BY takes the primary-key columns, so
  // the table must have at least one.
  auto st = app.GetTableStructure(id, "", table);
  std::string values, order;
  for (const auto& c : *st.columns) {
    // For example, columns id and b give hex("id") || ',' || hex("b"). hex() turns blobs and texts
    // alike into comparable text.
    values += (values.empty() ? "" : " || ',' || ") + std::string("hex(\"") + c.name + "\")";
    if (c.primary_key) order += (order.empty() ? "" : ", ") + std::string("\"") + c.name + "\"";
  }
  Json r = Invoke(app, "ExecuteQuery",
                  {id, "",
                   "SELECT group_concat(r, ';') FROM (SELECT " + values + " AS r FROM \"" + table +
                       "\" ORDER BY " + order + ")",
                   10});
  return DumpJson(r["rows"]);
}

TEST_F(AppSyncTest, DataRoundTripOnSQLite) {
  for (std::string f : {"src.sqlite", "dst.sqlite"}) {
    // Both files start as copies of the same Chinook database, so only the changes below differ.
    std::filesystem::copy_file(OSTREL_CHINOOK_SQLITE, env.root() + "/" + f);
  }
  std::string src = Open("sqlite", "src.sqlite");
  std::string dst = Open("sqlite", "dst.sqlite");
  auto exec = [&](const std::string& id, const std::string& sql) {
    Json r = Call("ExecuteQuery", {id, "", sql, 10});
    ASSERT_EQ(r.value("error", ""), "") << sql;
  };
  for (const auto& id : {src, dst}) {
    exec(id, "CREATE TABLE odd (id INTEGER PRIMARY KEY, b BLOB, p TEXT, at DATETIME)");
  }
  // Row 1 holds a blob with a zero byte, a backslash and fractional seconds. Row 2 is all NULL on
  // the source but has values on the target, so it must be updated.
  exec(src,
       "INSERT INTO odd VALUES (1, x'610062', 'C:\\', '2024-05-06 07:08:09.123456'), "
       "(2, NULL, NULL, NULL)");
  exec(dst, "INSERT INTO odd VALUES (2, x'00', 'x', '2024-01-01')");
  exec(dst, "DELETE FROM InvoiceLine WHERE InvoiceLineId <= 3");
  exec(dst, "INSERT INTO Genre VALUES (100, 'Extra')");
  exec(dst, "UPDATE Artist SET Name = 'Changed' WHERE ArtistId = 3");

  Json opts = Call("GetDefaultDataOptions", Json::array());
  // With deleteExtra, the target's extra Genre row is counted and scripted.
  opts["deleteExtra"] = true;
  Json first = Call("CompareData", {src, "", dst, "", opts});
  std::map<std::string, int64_t> changed;
  for (const auto& t : first["dataSummary"]) {
    EXPECT_EQ(t.value("compareError", ""), "") << DumpJson(t);
    // changed counts inserts plus deletes. The three removed invoice lines are inserts, and Genre
    // 100 is a delete.
    changed[t["tableName"]] = t["toInsert"].get<int64_t>() + t["toDelete"].get<int64_t>();
  }
  EXPECT_EQ(changed["InvoiceLine"], 3);
  EXPECT_EQ(changed["Genre"], 1);
  // Artist 3 still exists on both sides with its key, so its new name is an update and not an
  // insert or delete.
  EXPECT_EQ(changed["Artist"], 0);  // changed outside the key only
  for (const auto& t : first["dataSummary"]) {
    std::string table = t["tableName"];
    std::string script =
        Call("GenerateDataSyncScript", {src, "", dst, "", table, opts}).get<std::string>();
    // Each table's script runs on the target as its own ExecuteSyncScript call.
    Json run = Call("ExecuteSyncScript", {dst, "", script, false});
    EXPECT_EQ(run["success"], true) << DumpJson(run) << "\n" << script;
  }
  for (const auto& t : first["dataSummary"]) {
    std::string table = t["tableName"];
    // Equal digests show that updates were applied too, the Artist name among them.
    EXPECT_EQ(Digest(*app, dst, table), Digest(*app, src, table)) << table;
  }
  Json again = Call("CompareData", {src, "", dst, "", opts});
  EXPECT_EQ(again["rowsToInsert"], 0);
  EXPECT_EQ(again["rowsToDelete"], 0);
}

// The three directions on one pair of files: which side the comparison
// counts for, which side the scripts run on, and what each side holds after.
TEST_F(AppSyncTest, DataDirectionsOnSQLite) {
  struct Case {
    std::string direction;
    // The counts are those of the side being written. The two row lists are what each side holds
    // after the run.
    int64_t to_insert, to_delete;
    std::string source_after, target_after;
  } cases[] = {
      {"source_to_target", 2, 1, R"([[1,"a"],[2,"s"],[3,"c"]])", R"([[1,"a"],[2,"s"],[3,"c"]])"},
      // The source is written: the target's row 4 arrives, 1 and 3 go, 2 is
      // the target's.
      {"target_to_source", 1, 2, R"([[2,"t"],[4,"d"]])", R"([[2,"t"],[4,"d"]])"},
      // Each side gets the rows it lacks; row 2 keeps each side's value and
      // nothing is deleted, though the options ask for updates and deletes.
      {"bidirectional", 2, 1, R"([[1,"a"],[2,"s"],[3,"c"],[4,"d"]])",
       R"([[1,"a"],[2,"t"],[3,"c"],[4,"d"]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    std::string src = Open("sqlite", c.direction + "-src.sqlite");
    std::string dst = Open("sqlite", c.direction + "-dst.sqlite");
    auto exec = [&](const std::string& id, const std::string& sql) {
      Json r = Call("ExecuteQuery", {id, "", sql, 10});
      EXPECT_EQ(r.value("error", ""), "") << sql;
      return r;
    };
    // Source rows: 1 a, 2 s, 3 c. Target rows: 2 t, 4 d.
    for (const auto& id : {src, dst}) exec(id, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    exec(src, "INSERT INTO t VALUES (1, 'a'), (2, 's'), (3, 'c')");
    exec(dst, "INSERT INTO t VALUES (2, 't'), (4, 'd')");
    auto rows = [&](const std::string& id) {
      return DumpJson(exec(id, "SELECT id, v FROM t ORDER BY id")["rows"]);
    };

    Json opts = Call("GetDefaultDataOptions", Json::array());
    opts["direction"] = c.direction;
    opts["deleteExtra"] = true;
    Json result = Call("CompareData", {src, "", dst, "", opts});
    ASSERT_EQ(result["dataSummary"].size(), 1u) << DumpJson(result);
    Json t = result["dataSummary"][0];
    // The row counts stay on their own sides in every direction, even when the comparison runs
    // reversed.
    EXPECT_EQ(t["sourceRows"], 3);
    EXPECT_EQ(t["targetRows"], 2);
    EXPECT_EQ(t["toInsert"], c.to_insert);
    EXPECT_EQ(t["toDelete"], c.to_delete);
    EXPECT_EQ(result["rowsToInsert"], c.to_insert);
    EXPECT_EQ(result["rowsToDelete"], c.to_delete);

    std::string forward =
        Call("GenerateDataSyncScript", {src, "", dst, "", "t", opts}).get<std::string>();
    Json run;
    if (c.direction == "bidirectional") {
      EXPECT_EQ(t["toUpdate"], 0);
      // The other half comes from exchanging the sides. Neither half holds an UPDATE or DELETE,
      // even though deleteExtra is on.
      std::string back =
          Call("GenerateDataSyncScript", {dst, "", src, "", "t", opts}).get<std::string>();
      for (const auto& script : {forward, back}) {
        EXPECT_EQ(script.find("UPDATE"), std::string::npos) << script;
        EXPECT_EQ(script.find("DELETE"), std::string::npos) << script;
      }
      EXPECT_NE(forward.find("(1, 'a')"), std::string::npos) << forward;
      EXPECT_NE(back.find("(4, 'd')"), std::string::npos) << back;
      shell.events();
      // The source gets back and the target gets forward. rowsAffected 3 is the target's two
      // inserts (1 and 3) plus the source's one (4).
      run = Call("ExecuteBidirectionalSync", {src, "", back, dst, "", forward});
      auto progress = Progress();
      ASSERT_FALSE(progress.empty());
      Json last = Json::parse(progress.back());
      // The last event reports every statement processed, and its total equals statementsRun.
      EXPECT_EQ(last["processed"], last["total"]);
      EXPECT_EQ(last["total"], run["statementsRun"]);
      EXPECT_EQ(run["rowsAffected"], 3);
    } else {
      // The script of a reversed sync is the source's: it runs there.
      run = Call("ExecuteSyncScript",
                 {c.direction == "target_to_source" ? src : dst, "", forward, false});
    }
    EXPECT_EQ(run["success"], true) << DumpJson(run) << "\n" << forward;
    EXPECT_EQ(rows(src), c.source_after);
    EXPECT_EQ(rows(dst), c.target_after);
    Json again = Call("CompareData", {src, "", dst, "", opts});
    // Compared again in the same direction, nothing is left to insert or delete.
    EXPECT_EQ(again["rowsToInsert"], 0) << DumpJson(again);
    EXPECT_EQ(again["rowsToDelete"], 0) << DumpJson(again);
  }
}

// "Batch size": rows per INSERT in the data script. The page sends it; it
// takes effect with the data script's batched INSERTs, which this test
// waits for (enable it with them).
TEST_F(AppSyncTest, BatchSizeIsRowsPerInsert) {
  std::string src = Open("sqlite", "batch-src.sqlite");
  std::string dst = Open("sqlite", "batch-dst.sqlite");
  for (const auto& id : {src, dst}) {
    Call("ExecuteQuery", {id, "", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", 10});
  }
  // The recursive query fills the source with 250 rows, ids 1 to 250.
  Call("ExecuteQuery", {src, "",
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 250) INSERT INTO t SELECT i, 'row ' || i FROM n",
                        10});
  // 250 rows in batches of 100 make 3 INSERTs (100, 100 and 50). A batch of 1000 makes one.
  for (auto [batch, inserts] : {std::pair{100, 3}, std::pair{1000, 1}}) {
    SCOPED_TRACE(batch);
    Json opts = Call("GetDefaultDataOptions", Json::array());
    opts["batchSize"] = batch;
    std::string script =
        Call("GenerateDataSyncScript", {src, "", dst, "", "t", opts}).get<std::string>();
    int found = 0;
    for (size_t at = script.find("INSERT INTO"); at != std::string::npos;
         at = script.find("INSERT INTO", at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, inserts) << script.substr(0, 400);
  }
  // A script made with the default options must copy all 250 rows, which the equal digests check.
  std::string script = Call("GenerateDataSyncScript",
                            {src, "", dst, "", "t", Call("GetDefaultDataOptions", Json::array())})
                           .get<std::string>();
  Json run = Call("ExecuteSyncScript", {dst, "", script, false});
  EXPECT_EQ(run["success"], true) << DumpJson(run);
  EXPECT_EQ(Digest(*app, dst, "t"), Digest(*app, src, "t"));
}

// The two scripts of a bidirectional sync: the source is looked up first,
// each script runs on its own side, the target's first, and an error line
// names the side it came from.
TEST_F(AppSyncTest, BidirectionalRunNamesTheSideOfEachError) {
  // off is saved but not connected. It drives both lookup errors, and those failures emit no
  // progress.
  std::string off = Save("sqlite", "off.sqlite");
  std::string src = Open("sqlite", "a.sqlite");
  std::string dst = Open("sqlite", "b.sqlite");
  EXPECT_EQ(ErrorOf([&] {
              Call("ExecuteBidirectionalSync", {off, "", "", dst, "", ""});
            }),
            "source connection not found");
  EXPECT_EQ(ErrorOf([&] {
              Call("ExecuteBidirectionalSync", {src, "", "", off, "", ""});
            }),
            "target connection not found");
  EXPECT_TRUE(Progress().empty());
  Call("ExecuteQuery", {src, "", "CREATE TABLE only_source (a int)", 10});
  // only_source exists on the source only. The target script fails there, while the source script
  // still runs.
  Json r = Call("ExecuteBidirectionalSync", {src, "", "INSERT INTO only_source VALUES (1);", dst,
                                             "", "INSERT INTO only_source VALUES (2);"});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["statementsRun"], 1);
  ASSERT_EQ(r["errors"].size(), 1u) << DumpJson(r);
  // The error carries the side's label, "Target: ", before the usual message.
  EXPECT_EQ(r["errors"][0].get<std::string>().rfind(
                "Target: Error executing: INSERT INTO only_source VALUES (2) - ", 0),
            0u)
      << DumpJson(r);
  // The combined script heads each part with its side, the target's part first.
  EXPECT_EQ(r["script"],
            "-- Target\nINSERT INTO only_source VALUES (2);\n"
            "-- Source\nINSERT INTO only_source VALUES (1);\n");
  Json rows = Call("ExecuteQuery", {src, "", "SELECT a FROM only_source", 10});
  // Row 1 is present, so the source's script ran even after the target's had failed.
  EXPECT_EQ(DumpJson(rows["rows"]), "[[1]]");
}

// "Drop and recreate": the script drops each table, view and trigger it
// creates, so that it still runs when the target gained them after the
// comparison; without it the CREATEs fail there.
TEST_F(AppSyncTest, DropBeforeCreateOnSQLite) {
  std::string src = Open("sqlite", "drop-src.sqlite");
  for (std::string sql : {"CREATE TABLE base (id INTEGER PRIMARY KEY, n INTEGER)",
                          "CREATE TABLE extra (id INTEGER PRIMARY KEY, v TEXT)",
                          "CREATE VIEW vw AS SELECT id FROM base",
                          "CREATE TRIGGER tr AFTER INSERT ON base BEGIN "
                          "UPDATE base SET n = 1 WHERE id = new.id; END"}) {
    Json r = Call("ExecuteQuery", {src, "", sql, 10});
    ASSERT_EQ(r.value("error", ""), "") << sql;
  }
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    std::string dst = Open("sqlite", std::string("drop-dst-") + (drop ? "1" : "0") + ".sqlite");
    Call("ExecuteQuery", {dst, "", "CREATE TABLE base (id INTEGER PRIMARY KEY, n INTEGER)", 10});
    Json opts = Call("GetDefaultStructureOptions", Json::array());
    opts["dropBeforeCreate"] = drop;
    std::string script =
        Call("GenerateStructureSyncScript", {src, "", dst, "", opts}).get<std::string>();
    // Each "dropped" text ends in the next CREATE. Finding it shows the DROP comes directly before
    // its CREATE.
    for (const auto& [dropped, created] :
         {std::pair{"DROP TABLE IF EXISTS \"extra\";\nCREATE TABLE", "CREATE TABLE \"extra\""},
          std::pair{"DROP VIEW IF EXISTS \"vw\";\nCREATE VIEW", "CREATE VIEW vw"},
          std::pair{"DROP TRIGGER IF EXISTS \"tr\";\nCREATE TRIGGER", "CREATE TRIGGER tr"}}) {
      EXPECT_NE(script.find(created), std::string::npos) << script;
      EXPECT_EQ(script.find(dropped) != std::string::npos, drop) << script;
    }
    // The target changes between the comparison and the run.
    for (std::string sql : {"CREATE TABLE extra (old INTEGER)", "CREATE VIEW vw AS SELECT 1 AS x",
                            "CREATE TRIGGER tr AFTER INSERT ON base BEGIN SELECT 1; END"}) {
      Json r = Call("ExecuteQuery", {dst, "", sql, 10});
      ASSERT_EQ(r.value("error", ""), "") << sql;
    }
    Json run = Call("ExecuteSyncScript", {dst, "", script, false});
    // Without the drops, the CREATEs meet the objects the target gained and the run fails; with
    // them it succeeds.
    EXPECT_EQ(run["success"], drop) << DumpJson(run) << "\n" << script;
    Json again = Call("CompareStructure", {src, "", dst, "", opts});
    EXPECT_EQ(again["structureDiffs"].is_null(), drop) << DumpJson(again);
  }
}

}  // namespace
}  // namespace ostrel::app

namespace ostrel::app {
namespace {

using testing::Env;
using testing::HostPort;

std::string Name(const std::string& suffix) {
  // The process id keeps database names apart between test processes running at the same time on
  // one server.
  return "ostrel" + std::to_string(::getpid()) + "_sync_" + suffix;
}

// The test MariaDB server's login.
driver::ConnectionConfig MariaDBLogin() {
  driver::ConnectionConfig c;
  c.name = "maria";
  c.type = "mariadb";
  // HostPort splits the OSTREL_TEST_MYSQL value into host and port.
  std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
  c.username = Env("OSTREL_TEST_MYSQL_USER");
  c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
  return c;
}

// The source has what the target lacks: a table, columns (one generated),
// a wider key, an index, a foreign key, a trigger with two statements and a
// view over both tables.
TEST(AppSyncMariaDB, RoundTrip) {
  TempEnv env;
  const std::string src = Name("src"), dst = Name("dst");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  // Runs sql on the admin connection in database db, expects no error, and returns the result for
  // reading rows.
  auto run = [&](const std::string& db, const std::string& sql) {
    driver::ExecOptions o;
    o.database = db;
    auto r = admin->Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  };
  for (const auto& db : {src, dst}) {
    run("", "DROP DATABASE IF EXISTS `" + db + "`");
    run("", "CREATE DATABASE `" + db + "`");
    run(db, "CREATE TABLE counters (n int NOT NULL)");
    run(db, "INSERT INTO counters VALUES (0)");
    run(db, "CREATE TABLE audit (id int AUTO_INCREMENT PRIMARY KEY, note varchar(50))");
  }
  // On the source, orders has a generated column, an extra index, a foreign key and a wider bigint
  // key. The target's orders has only an int id.
  run(src, "CREATE TABLE customers (id int AUTO_INCREMENT PRIMARY KEY, name varchar(50) NOT NULL)");
  run(src,
      "CREATE TABLE orders (id bigint AUTO_INCREMENT PRIMARY KEY, customer_id int NOT NULL, "
      "qty int NOT NULL DEFAULT 1, price int NOT NULL DEFAULT 0, "
      "total int GENERATED ALWAYS AS (qty * price) STORED, KEY orders_customer (customer_id), "
      "CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) REFERENCES customers (id) "
      "ON DELETE CASCADE)");
  run(src,
      "CREATE TRIGGER orders_count AFTER INSERT ON orders FOR EACH ROW BEGIN "
      "UPDATE counters SET n = n + 1; INSERT INTO audit (note) VALUES (CONCAT('order ', NEW.id)); "
      "END");
  run(src,
      "CREATE VIEW order_names AS SELECT o.id, c.name FROM orders o JOIN customers c "
      "ON c.id = o.customer_id");
  run(dst, "CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY)");

  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string id = app->SaveConnection(c);
  app->Connect(id);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  Json opts = call("GetDefaultStructureOptions", Json::array());
  Json first = call("CompareStructure", {id, src, id, dst, opts});
  ASSERT_FALSE(first["structureDiffs"].is_null());
  std::string script =
      call("GenerateStructureSyncScript", {id, src, id, dst, opts}).get<std::string>();
  Json result = call("ExecuteSyncScript", {id, dst, script, false});
  EXPECT_EQ(result["success"], true) << DumpJson(result) << "\n" << script;
  Json again = call("CompareStructure", {id, src, id, dst, opts});
  EXPECT_TRUE(again["structureDiffs"].is_null()) << DumpJson(again);

  auto value = [&](const std::string& sql) {
    auto r = run(dst, sql);
    // Returns the first row as JSON, or "none" if there are no rows.
    return r.rows && !r.rows->empty() ? DumpJson(Json((*r.rows)[0])) : std::string("none");
  };
  // counters is still 0, so running the script fired no trigger.
  EXPECT_EQ(value("SELECT n FROM counters"), "[0]");
  run(dst, "INSERT INTO customers (name) VALUES ('Ann')");
  run(dst, "INSERT INTO orders (customer_id, qty, price) VALUES (1, 2, 3)");
  // total is generated as qty * price, 2 * 3 = 6. The trigger then counts the order and writes the
  // audit note.
  EXPECT_EQ(value("SELECT id, total FROM orders"), "[1,6]");
  EXPECT_EQ(value("SELECT n FROM counters"), "[1]");
  EXPECT_EQ(value("SELECT note FROM audit"), "[\"order 1\"]");
  EXPECT_EQ(value("SELECT name FROM order_names"), "[\"Ann\"]");
  app->Shutdown();
  for (const auto& db : {src, dst}) run("", "DROP DATABASE IF EXISTS `" + db + "`");
  admin->Disconnect();
}

// The same on MariaDB, where each DROP would commit on its own: only the
// statements of the differences run, and every victim survives.
TEST(AppSyncMariaDB, HostileNamesRunNothingButTheirStatements) {
  TempEnv env;
  const std::string src = Name("hsrc"), dst = Name("hdst");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  auto run = [&](const std::string& db, const std::string& sql) {
    driver::ExecOptions o;
    o.database = db;
    auto r = admin->Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  };
  // Backticks let MariaDB take the line feeds as part of each name.
  auto q = [](const std::string& kind) { return "`" + Hostile(kind) + "`"; };
  for (const auto& db : {src, dst}) {
    run("", "DROP DATABASE IF EXISTS `" + db + "`");
    run("", "CREATE DATABASE `" + db + "`");
    run(db, "CREATE TABLE shared (id int PRIMARY KEY)");
  }
  run(src,
      "ALTER TABLE shared ADD COLUMN " + q("column") + " int, ADD INDEX " + q("index") + " (id)");
  run(src, "CREATE TABLE " + q("table") + " (id int PRIMARY KEY)");
  run(src, "CREATE VIEW " + q("view") + " AS SELECT id FROM shared");
  run(src, "CREATE TRIGGER " + q("trigger") + " AFTER INSERT ON shared FOR EACH ROW SET @n = 1");
  for (const auto& kind : kHostileKinds) run(dst, "CREATE TABLE victim_" + kind + " (a int)");

  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string id = app->SaveConnection(c);
  app->Connect(id);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  Json opts = call("GetDefaultStructureOptions", Json::array());
  std::string script =
      call("GenerateStructureSyncScript", {id, src, id, dst, opts}).get<std::string>();
  Json result = call("ExecuteSyncScript", {id, dst, script, false});
  EXPECT_EQ(result["success"], true) << DumpJson(result) << "\n" << script;
  // USE and the five differences' statements.
  EXPECT_EQ(result["statementsRun"], 6) << script;
  for (const auto& kind : kHostileKinds) {
    auto r =
        admin->Execute(Context::Background(), "SELECT COUNT(*) FROM `" + dst + "`.victim_" + kind);
    EXPECT_EQ(r.error, "") << kind << "\n" << script;
  }
  Json again = call("CompareStructure", {id, src, id, dst, opts});
  EXPECT_EQ(Left(again), Victims()) << script;
  app->Shutdown();
  for (const auto& db : {src, dst}) run("", "DROP DATABASE IF EXISTS `" + db + "`");
  admin->Disconnect();
}

// A MariaDB structure synced to PostgreSQL: the missing table is created
// and the missing column added, in PostgreSQL's statements and types.
TEST(AppSyncMariaDB, ToPostgreSQL) {
  TempEnv env;
  bool skip = false;
  // GetServer returns null when no PostgreSQL server is available, and the test then ends without
  // checks.
  auto pg = driver::postgres::testing::GetServer(skip);
  if (!pg) return;
  const std::string src = Name("topg"), dst = Name("pg");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  for (std::string sql :
       {"DROP DATABASE IF EXISTS `" + src + "`", "CREATE DATABASE `" + src + "`",
        "CREATE TABLE `" + src +
            "`.items (id int AUTO_INCREMENT PRIMARY KEY, label varchar(20) NOT NULL)",
        "CREATE TABLE `" + src + "`.t (id int PRIMARY KEY, c int)"}) {
    EXPECT_EQ(admin->Execute(Context::Background(), sql).error, "") << sql;
  }
  {
    auto conn = driver::postgres::testing::Open(*pg, "postgres");
    driver::postgres::testing::Run(conn.get(), "DROP DATABASE IF EXISTS " + dst);
    driver::postgres::testing::Run(conn.get(), "CREATE DATABASE " + dst);
  }
  {
    auto conn = driver::postgres::testing::Open(*pg, dst);
    driver::postgres::testing::Run(conn.get(), "CREATE TABLE t (id int PRIMARY KEY)");
  }

  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string from = app->SaveConnection(c);
  app->Connect(from);
  auto pc = driver::postgres::testing::Config(*pg, dst);
  pc.name = "pg";
  std::string to = app->SaveConnection(pc);
  app->Connect(to);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  Json opts = call("GetDefaultStructureOptions", Json::array());
  std::string script =
      call("GenerateStructureSyncScript", {from, src, to, dst, opts}).get<std::string>();
  // A PostgreSQL target gets no USE statement.
  EXPECT_EQ(script.find("USE "), std::string::npos) << script;
  Json result = call("ExecuteSyncScript", {to, dst, script, false});
  EXPECT_EQ(result["success"], true) << DumpJson(result) << "\n" << script;
  // The two statements are the CREATE of items and the added column c.
  EXPECT_EQ(result["statementsRun"], 2);
  Json again = call("CompareStructure", {from, src, to, dst, opts});
  for (const auto& d : again["structureDiffs"]) {
    // Only the items table is checked. Differences of other kinds may remain between the two
    // dialects.
    EXPECT_FALSE(d["objectType"] == "table" && d["objectName"] == "items") << DumpJson(d);
  }
  // The data comparison reads each side in its own dialect: a PostgreSQL
  // source against a MariaDB target counts and compares every table.
  Json data =
      call("CompareData", {to, dst, from, src, call("GetDefaultDataOptions", Json::array())});
  ASSERT_FALSE(data["dataSummary"].is_null()) << DumpJson(data);
  for (const auto& t : data["dataSummary"]) {
    EXPECT_FALSE(t.contains("compareError")) << DumpJson(t);
  }
  app->Shutdown();
  admin->Execute(Context::Background(), "DROP DATABASE IF EXISTS `" + src + "`");
  admin->Disconnect();
  auto conn = driver::postgres::testing::Open(*pg, "postgres");
  // WITH (FORCE) has PostgreSQL end the sessions still open on the database, so the drop does not
  // wait on them.
  driver::postgres::testing::Run(conn.get(), "DROP DATABASE IF EXISTS " + dst + " WITH (FORCE)");
}

// "Drop and recreate" on MariaDB: the table, view and trigger the target
// gained after the comparison are dropped and created as the source has
// them.
TEST(AppSyncMariaDB, DropBeforeCreate) {
  TempEnv env;
  const std::string src = Name("rsrc"), dst = Name("rdst");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  auto run = [&](const std::string& db, const std::string& sql) {
    driver::ExecOptions o;
    o.database = db;
    auto r = admin->Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  };
  for (const auto& db : {src, dst}) {
    run("", "DROP DATABASE IF EXISTS `" + db + "`");
    run("", "CREATE DATABASE `" + db + "`");
    run(db, "CREATE TABLE base (id int PRIMARY KEY, n int)");
  }
  run(src, "CREATE TABLE extra (id int PRIMARY KEY, v varchar(10))");
  run(src, "CREATE VIEW vw AS SELECT id FROM base");
  run(src, "CREATE TRIGGER tr BEFORE INSERT ON base FOR EACH ROW SET NEW.n = 7");

  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string id = app->SaveConnection(c);
  app->Connect(id);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  Json opts = call("GetDefaultStructureOptions", Json::array());
  // The script is made before the target gains the clashing objects below.
  opts["dropBeforeCreate"] = true;
  std::string script =
      call("GenerateStructureSyncScript", {id, src, id, dst, opts}).get<std::string>();
  run(dst, "CREATE TABLE extra (old int)");
  run(dst, "CREATE VIEW vw AS SELECT 1 AS gone");
  run(dst, "CREATE TRIGGER tr BEFORE INSERT ON base FOR EACH ROW SET NEW.n = 1");
  Json result = call("ExecuteSyncScript", {id, dst, script, false});
  EXPECT_EQ(result["success"], true) << DumpJson(result) << "\n" << script;
  Json again = call("CompareStructure", {id, src, id, dst, opts});
  EXPECT_TRUE(again["structureDiffs"].is_null()) << DumpJson(again) << "\n" << script;
  run(dst, "INSERT INTO base (id) VALUES (1)");
  auto r = run(dst, "SELECT n FROM base");
  // n is 7: the source's trigger replaced the target's, which set 1.
  EXPECT_EQ(DumpJson(Json(*r.rows)), "[[7]]");
  app->Shutdown();
  for (const auto& db : {src, dst}) run("", "DROP DATABASE IF EXISTS `" + db + "`");
  admin->Disconnect();
}

// A bidirectional sync between two servers: the runner holds both drivers,
// each script is in its side's dialect and runs there; a reversed sync's
// script runs on the source.
TEST(AppSyncMariaDB, BidirectionalWithPostgreSQL) {
  TempEnv env;
  bool skip = false;
  auto pg = driver::postgres::testing::GetServer(skip);
  if (!pg) return;
  const std::string src = Name("bisrc"), dst = Name("bipg");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  // The quote in 'it''s' and the backslash below test escaping in each dialect's script.
  for (std::string sql :
       {"DROP DATABASE IF EXISTS `" + src + "`", "CREATE DATABASE `" + src + "`",
        "CREATE TABLE `" + src + "`.items (id int PRIMARY KEY, label varchar(20))",
        "INSERT INTO `" + src + "`.items VALUES (1, 'it''s'), (2, 'maria')"}) {
    EXPECT_EQ(admin->Execute(Context::Background(), sql).error, "") << sql;
  }
  {
    auto conn = driver::postgres::testing::Open(*pg, "postgres");
    driver::postgres::testing::Run(conn.get(), "DROP DATABASE IF EXISTS " + dst);
    driver::postgres::testing::Run(conn.get(), "CREATE DATABASE " + dst);
  }
  {
    auto conn = driver::postgres::testing::Open(*pg, dst);
    driver::postgres::testing::Run(conn.get(),
                                   "CREATE TABLE items (id int PRIMARY KEY, label varchar(20))");
    driver::postgres::testing::Run(conn.get(),
                                   "INSERT INTO items VALUES (2, 'pg'), (3, 'back\\slash')");
  }
  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string from = app->SaveConnection(c);
  app->Connect(from);
  auto pc = driver::postgres::testing::Config(*pg, dst);
  pc.name = "pg";
  std::string to = app->SaveConnection(pc);
  app->Connect(to);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  auto rows = [&](const std::string& id, const std::string& db) {
    Json r = call("ExecuteQuery", {id, db, "SELECT id, label FROM items ORDER BY id", 10});
    return DumpJson(r["rows"]);
  };
  Json opts = call("GetDefaultDataOptions", Json::array());
  opts["direction"] = "bidirectional";
  opts["deleteExtra"] = true;
  Json first = call("CompareData", {from, src, to, dst, opts});
  ASSERT_EQ(first["dataSummary"].size(), 1u) << DumpJson(first);
  // For the MariaDB side: row 1 is missing from PostgreSQL (an insert), row 3 is extra there (a
  // delete), and row 2 differs but is not counted.
  EXPECT_EQ(first["rowsToInsert"], 1);
  EXPECT_EQ(first["rowsToDelete"], 1);
  EXPECT_EQ(first["rowsToUpdate"], 0);
  std::string into_pg =
      call("GenerateDataSyncScript", {from, src, to, dst, "items", opts}).get<std::string>();
  std::string into_maria =
      call("GenerateDataSyncScript", {to, dst, from, src, "items", opts}).get<std::string>();
  // Each half uses its own side's dialect: the MariaDB script selects the database with USE, the
  // PostgreSQL one does not.
  EXPECT_NE(into_maria.find("USE `" + src + "`"), std::string::npos) << into_maria;
  EXPECT_EQ(into_pg.find("USE "), std::string::npos) << into_pg;
  Json run = call("ExecuteBidirectionalSync", {from, src, into_maria, to, dst, into_pg});
  EXPECT_EQ(run["success"], true) << DumpJson(run) << "\n" << into_pg << "\n" << into_maria;
  // Each side gains the row it lacked, and row 2 keeps each side's own value.
  EXPECT_EQ(rows(from, src), R"([[1,"it's"],[2,"maria"],[3,"back\\slash"]])");
  EXPECT_EQ(rows(to, dst), R"([[1,"it's"],[2,"pg"],[3,"back\\slash"]])");

  // Target to source: the source takes the target's row 2.
  opts["direction"] = "target_to_source";
  Json back = call("CompareData", {from, src, to, dst, opts});
  // The source now holds 3 rows, and its count stays on the source side although the comparison
  // runs reversed.
  EXPECT_EQ(back["dataSummary"][0]["sourceRows"], 3);
  std::string script =
      call("GenerateDataSyncScript", {from, src, to, dst, "items", opts}).get<std::string>();
  // The reversed script writes the source, so it runs on the MariaDB connection. Row 2 there
  // becomes "pg".
  Json applied = call("ExecuteSyncScript", {from, src, script, false});
  EXPECT_EQ(applied["success"], true) << DumpJson(applied) << "\n" << script;
  EXPECT_EQ(rows(from, src), R"([[1,"it's"],[2,"pg"],[3,"back\\slash"]])");
  EXPECT_EQ(rows(to, dst), R"([[1,"it's"],[2,"pg"],[3,"back\\slash"]])");

  app->Shutdown();
  admin->Execute(Context::Background(), "DROP DATABASE IF EXISTS `" + src + "`");
  admin->Disconnect();
  auto conn = driver::postgres::testing::Open(*pg, "postgres");
  driver::postgres::testing::Run(conn.get(), "DROP DATABASE IF EXISTS " + dst + " WITH (FORCE)");
}

// Rows of every kind of value and key, and Chinook, made equal on the target.
TEST(AppSyncMariaDB, DataRoundTrip) {
  TempEnv env;
  const std::string src = Name("dsrc"), dst = Name("ddst");
  const driver::ConnectionConfig c = MariaDBLogin();
  auto admin = driver::mysql::New();
  admin->Connect(Context::Background(), c);
  auto run = [&](const std::string& db, const std::string& sql) {
    driver::ExecOptions o;
    o.database = db;
    auto r = admin->Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  };
  for (const auto& db : {src, dst}) {
    // The dump's `Chinook` name is replaced with each test database, and the dump is piped into
    // the MariaDB client. Any output counts as a failure.
    std::string out =
        testing::Capture("sed 's/`Chinook`/`" + db + "`/g' " + std::string(OSTREL_CHINOOK_MYSQL) +
                         " | " + testing::MariadbClient() + " 2>&1");
    ASSERT_EQ(out, "") << db;
    run(db,
        "CREATE TABLE kinds (id bigint PRIMARY KEY, dt datetime(6), ts timestamp(3) NULL, "
        "tm time(6), bl blob, vb varbinary(16), bt bit(8), dc decimal(20,6), tx text)");
    run(db, "CREATE TABLE codes (code varchar(10) PRIMARY KEY, v int)");
  }
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The other values cover
  // fractional times, a negative time, empty and zero-byte blobs, bits, a wide decimal, and a
  // quote and backslash in text.
  run(src,
      "INSERT INTO kinds VALUES (9007199254740993, '2024-01-02 03:04:05.123456', "
      "'2024-01-02 03:04:05.123', '12:34:56.789012', x'00FF0A275C', x'0102', b'10100101', "
      "12345678901234.123456, 'it''s a \\\\ back\\nslash'), "
      "(1, NULL, NULL, NULL, NULL, NULL, NULL, 1.5, NULL), "
      "(2, '2020-02-29 00:00:00.5', '2020-02-29 00:00:00', '-01:00:00', x'', x'', b'0', 0, '')");
  run(dst,
      "INSERT INTO kinds VALUES (1, NULL, NULL, NULL, x'01', NULL, NULL, 1.25, 'old'), "
      "(5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'gone')");
  // '7', '07' and '007' are distinct text keys. '07' differs in v (an update), and '007' is extra
  // on the target (a delete).
  run(src, "INSERT INTO codes VALUES ('7', 1), ('07', 2)");
  run(dst, "INSERT INTO codes VALUES ('007', 0), ('7', 1), ('07', 3)");
  run(dst, "DELETE FROM InvoiceLine WHERE InvoiceLineId <= 3");
  run(dst, "INSERT INTO Genre VALUES (100, 'Extra')");
  run(dst, "UPDATE Artist SET Name = 'Changed' WHERE ArtistId = 3");

  auto checksums = [&](const std::string& db) {
    std::map<std::string, std::string> out;
    auto tables = admin->Tables(Context::Background(), db);
    for (const auto& t : tables) {
      auto r = run(db, "CHECKSUM TABLE `" + db + "`.`" + t.name + "`");
      // CHECKSUM TABLE returns the table name and then the checksum, so column 1 is the checksum.
      out[t.name] = DumpJson(Json((*r.rows)[0][1]));
    }
    return out;
  };
  auto before = checksums(src);

  auto app = App::NewApp({"v1.0.0", "stable"});
  RecordingShell shell;
  app->Startup(&shell);
  std::string id = app->SaveConnection(c);
  app->Connect(id);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  Json opts = call("GetDefaultDataOptions", Json::array());
  opts["deleteExtra"] = true;
  Json first = call("CompareData", {id, src, id, dst, opts});
  ASSERT_FALSE(first["dataSummary"].is_null());
  for (const auto& t : first["dataSummary"]) {
    EXPECT_EQ(t.value("compareError", ""), "") << DumpJson(t);
    std::string table = t["tableName"];
    std::string script =
        call("GenerateDataSyncScript", {id, src, id, dst, table, opts}).get<std::string>();
    Json result = call("ExecuteSyncScript", {id, dst, script, false});
    EXPECT_EQ(result["success"], true) << DumpJson(result) << "\n" << script;
  }
  // Every target table matches the source's checksums taken before the sync, and the source itself
  // is unchanged.
  EXPECT_EQ(checksums(dst), before);
  EXPECT_EQ(checksums(src), before);
  Json again = call("CompareData", {id, src, id, dst, opts});
  EXPECT_EQ(again["rowsToInsert"], 0) << DumpJson(again);
  EXPECT_EQ(again["rowsToDelete"], 0) << DumpJson(again);
  auto codes = run(dst, "SELECT code, v FROM codes ORDER BY BINARY code");
  // ORDER BY BINARY sorts by bytes, so the expected order is fixed: '07' before '7'.
  EXPECT_EQ(DumpJson(Json(*codes.rows)), R"([["07",2],["7",1]])");
  app->Shutdown();
  for (const auto& db : {src, dst}) run("", "DROP DATABASE IF EXISTS `" + db + "`");
  admin->Disconnect();
}

}  // namespace
}  // namespace ostrel::app
