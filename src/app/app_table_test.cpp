// The table definition operations through App and the bound-operation table.
// The connection manager of this build has no way yet to open a connection,
// so these tests cover the refusal without an active driver, the decoding of
// the arguments and the SQLite factory; what the operations hand to the
// driver and run is covered by the SQLite driver's own tests.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bindings.h"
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

std::string ErrorOf(const std::function<void()>& op, ErrorKind* kind = nullptr) {
  try {
    op();
  } catch (const Error& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "(no error)";
}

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
  Json def = {{"name", "t"}, {"columns", {{{"name", "id"}, {"type", "INTEGER"}, {"primaryKey", true}}}}};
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
  std::string bad = ErrorOf([&] { Invoke(*app_, "CreateTableSQL", Json::array({"nope", "main", {{"name", 5}}})); });
  EXPECT_NE(bad, "not connected to database");
  EXPECT_NE(bad.find("name"), std::string::npos) << bad;
}

TEST_F(AppTableTest, SqliteFactoryMakesTheRealDriver) {
  auto drv = app_->registry().Create("sqlite");
  EXPECT_EQ(drv->Type(), "sqlite");
  EXPECT_EQ(drv->DropTableSQL("", "t"), "DROP TABLE \"t\";");
  // A fresh driver each time, not connected.
  EXPECT_NE(app_->registry().Create("sqlite"), drv);
  EXPECT_EQ(ErrorOf([&] { drv->Tables(""); }), "not connected to database");
  driver::ConnectionConfig config;
  config.file_path = env_.root() + "/db.sqlite";
  drv->Connect(config);
  EXPECT_TRUE(drv->Tables("").empty());
  drv->Disconnect();
}

}  // namespace
}  // namespace ostrel::app
