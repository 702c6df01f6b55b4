// The table definition operations through App and the bound-operation table,
// end to end on a real SQLite connection opened through the bound operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

class AppTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = App::NewApp({"v1.0.0", "stable"});
    app_->Startup(nullptr);
  }
  void TearDown() override { app_->Shutdown(); }

  testing::TempEnv env_;
  std::unique_ptr<App> app_;
};

using ostrel::testing::ErrorOf;

TEST_F(AppTableTest, EveryOperationNeedsAnActiveDriver) {
  driver::TableDefinition def;
  def.name = "t";
  driver::TableStructure current;
  std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"CreateTableSQL", [&] { app_->CreateTableSQL("nope", "main", def); }},
      {"ExecuteTableSQL", [&] { app_->ExecuteTableSQL("nope", "main", def); }},
      {"AlterTableSQL", [&] { app_->AlterTableSQL("nope", "main", current, def); }},
      {"ExecuteAlterTableSQL", [&] { app_->ExecuteAlterTableSQL("nope", "main", current, def); }},
      {"ShowCreateTable", [&] { app_->ShowCreateTable("nope", "main", "t"); }},
  };
  for (auto& [name, op] : ops) {
    ErrorKind kind = ErrorKind::kOther;
    EXPECT_EQ(ErrorOf(op, &kind), "not connected to database") << name;
    EXPECT_EQ(kind, ErrorKind::kNotConnected) << name;
  }
}

TEST_F(AppTableTest, BoundTableDecodesArguments) {
  Json def = {{"name", "t"},
              {"columns", {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}}}}};
  Json structure = {{"columns", nullptr}, {"indexes", nullptr}, {"foreignKeys", nullptr}};
  std::vector<std::pair<std::string, Json>> calls = {
      {"CreateTableSQL", Json::array({"nope", "main", def})},
      {"ExecuteTableSQL", Json::array({"nope", "main", def})},
      {"AlterTableSQL", Json::array({"nope", "main", structure, def})},
      {"ExecuteAlterTableSQL", Json::array({"nope", "main", structure, def})},
      {"ShowCreateTable", Json::array({"nope", "main", "t"})},
      {"ShowCreateTable", Json::array()},  // missing arguments are zero values
  };
  for (auto& [name, args] : calls) {
    EXPECT_EQ(ErrorOf([&] { Invoke(*app_, name, args); }), "not connected to database") << name;
  }
  // A value of the wrong type rejects the call before it runs.
  std::string bad = ErrorOf([&] {
    Invoke(*app_, "CreateTableSQL", Json::array({"nope", "main", {{"name", 5}}}));
  });
  EXPECT_NE(bad, "not connected to database");
  EXPECT_NE(bad.find("name"), std::string::npos) << bad;
}

TEST_F(AppTableTest, SqliteFactoryMakesTheRealDriver) {
  auto drv = app_->registry().Create("sqlite");
  EXPECT_EQ(drv->Type(), "sqlite");
  EXPECT_EQ(drv->DropTableSQL("", "t"), "DROP TABLE \"t\";");
  // A fresh driver each time, not connected.
  EXPECT_NE(app_->registry().Create("sqlite"), drv);
  EXPECT_EQ(ErrorOf([&] { drv->Tables(Context::Background(), ""); }), "not connected to database");
  driver::ConnectionConfig config;
  config.file_path = env_.root() + "/db.sqlite";
  drv->Connect(Context::Background(), config);
  EXPECT_TRUE(drv->Tables(Context::Background(), "").empty());
  drv->Disconnect();
}

