// The SQL-file import's bound operations, called through the bound-operation
// table as the dialog calls them, on fake drivers that record what they
// receive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "support/dialog_shell.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using ostrel::testing::DialogShell;
using ostrel::testing::ErrorOf;
using ostrel::testing::FakeDriver;
using ostrel::testing::PinningFakeDriver;
using ostrel::testing::TempEnv;

// Fixture whose registry builds a fresh fake driver for every driver type. The factory reads
// pinning and script when it runs, so a test sets them before Open, and made then holds the driver
// that test talks to.
class AppImportTest : public ::testing::Test {
 protected:
  // The version pair is only what App::NewApp takes here; no test below reads it back.
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"});
    // Every type gets the same factory, so one fixture serves the MySQL, PostgreSQL, SQLite,
    // Oracle, SQL Server, MongoDB and Redis cases alike.
    for (const auto& type : driver::AllTypes()) {
      app->registry().Register(type, [this, type]() -> std::shared_ptr<driver::Driver> {
        // A pinning driver records Pin, Discard and Release calls with session numbers; the plain
        // one runs everything on session 0.
        std::shared_ptr<FakeDriver> d = pinning ? std::make_shared<PinningFakeDriver>(type)
                                                : std::make_shared<FakeDriver>(type);
        // The script fills canned results and hooks before the App sees the driver.
        if (script) script(*d);
        made = d;
        return d;
      });
    }
    // The App keeps a pointer to shell for its file dialogs, so shell must outlive app.
    app->Startup(&shell);
  }
  void TearDown() override { app->Shutdown(); }

  // Binds by operation name, as the dialog does, so argument order and JSON shape are tested along
  // with the logic.
  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }
  // Saves a connection named and typed after the driver type, then connects, which leaves made
  // pointing at that connection's driver.
  std::string Open(const std::string& type) {
    driver::ConnectionConfig c;
    c.name = type;
    c.type = type;
    std::string id = app->SaveConnection(c);
    app->Connect(id);
    return id;
  }
  // Writes the exact bytes in binary mode, so BOMs and non-UTF-8 bytes reach the parser unchanged;
  // the returned path is what a test sets as shell.answer.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = env.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Members are destroyed in reverse order, so app shuts down before shell and env go.
  TempEnv env;
  DialogShell shell;
  std::unique_ptr<App> app;
  bool pinning = false;
  std::function<void(FakeDriver&)> script;
  // Only the latest driver is kept; a test that opens several connections inspects the last one.
  std::shared_ptr<FakeDriver> made;
};

