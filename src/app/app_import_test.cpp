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

class AppImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"});
    for (const auto& type : driver::AllTypes()) {
      app->registry().Register(type, [this, type]() -> std::shared_ptr<driver::Driver> {
        std::shared_ptr<FakeDriver> d = pinning ? std::make_shared<PinningFakeDriver>(type)
                                                : std::make_shared<FakeDriver>(type);
        if (script) script(*d);
        made = d;
        return d;
      });
    }
    app->Startup(&shell);
  }
  void TearDown() override { app->Shutdown(); }

  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }
  std::string Open(const std::string& type) {
    driver::ConnectionConfig c;
    c.name = type;
    c.type = type;
    std::string id = app->SaveConnection(c);
    app->Connect(id);
    return id;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = env.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempEnv env;
  DialogShell shell;
  std::unique_ptr<App> app;
  bool pinning = false;
  std::function<void(FakeDriver&)> script;
  std::shared_ptr<FakeDriver> made;
};

TEST_F(AppImportTest, StatementsAreSentAsTheServerNeedsThem) {
  struct Case {
    std::string type, database, statement, sent, sent_database, new_database;
  };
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
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, "Execute");
    EXPECT_EQ(calls.back().args, std::vector<std::string>{c.sent});
    EXPECT_EQ(calls.back().database, c.sent_database);
  }
  // A database name that no quoting holds is refused, and nothing is sent.
  std::string id = Open("mysql");
  const size_t calls = made->calls().size();
  Json step = Call("ExecuteSQLStatement", Json::array({id, std::string("a\0b", 3), "SELECT 1"}));
  EXPECT_EQ(step["ok"], false);
  EXPECT_EQ(step["error"], driver::kNulInName);
  EXPECT_EQ(made->calls().size(), calls);
}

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
  EXPECT_EQ(refused["rowsAffected"], 0);
  Json slow = Call("ExecuteSQLStatement", Json::array({id, "", "SELECT SLEEP(0.05)"}));
  EXPECT_GE(slow["durationMs"].get<int64_t>(), 50);
  EXPECT_EQ(DumpJson(Call("ExecuteSQLStatement", Json::array({"nope", "", "SELECT 1"}))),
            R"({"ok":false,"error":"not connected","rowsAffected":0,"durationMs":0})");
}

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
  Call("EndSQLImport", Json::array({"unknown"}));
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& call : made->calls()) {
    if (call.op != "Connect") seen.push_back({call.op, call.session});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"Pin", 1},
                                                            {"Execute", 1},
                                                            {"Execute", 1},
                                                            {"Execute", 0},
                                                            {"Discard", 1},
                                                            {"Release", 1}}));
}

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
  EXPECT_EQ(Call("ExecuteSQLStatement", Json::array({id, "a", "SELECT 1", "r"}))["error"],
            "not connected");
}

TEST_F(AppImportTest, ParseSQLFileListsTheStatements) {
  std::string id = Open("mysql");
  shell.answer = File("dump.sql", "\xEF\xBB\xBF-- head\nSELECT 'it\\'s;';\nSELECT 2");
  Json parsed = Call("ParseSQLFile", Json::array({id}));
  EXPECT_EQ(parsed["filePath"], shell.answer);
  EXPECT_EQ(parsed["fileName"], "dump.sql");
  EXPECT_EQ(parsed["statements"],
            Json::parse(R"([{"index":0,"sql":"SELECT 'it\\'s;'","preview":"SELECT 'it\\'s;'"},
                            {"index":1,"sql":"SELECT 2","preview":"SELECT 2"}])"));
  ASSERT_FALSE(shell.seen.empty());
  EXPECT_EQ(shell.seen.back().second.title, "Select SQL File");
  ASSERT_EQ(shell.seen.back().second.filters.size(), 2u);
  EXPECT_EQ(shell.seen.back().second.filters[0].name, "SQL Files (*.sql)");
  EXPECT_EQ(shell.seen.back().second.filters[1].name, "All Files (*.*)");

  // A file far larger than the held-back text is streamed whole.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  shell.answer = File("big.sql", big);
  Json many = Call("ParseSQLFile", Json::array({id}));
  ASSERT_EQ(many["statements"].size(), 20000u);
  EXPECT_EQ(many["statements"][19999]["sql"], "INSERT INTO t VALUES (19999)");

  shell.answer = File("latin1.sql", "SELECT 1;\nSELECT 'caf\xE9';\n");
  EXPECT_EQ(ErrorOf([&] { Call("ParseSQLFile", Json::array({id})); }),
            "read file: not valid UTF-8 text at line 2");
  shell.answer = env.root() + "/missing.sql";
  EXPECT_EQ(ErrorOf([&] { Call("ParseSQLFile"); }).rfind("read file: ", 0), 0u);
  shell.answer = "";
  EXPECT_TRUE(Call("ParseSQLFile").is_null());
}

TEST_F(AppImportTest, ImportSQLRunsTheFileAsOneQuery) {
  std::string id = Open("sqlite");
  shell.answer = File("empty.sql", "");
  EXPECT_EQ(ErrorOf([&] { Call("ImportSQL", Json::array({id, "main"})); }), "file is empty");
  shell.answer = File("two.sql", "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\n");
  Call("ImportSQL", Json::array({id, "main"}));
  EXPECT_EQ(shell.seen.back().second.title, "Import SQL File");
  EXPECT_EQ(made->statements().back(), "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\n");
  Json history = Call("GetQueryHistory", Json::array({id, 10}));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["query"], "CREATE TABLE a (x);\nINSERT INTO a VALUES (1);\n");
  EXPECT_EQ(ErrorOf([&] { Call("ImportSQL", Json::array({"nope", "main"})); }), "not connected");
}

}  // namespace
}  // namespace ostrel::app