TEST_F(AppTableTest, EndToEndOnASqliteConnection) {
  Json config = {{"name", "e2e"}, {"type", "sqlite"}, {"filePath", env_.root() + "/e2e.sqlite"}};
  std::string id = Invoke(*app_, "SaveConnection", Json::array({config})).get<std::string>();
  Invoke(*app_, "Connect", Json::array({id}));
  auto history = [&] {
    Json h = Invoke(*app_, "GetQueryHistory", Json::array({id, 100}));
    std::vector<std::string> queries;
    if (h.is_array()) {
      for (const auto& e : h) queries.push_back(e.at("query").get<std::string>());
    }
    return queries;
  };

  Json def = {
      {"name", "items"},
      {"columns",
       {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}, {"autoIncrement", true}},
        {{"name", "label"}, {"type", "TEXT"}, {"nullable", true}}}}};
  std::string create =
      Invoke(*app_, "ExecuteTableSQL", Json::array({id, "", def})).get<std::string>();
  EXPECT_EQ(create,
            "CREATE TABLE \"items\" (\n  \"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n  "
            "\"label\" "
            "TEXT\n);\n");
  EXPECT_EQ(Invoke(*app_, "ShowCreateTable", Json::array({id, "", "items"})).get<std::string>(),
            "CREATE TABLE \"items\" (\n  \"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n  "
            "\"label\" "
            "TEXT\n);");
  // The table exists now: the server's refusal is the call's failure.
  EXPECT_EQ(ErrorOf([&] {
              Invoke(*app_, "ExecuteTableSQL", Json::array({id, "", def}));
            }),
            "table \"items\" already exists");

  Json current = {
      {"columns",
       {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}, {"autoIncrement", true}},
        {{"name", "label"}, {"type", "TEXT"}, {"nullable", true}}}}};
  Json desired = {
      {"name", "items"},
      {"primaryKey", {"id"}},
      {"columns",
       {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}, {"autoIncrement", true}},
        {{"name", "note"}, {"type", "TEXT"}, {"nullable", true}, {"defaultValue", "'-'"}}}}};
  Json unchanged = {{"name", "items"}, {"primaryKey", {"id"}}, {"columns", current["columns"]}};
  size_t before = history().size();
  EXPECT_EQ(Invoke(*app_, "ExecuteAlterTableSQL", Json::array({id, "", current, unchanged}))
                .get<std::string>(),
            "-- No changes detected");
  EXPECT_EQ(history().size(), before);
  std::string alter = Invoke(*app_, "ExecuteAlterTableSQL", Json::array({id, "", current, desired}))
                          .get<std::string>();
  EXPECT_EQ(alter,
            "ALTER TABLE \"items\" DROP COLUMN \"label\";\n"
            "ALTER TABLE \"items\" ADD COLUMN \"note\" TEXT DEFAULT '-';");
  auto after = history();
  EXPECT_EQ(after.size(), before + 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), alter), 1);

  // Ten concurrent bound calls on the one connection: reads and a writer.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        try {
          if (i == 0) {
            Json r = Invoke(
                *app_, "ExecuteQuery",
                Json::array({id, "",
                             "INSERT INTO items (note) VALUES ('w" + std::to_string(round) + "')",
                             0}));
            if (r.contains("error") || r.at("rowsAffected") != 1) ++failures;
          } else if (i % 2 == 0) {
            std::string text =
                Invoke(*app_, "ShowCreateTable", Json::array({id, "", "items"})).get<std::string>();
            if (text.find("\"note\"") == std::string::npos) ++failures;
          } else {
            Json r =
                Invoke(*app_, "ExecuteQuery",
                       Json::array(
                           {id, "",
                            "SELECT " + std::to_string(i) + " AS k, count(*) AS n FROM items", 0}));
            if (r.contains("error") || r.at("rows").at(0).at(0) != i) ++failures;
          }
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  Json count =
      Invoke(*app_, "ExecuteQuery", Json::array({id, "", "SELECT count(*) FROM items", 0}));
  EXPECT_EQ(count.at("rows").at(0).at(0), 10);

  // CancelQuery interrupts a running statement on the connection.
  std::atomic<bool> finished{false};
  Json cancelled;
  std::thread runner([&] {
    cancelled =
        Invoke(*app_, "ExecuteQuery",
               Json::array({id, "",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                            "SELECT count(*) FROM n",
                            0}));
    finished = true;
  });
  for (int i = 0; i < 600 && !finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Invoke(*app_, "CancelQuery", Json::array());
  }
  runner.join();
  EXPECT_NE(cancelled.value("error", "").find("interrupted"), std::string::npos)
      << DumpJson(cancelled);
}

}  // namespace
// A name holding NUL is refused on SQLite as on the servers: the table whose
// name is the rest (keepme, keepme2) keeps its rows and stays.
TEST_F(AppTableTest, ANameHoldingNulIsRefused) {
  Json config = {{"name", "n"}, {"type", "sqlite"}, {"filePath", env_.root() + "/nul.sqlite"}};
  std::string id = Invoke(*app_, "SaveConnection", Json::array({config})).get<std::string>();
  Invoke(*app_, "Connect", Json::array({id}));
  auto query = [&](const std::string& sql) {
    return Invoke(*app_, "ExecuteQuery", Json::array({id, "", sql, 0}));
  };
  ASSERT_FALSE(query("CREATE TABLE keepme (id INTEGER PRIMARY KEY); INSERT INTO keepme VALUES "
                     "(1), (2); CREATE TABLE keepme2 (id INT); CREATE VIEW keepview AS SELECT 1")
                   .contains("error"));
  const std::string keep("keep\0me", 7);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"TruncateTable", Json::array({id, "", keep})},
      {"DropTable", Json::array({id, "", keep + "2"})},
      {"DropTableCascade", Json::array({id, "", keep + "2"})},
      {"DeleteRow", Json::array({id, "", keep, {{"id", 1}}})},
      {"UpdateRow", Json::array({id, "", "keepme", {{"id", 1}}, {{std::string("i\0d", 3), 5}}})},
      {"DropView", Json::array({id, "", std::string("keep\0view", 9)})},
  };
  for (const auto& [op, args] : calls) {
    EXPECT_EQ(ErrorOf([&] { Invoke(*app_, op, args); }),
              "invalid name: it contains a NUL character")
        << op;
  }
  EXPECT_EQ(query("SELECT count(*) FROM keepme").at("rows").at(0).at(0), 2);
  EXPECT_EQ(query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY "
                  "name)")
                .at("rows")
                .at(0)
                .at(0),
            "keepme,keepme2,keepview");
}