// Each case gives the text the driver must receive, the database field of that Execute call, and
// the newDatabase the step reports.
TEST_F(AppImportTest, StatementsAreSentAsTheServerNeedsThem) {
  struct Case {
    std::string type, database, statement, sent, sent_database, new_database;
  };
  // MySQL and MariaDB get a USE prefix with backticks doubled ("a`b" becomes `a``b`). A USE
  // statement is sent as written and reports its database. An empty database adds nothing.
  // PostgreSQL, SQLite, Oracle and SQL Server carry the database on the call instead. MongoDB and
  // Redis get neither.
  const std::vector<Case> cases = {
      {"mysql", "shop", "INSERT INTO t VALUES (1)", "USE `shop`; INSERT INTO t VALUES (1)", "", ""},
      {"mariadb", "a`b", "INSERT INTO t VALUES (1)", "USE `a``b`; INSERT INTO t VALUES (1)", "",
       ""},
      {"mysql", "shop", "  use  `Sales` ; ", "  use  `Sales` ; ", "", "Sales"},
      {"mysql", "shop", "USE", "USE", "", ""},
      {"mysql", "shop", "create database x", "create database x", "", ""},
      {"mysql", "shop", "SHOW TABLES", "SHOW TABLES", "", ""},
      {"mysql", "", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)", "", ""},
      {"postgresql", "shop", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)", "shop", ""},
      {"sqlite", "main", "DELETE FROM t", "DELETE FROM t", "main", ""},
      {"oracle", "HR", "DELETE FROM t", "DELETE FROM t", "HR", ""},
      {"mssql", "shop", "DELETE FROM t", "DELETE FROM t", "shop", ""},
      {"mongodb", "shop", "db.t.find()", "db.t.find()", "", ""},
      {"redis", "0", "SET a 1", "SET a 1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + ": " + c.statement);
    std::string id = Open(c.type);
    Json step = Call("ExecuteSQLStatement", Json::array({id, c.database, c.statement}));
    EXPECT_EQ(step["ok"], true) << step;
    EXPECT_EQ(step.value("newDatabase", ""), c.new_database);
    auto calls = made->calls();
    // Asserted, not expected, because calls.back() below would be undefined on an empty list.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, "Execute");
    EXPECT_EQ(calls.back().args, std::vector<std::string>{c.sent});
    EXPECT_EQ(calls.back().database, c.sent_database);
  }
  // A database name that no quoting holds is refused, and nothing is sent.
  std::string id = Open("mysql");
  // The call count is taken first, so any call the refused statement made would show as growth.
  const size_t calls = made->calls().size();
  // The length argument keeps the embedded NUL; a plain literal would end at it and give "a".
  Json step = Call("ExecuteSQLStatement", Json::array({id, std::string("a\0b", 3), "SELECT 1"}));
  EXPECT_EQ(step["ok"], false);
  EXPECT_EQ(step["error"], driver::kNulInName);
  EXPECT_EQ(made->calls().size(), calls);
}

// Canned results are keyed by exact statement text; the hook sleeps 50 ms on the slow statement,
// so its measured duration must reach at least 50.
TEST_F(AppImportTest, StepResults) {
  script = [](FakeDriver& d) {
    d.results["INSERT INTO t VALUES (1)"].rows_affected = 1;
    d.results["INSERT INTO t VALUES (2)"].error = "Duplicate entry '2' for key 'PRIMARY'";
    d.on_call = [](const FakeDriver::Call& call) {
      if (call.op == "Execute" && call.args == std::vector<std::string>{"SELECT SLEEP(0.05)"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    };
  };
  std::string id = Open("sqlite");
  Json ok = Call("ExecuteSQLStatement", Json::array({id, "", "INSERT INTO t VALUES (1)"}));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["rowsAffected"], 1);
  EXPECT_FALSE(ok.contains("error"));
  Json refused = Call("ExecuteSQLStatement", Json::array({id, "", "INSERT INTO t VALUES (2)"}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Duplicate entry '2' for key 'PRIMARY'");
  // A refused step still reports a zero row count rather than leaving the field out.
  EXPECT_EQ(refused["rowsAffected"], 0);
  Json slow = Call("ExecuteSQLStatement", Json::array({id, "", "SELECT SLEEP(0.05)"}));
  EXPECT_GE(slow["durationMs"].get<int64_t>(), 50);
  // An unknown connection id gives the full step shape with ok false and zeroed numbers, compared
  // as exact text, so key order matters too.
  EXPECT_EQ(DumpJson(Call("ExecuteSQLStatement", Json::array({"nope", "", "SELECT 1"}))),
            R"({"ok":false,"error":"not connected","rowsAffected":0,"durationMs":0})");
}

// A run id pins one session on the first statement and reuses it for every later one. A statement
// without a run id runs on session 0.
TEST_F(AppImportTest, ARunSharesOnePinnedSessionUntilItEnds) {
  pinning = true;
  std::string id = Open("mysql");
  for (auto statement : {"SET FOREIGN_KEY_CHECKS=0", "INSERT INTO t VALUES (1)"}) {
    EXPECT_EQ(Call("ExecuteSQLStatement", Json::array({id, "shop", statement, "run-1"}))["ok"],
              true);
  }
  // Without a run id, a statement pins nothing.
  Call("ExecuteSQLStatement", Json::array({id, "shop", "SELECT 1"}));
  Call("EndSQLImport", Json::array({"run-1"}));
  // Ending an unknown run adds no driver calls, which the exact list below checks.
  Call("EndSQLImport", Json::array({"unknown"}));
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& call : made->calls()) {
    // Connect calls are dropped so the list holds only the import's own traffic.
    if (call.op != "Connect") seen.push_back({call.op, call.session});
  }
  // Ending the run discards the pinned session and then releases it, in that order.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"Pin", 1},
                                                            {"Execute", 1},
                                                            {"Execute", 1},
                                                            {"Execute", 0},
                                                            {"Discard", 1},
                                                            {"Release", 1}}));
}