// A designed table's script runs as one transaction: a type or a default
// that ends its statement and starts others makes the script fail, and
// nothing of it stays, neither what came before the failure nor the
// statements smuggled in.
TEST_F(AppTableTest, FailingTableScriptChangesNothing) {
  std::string path = env_.root() + "/script.sqlite";
  Json config = {{"name", "s"}, {"type", "sqlite"}, {"filePath", path}};
  std::string id = Invoke(*app_, "SaveConnection", Json::array({config})).get<std::string>();
  Invoke(*app_, "Connect", Json::array({id}));
  auto query = [&](const std::string& sql) {
    return Invoke(*app_, "ExecuteQuery", Json::array({id, "", sql, 0}));
  };
  ASSERT_FALSE(query("CREATE TABLE other (a INT); INSERT INTO other VALUES (1); "
                     "CREATE TABLE items (id INTEGER PRIMARY KEY)")
                   .contains("error"));
  const std::string smuggled = "INT); DROP TABLE other; CREATE INDEX made_x ON made (\"nosuch\"";
  Json items = {{"columns", {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}}}}};
  auto with_column = [&](const std::string& name, Json column) {
    Json def = {{"name", name},
                {"primaryKey", {"id"}},
                {"columns", {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}}, column}}};
    return def;
  };
  struct Case {
    std::string name;
    std::string op;
    Json def;
  } cases[] = {
      {"create, type", "ExecuteTableSQL", with_column("made", {{"name", "a"}, {"type", smuggled}})},
      {"create, default", "ExecuteTableSQL",
       with_column("made", {{"name", "a"},
                            {"type", "INT"},
                            {"defaultValue",
                             "1); DROP TABLE other; CREATE INDEX made_x ON "
                             "made (\"nosuch\""}})},
      {"alter, type", "ExecuteAlterTableSQL",
       with_column("items", {{"name", "b"}, {"type", "INT; DROP TABLE other; SELEC 1"}})},
      {"alter, default", "ExecuteAlterTableSQL",
       with_column("items", {{"name", "b"},
                             {"type", "INT"},
                             {"nullable", true},
                             {"defaultValue", "1; DROP TABLE other; SELEC 1"}})},
  };
  for (auto& c : cases) {
    Json args = c.op == "ExecuteTableSQL" ? Json::array({id, "", c.def})
                                          : Json::array({id, "", items, c.def});
    EXPECT_NE(ErrorOf([&] { Invoke(*app_, c.op, args); }), "") << c.name;
    Json left =
        query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)");
    EXPECT_EQ(left.at("rows").at(0).at(0), "items,other") << c.name;
    EXPECT_EQ(query("SELECT count(*) FROM other").at("rows").at(0).at(0), 1) << c.name;
    EXPECT_EQ(
        query("SELECT group_concat(name) FROM pragma_table_info('items')").at("rows").at(0).at(0),
        "id")
        << c.name;
  }
  // A good script still runs whole, and the connection is out of its
  // transaction afterwards.
  Invoke(*app_, "ExecuteTableSQL",
         Json::array({id, "", with_column("made", {{"name", "a"}, {"type", "TEXT"}})}));
  EXPECT_FALSE(query("INSERT INTO made VALUES (1, 'x')").contains("error"));
  EXPECT_EQ(query("SELECT count(*) FROM made").at("rows").at(0).at(0), 1);
}