// PostgreSQL pins per run and database: "a" gets session 1, "b" session 2, and the second "a"
// statement reuses session 1, so only two pins appear.
TEST_F(AppImportTest, PostgresRunsPinOneSessionPerDatabase) {
  pinning = true;
  std::string id = Open("postgresql");
  for (auto db : {"a", "b", "a"}) {
    Call("ExecuteSQLStatement", Json::array({id, db, "INSERT INTO t VALUES (1)", "r"}));
  }
  std::vector<std::pair<std::string, std::string>> pins;
  for (const auto& call : made->calls()) {
    if (call.op == "Pin") pins.push_back({call.database, std::to_string(call.session)});
  }
  EXPECT_EQ(pins, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  // Disconnecting ends the run: both sessions are discarded.
  app->Disconnect(id);
  int discarded = 0;
  for (const auto& call : made->calls()) discarded += call.op == "Discard";
  EXPECT_EQ(discarded, 2);
  // After Disconnect the run is gone with the connection, and its id no longer finds one.
  EXPECT_EQ(Call("ExecuteSQLStatement", Json::array({id, "a", "SELECT 1", "r"}))["error"],
            "not connected");
}

// The BOM and the leading comment line are not part of any statement. The semicolon inside the
// escaped string does not split it. The two-line statement previews with its whitespace collapsed
// to "SELECT 2".
TEST_F(AppImportTest, ParseSQLFileSpoolsTheStatementsAndAnswersWithPreviews) {
  std::string id = Open("mysql");
  shell.answer = File("dump.sql", "\xEF\xBB\xBF-- head\nSELECT 'it\\'s;';\nSELECT\n  2");
  Json parsed = Call("ParseSQLFile", Json::array({id}));
  EXPECT_EQ(parsed["filePath"], shell.answer);
  EXPECT_EQ(parsed["fileName"], "dump.sql");
  EXPECT_EQ(parsed["count"], 2);
  EXPECT_FALSE(parsed["runId"].get<std::string>().empty());
  // Previews only: the texts stay in the back end.
  EXPECT_EQ(parsed["statements"], Json::parse(R"([{"index":0,"preview":"SELECT 'it\\'s;'"},
                            {"index":1,"preview":"SELECT 2"}])"));
  // The dialog options are read from the last dialog the shell was asked to show.
  ASSERT_FALSE(shell.seen.empty());
  EXPECT_EQ(shell.seen.back().second.title, "Select SQL File");
  ASSERT_EQ(shell.seen.back().second.filters.size(), 2u);
  EXPECT_EQ(shell.seen.back().second.filters[0].name, "SQL Files (*.sql)");
  EXPECT_EQ(shell.seen.back().second.filters[1].name, "All Files (*.*)");

  // A file far larger than the held-back text is spooled whole; the page
  // gets the first previews and asks for others by index.
  std::string big;
  // 20000 statements, many more than the first reply carries.
  for (int i = 0; i < 20000; ++i) big += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  shell.answer = File("big.sql", big);
  Json many = Call("ParseSQLFile", Json::array({id}));
  EXPECT_EQ(many["count"], 20000);
  EXPECT_EQ(many["statements"].size(), App::kFirstPreviews);
  const std::string run = many["runId"].get<std::string>();
  // A request past the end is clipped: 5 from index 19998 yields only indexes 19998 and 19999.
  EXPECT_EQ(DumpJson(Call("SQLFilePreviews", Json::array({run, 19998, 5}))),
            R"j([{"index":19998,"preview":"INSERT INTO t VALUES (19998)"},)j"
            R"j({"index":19999,"preview":"INSERT INTO t VALUES (19999)"}])j");
  // One request returns at most 1000 previews, even when 5000 are asked for.
  EXPECT_EQ(Call("SQLFilePreviews", Json::array({run, 0, 5000})).size(), 1000u);
  Call("EndSQLImport", Json::array({run}));
  // Once the run has ended its spooled statements are gone, and previews fail with kUnknownRun.
  EXPECT_EQ(ErrorOf([&] {
              Call("SQLFilePreviews", Json::array({run, 0, 1}));
            }),
            imports::kUnknownRun);

  // A file that is not UTF-8 is taken as its bytes; its preview shows them
  // replaced.
  shell.answer = File("latin1.sql", "SELECT 1;\nSELECT 'caf\xE9';\n");
  Json latin1 = Call("ParseSQLFile", Json::array({id}));
  EXPECT_EQ(latin1["count"], 2);
  // The lone 0xE9 byte shows as U+FFFD (EF BF BD) in the preview only; the statement keeps its
  // bytes.
  EXPECT_EQ(latin1["statements"][1]["preview"], "SELECT 'caf\xEF\xBF\xBD'");
  shell.answer = env.root() + "/missing.sql";
  // A missing file fails with an error prefixed "read file: ".
  EXPECT_EQ(ErrorOf([&] { Call("ParseSQLFile"); }).rfind("read file: ", 0), 0u);
  shell.answer = "";
  // An empty dialog answer means the dialog was cancelled, which returns null and is not an error.
  EXPECT_TRUE(Call("ParseSQLFile").is_null());
}

TEST_F(AppImportTest, RunSQLFileStatementsRunsTheSpooledFileOnTheRunsSession) {
  pinning = true;
  script = [](FakeDriver& d) { d.results["INSERT INTO t VALUES (2)"].error = "refused"; };
  std::string id = Open("mysql");
  shell.answer = File("run.sql",
                      "SET FOREIGN_KEY_CHECKS=0;\nINSERT INTO t VALUES ('caf\xE9');\n"
                      "INSERT INTO t VALUES (2);\nUSE other;\nINSERT INTO t VALUES (3);\n");
  Json parsed = Call("ParseSQLFile", Json::array({id}));
  const std::string run = parsed["runId"].get<std::string>();
  // From index 0 the run stops after the refused third statement, so the failing step is the last
  // of three.
  Json steps = Call("RunSQLFileStatements", Json::array({id, run, "shop", 0}));
  ASSERT_EQ(steps.size(), 3u) << steps;
  EXPECT_EQ(steps[0]["ok"], true);
  EXPECT_EQ(steps[2]["ok"], false);
  EXPECT_EQ(steps[2]["error"], "refused");
  // With the failure cleared, the run resumes at index 2 and covers statements 2, 3 and 4, where
  // the USE is the second.
  made->results.erase("INSERT INTO t VALUES (2)");
  steps = Call("RunSQLFileStatements", Json::array({id, run, "shop", 2}));
  ASSERT_EQ(steps.size(), 3u) << steps;
  EXPECT_EQ(steps[1]["newDatabase"], "other");
  // The bytes as the file has them, on one pinned session, in the database
  // each USE chose.
  std::vector<std::string> seen;
  for (const auto& call : made->calls()) {
    if (call.op == "Execute")
      seen.push_back(call.args.at(0) + " in " + call.database + " on " +
                     std::to_string(call.session));
  }
  // The refused statement appears twice, once per attempt. The Latin-1 byte is sent raw, and the
  // USE step carries no database while the next one runs in "other".
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "SET FOREIGN_KEY_CHECKS=0 in shop on 1",
                      "INSERT INTO t VALUES ('caf\xE9') in shop on 1",
                      "INSERT INTO t VALUES (2) in shop on 1",
                      "INSERT INTO t VALUES (2) in shop on 1",
                      "USE other in  on 1",
                      "INSERT INTO t VALUES (3) in other on 1",
                  }));
  EXPECT_EQ(ErrorOf([&] {
              Call("RunSQLFileStatements", Json::array({"nope", run, "shop", 0}));
            }),
            "not connected");
  // An ended run can no longer be resumed.
  Call("EndSQLImport", Json::array({run}));
  EXPECT_EQ(ErrorOf([&] {
              Call("RunSQLFileStatements", Json::array({id, run, "shop", 0}));
            }),
            imports::kUnknownRun);
}

// ImportSQL opens its own dialog and runs each statement in turn.
TEST_F(AppImportTest, ImportSQLRunsTheFileStatementByStatement) {
  script = [](FakeDriver& d) { d.results["INSERT INTO a VALUES (2)"].error = "refused"; };
  std::string id = Open("sqlite");
  shell.answer = File("empty.sql", "");
  EXPECT_EQ(ErrorOf([&] { Call("ImportSQL", Json::array({id, "main"})); }), "file is empty");
  const std::string text = "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\n";
  shell.answer = File("two.sql", text);
  Call("ImportSQL", Json::array({id, "main"}));
  EXPECT_EQ(shell.seen.back().second.title, "Import SQL File");
  auto sent = [&] {
    std::vector<std::string> out;
    for (const auto& st : made->statements())
      if (st.rfind("ROLLBACK", 0) != 0 && st.rfind("PRAGMA", 0) != 0) out.push_back(st);
    return out;
  };
  EXPECT_EQ(sent(), (std::vector<std::string>{"CREATE TABLE a (x)", "INSERT INTO a VALUES (1)"}));
  // The whole file is one history entry, its text exactly as the file had it, with no error.
  Json history = Call("GetQueryHistory", Json::array({id, 10}));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["query"], text);
  EXPECT_EQ(history[0].value("error", ""), "");

  // The first failure stops the file, and is the error.
  const std::string failing =
      "INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);\nINSERT INTO a VALUES (3);\n";
  shell.answer = File("three.sql", failing);
  // The first refused statement stops the import: statement 3 is never sent, and the driver's
  // message becomes the error.
  EXPECT_EQ(ErrorOf([&] { Call("ImportSQL", Json::array({id, "main"})); }), "refused");
  EXPECT_EQ(sent().back(), "INSERT INTO a VALUES (2)");
  history = Call("GetQueryHistory", Json::array({id, 10}));
  // The newest entry comes first and records the failing file with its error.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["query"], failing);
  EXPECT_EQ(history[0]["error"], "refused");
  EXPECT_EQ(ErrorOf([&] { Call("ImportSQL", Json::array({"nope", "main"})); }), "not connected");
}

}  // namespace
}  // namespace ostrel::app