// Several structures in one call: each entry what GetTableStructure gives
// for its name, in the order asked; a name that cannot be read fails alone.
TEST_F(AppTableTest, StructuresOfSeveralTablesInOneRead) {
  Json config = {{"name", "s"}, {"type", "sqlite"}, {"filePath", env_.root() + "/s.sqlite"}};
  std::string id = Invoke(*app_, "SaveConnection", Json::array({config})).get<std::string>();
  EXPECT_EQ(ErrorOf([&] {
              Invoke(*app_, "GetTableStructures", Json::array({id, "", {"a"}}));
            }),
            "not connected to database");
  Invoke(*app_, "Connect", Json::array({id}));
  for (const char* sql : {"CREATE TABLE a (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
                          "CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id))",
                          "CREATE INDEX b_a ON b(a_id)"}) {
    Json r = Invoke(*app_, "ExecuteQuery", Json::array({id, "", sql, 0}));
    ASSERT_TRUE(r.value("error", "").empty()) << r.dump();
  }

  const std::string refused("x\0y", 3);  // a name holding NUL: refused, alone
  Json got =
      Invoke(*app_, "GetTableStructures", Json::array({id, "", {"b", refused, "a", "none"}}));
  ASSERT_EQ(got.size(), 4u);
  for (int i : {0, 2, 3}) {
    std::string name = got[i]["table"];
    EXPECT_EQ(got[i]["error"], "") << name;
    EXPECT_EQ(got[i]["structure"], Invoke(*app_, "GetTableStructure", Json::array({id, "", name})))
        << name;
  }
  EXPECT_EQ(got[0]["table"], "b");
  EXPECT_EQ(got[2]["table"], "a");
  EXPECT_EQ(got[0]["structure"]["foreignKeys"].size(), 1u);
  EXPECT_EQ(got[2]["structure"]["columns"].size(), 2u);
  EXPECT_EQ(got[1]["table"], refused);
  EXPECT_TRUE(got[1]["structure"].is_null());
  EXPECT_NE(got[1]["error"], "");
  EXPECT_EQ(got[1]["error"], ErrorOf([&] {
              Invoke(*app_, "GetTableStructure", Json::array({id, "", refused}));
            }));
  EXPECT_EQ(Invoke(*app_, "GetTableStructures", Json::array({id, "", Json::array()})),
            Json::array());
  // A list of names that is not one is refused before anything is read.
  EXPECT_NE(ErrorOf([&] {
              Invoke(*app_, "GetTableStructures", Json::array({id, "", "a"}));
            }),
            "<no error>");
}

}  // namespace ostrel::app
