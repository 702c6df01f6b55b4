// The bound operations of connections, queries, history and saved queries,
// and of the catalogue, rows, objects, users, processes and table removal,
// called through the bound-operation table as the page calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/query.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using driver::QueryResult;
using ostrel::testing::FakeDriver;
using ostrel::testing::PinningFakeDriver;
using ostrel::testing::TempEnv;

using ostrel::testing::ErrorOf;

// Drives an App through Invoke, calling each bound operation by name with JSON arguments. Every
// driver type is registered to a factory that builds a FakeDriver, or a PinningFakeDriver when
// pinning is set, and records it in made. The factory reads pinning and script each time it builds
// a driver, so a test must set them before it opens or tests the connection they are meant for.
// Last hands back the driver built most recently. Each test then checks what that fake recorded
// (statements, calls with their database and session) and the texts of the errors the operations
// raise.
class AppCoreTest : public ::testing::Test {
 protected:
  // Each type in driver::AllTypes gets the factory before Startup, so any connection the App
  // builds afterwards is a fake. The lambda captures this and type rather than the flags' values,
  // so pinning and script take effect at build time, not at registration.
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"});
    for (const auto& type : driver::AllTypes()) {
      app->registry().Register(type, [this, type]() -> std::shared_ptr<driver::Driver> {
        // A PinningFakeDriver is built only when pinning was set before this build; the MySQL
        // cascade test reads its Pin, Discard and Release calls.
        std::shared_ptr<FakeDriver> d = pinning ? std::make_shared<PinningFakeDriver>(type)
                                                : std::make_shared<FakeDriver>(type);
        // script runs before the driver is recorded or returned, so what it sets (such as
        // blocking_ops) is in place before the App's first call on that driver.
        if (script) script(*d);
        // Drivers can be built on the async threads of the shutdown test while the main thread
        // reads made, so both sides take mu.
        std::lock_guard lock(mu);
        made.push_back(d);
        return d;
      });
    }
    // Runs after every registration, so nothing the App does at start can reach a driver type that
    // has no factory yet.
    app->Startup(nullptr);
  }
  // The shutdown tests have already called Shutdown by this point, so in those tests Shutdown runs
  // a second time here.
  void TearDown() override { app->Shutdown(); }

  // Arguments go through the same bound-operation table the page uses, so decoding and argument
  // checks are part of every call. A failure is raised rather than returned, which is why tests
  // wrap Call in ErrorOf; ErrorOf yields "<no error>" when nothing was raised.
  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }
  // Saves and opens a connection of the type; returns its id.
  std::string Open(const std::string& type) {
    driver::ConnectionConfig c;
    c.name = type;
    c.type = type;
    std::string id = app->SaveConnection(c);
    app->Connect(id);
    return id;
  }
  // The reference stays valid after the lock is released because made only grows and its
  // shared_ptr keeps the driver alive. Each call reads back(), so it follows whichever connection
  // was built last.
  FakeDriver& Last() {
    std::lock_guard lock(mu);
    return *made.back();
  }

  TempEnv env;
  std::unique_ptr<App> app;
  // Read by the factory at build time; only MySQLCascadeRunsOnOnePinnedSession sets it.
  bool pinning = false;
  // Applied to every driver built after it is assigned; empty by default.
  std::function<void(FakeDriver&)> script;
  std::mutex mu;
  // Every driver the factories built, in build order, so back() is the newest one.
  std::vector<std::shared_ptr<FakeDriver>> made;
};

TEST_F(AppCoreTest, ConnectionOperationsRoundTrip) {
  Json drivers = Call("GetAvailableDrivers");
  // 8 is the number of types the App offers, which is the count this test fixes for
  // GetAvailableDrivers.
  EXPECT_EQ(drivers.size(), 8u);
  Json saved = Call("SaveConnection", Json::array({{{"name", "local"},
                                                    {"type", "sqlite"},
                                                    {"filePath", "/tmp/x.db"},
                                                    {"password", "pw"}}}));
  ASSERT_TRUE(saved.is_string());
  std::string id = saved.get<std::string>();
  Json list = Call("ListConnections");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  // The stored password is returned as saved, and the listing adds a createdAt field that the
  // saved record did not have.
  EXPECT_EQ(list[0]["password"], "pw");
  EXPECT_TRUE(list[0].contains("createdAt"));
  EXPECT_EQ(Call("GetConnection", {id})["filePath"], "/tmp/x.db");

  EXPECT_EQ(Call("IsConnected", {id}), false);
  // Features come back only for a live connection; before Connect the answer is null rather than
  // an empty array.
  EXPECT_TRUE(Call("GetDriverFeatures", {id}).is_null());
  Call("Connect", {id});
  EXPECT_EQ(Call("IsConnected", {id}), true);
  Json features = Call("GetDriverFeatures", {id});
  ASSERT_TRUE(features.is_array());
  // A connected sqlite session reports exactly as many features as driver::FeaturesOf lists for
  // its type.
  EXPECT_EQ(features.size(), driver::FeaturesOf("sqlite").size());
  Call("Disconnect", {id});
  EXPECT_EQ(Call("IsConnected", {id}), false);

  // TestConnection takes a whole config, not an id, and returns null on success. The check that
  // follows shows it does not connect the saved connection.
  EXPECT_TRUE(Call("TestConnection", Json::array({{{"type", "mysql"}}})).is_null());
  EXPECT_EQ(Call("IsConnected", {id}), false);

  Call("DeleteConnection", {id});
  // Once the last connection is deleted, the listing is null rather than an empty array.
  EXPECT_TRUE(Call("ListConnections").is_null());
  // The error text names the id that was asked for.
  EXPECT_EQ(ErrorOf([&] { Call("GetConnection", {id}); }), "connection not found: " + id);
  // A record of the wrong shape is refused and nothing is stored.
  EXPECT_NE(ErrorOf([&] { Call("SaveConnection", {"not an object"}); }), "<no error>");
  EXPECT_TRUE(Call("ListConnections").is_null());
}

TEST_F(AppCoreTest, PageSizeDecidesTheDefaultLimit) {
  // ExecuteQuery's limit argument and the pageSize setting together decide the LIMIT appended to
  // the statement the driver receives.
  std::string id = Open("mysql");
  struct Case {
    std::optional<std::string> page_size;  // nullopt: never set
    int64_t limit;
    std::string sent;
  };
  // For example, "250" with limit 0 sends LIMIT 250. An unset size falls back to 100. Text that is
  // not a number, zero or a negative size sends no LIMIT at all. An explicit positive limit wins
  // over the setting, and -1 turns the limit off.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "SELECT * FROM t LIMIT 100"},
      {"250", 0, "SELECT * FROM t LIMIT 250"},
      {"abc", 0, "SELECT * FROM t"},
      {"0", 0, "SELECT * FROM t"},
      {"-5", 0, "SELECT * FROM t"},
      {"250", 10, "SELECT * FROM t LIMIT 10"},
      {"250", -1, "SELECT * FROM t"},
  };
  for (const auto& c : cases) {
    // The setting is never cleared between rounds, so the unset case has to stay first in the list
    // to see the default of 100.
    if (c.page_size) app->SetSetting("pageSize", *c.page_size);
    Call("ExecuteQuery", {id, "", "SELECT * FROM t", c.limit});
    EXPECT_EQ(Last().statements().back(), c.sent)
        << c.page_size.value_or("<unset>") << " / " << c.limit;
  }
}

// The cut falls at 1,000,000 rows. For 1,000,001 rows, the result keeps 1,000,000, sets truncated,
// and reports truncated_at as 1,000,001. For exactly 1,000,000, nothing is flagged and
// truncated_at stays 0.
TEST_F(AppCoreTest, RowSetsAreCutAtOneMillion) {
  std::string id = Open("sqlite");
  for (size_t n : {size_t(1'000'001), size_t(1'000'000)}) {
    Last().default_result.is_select = true;
    Last().default_result.rows = std::vector<driver::Row>(n);
    // A limit of -1 sends no LIMIT, so the cap comes only from the App's own cut.
    QueryResult got = testing::ExecuteQuery(*app, id, "", "SELECT * FROM big", -1);
    ASSERT_TRUE(got.rows);
    EXPECT_EQ(got.rows->size(), 1'000'000u);
    EXPECT_EQ(got.truncated, n > 1'000'000) << n;
    EXPECT_EQ(got.truncated_at, n > 1'000'000 ? 1'000'001 : 0) << n;
    // History records the full count the driver returned (n), not the cut size.
    EXPECT_EQ(app->GetQueryHistory(id, 1)->at(0).row_count, int64_t(n));
  }
  // A count the driver kept beyond its cap stays the one reported.
  Last().default_result.rows = std::vector<driver::Row>(1'000'001);
  // A truncated_at already set by the driver (3,000,000) is kept, and not replaced by the
  // 1,000,001 rows the App actually saw.
  Last().default_result.truncated_at = 3'000'000;
  EXPECT_EQ(testing::ExecuteQuery(*app, id, "", "SELECT * FROM big", -1).truncated_at, 3'000'000);
}

TEST_F(AppCoreTest, ExecuteQueryEncodesItsResultAndHistory) {
  std::string id = Open("postgresql");
  QueryResult r;
  r.columns = std::vector<driver::Column>{{"n", "int8"}};
  // 9007199254740993 is 2^53+1, which a double cannot hold. The encoded result must carry it as a
  // string so the page gets the exact digits.
  r.rows = std::vector<driver::Row>{{Json(int64_t(9007199254740993))}};
  r.is_select = true;
  Last().default_result = r;
  Json got = Call("ExecuteQuery", {id, "reports", "SELECT n FROM t", 0});
  EXPECT_EQ(got["rows"][0][0], "9007199254740993");
  // The database argument ("reports") is handed to the driver call unchanged.
  EXPECT_EQ(Last().calls().back().database, "reports");

  // History is kept per connection id; an id with no entries gives null, not an empty array.
  EXPECT_TRUE(Call("GetQueryHistory", {"other", 10}).is_null());
  Json history = Call("GetQueryHistory", {id, 10});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["query"], "SELECT n FROM t");
  // rowCount is the number of rows the query returned, here the one row set up above.
  EXPECT_EQ(history[0]["rowCount"], 1);
  // The search matches a substring of the stored query text; no match gives null.
  EXPECT_EQ(Call("SearchQueryHistory", {id, "FROM t", 10}).size(), 1u);
  EXPECT_TRUE(Call("SearchQueryHistory", {id, "zzz", 10}).is_null());
}

TEST_F(AppCoreTest, SavedQueries) {
  EXPECT_TRUE(Call("GetSavedQueries").is_null());
  Call("SaveQuery", Json::array({{{"id", "q1"}, {"name", "All"}, {"query", "SELECT 1"}}}));
  Json list = Call("GetSavedQueries");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "All");
  Call("DeleteSavedQuery", {"q1"});
  EXPECT_TRUE(Call("GetSavedQueries").is_null());
}

TEST_F(AppCoreTest, CancelQueryStopsARunningQuery) {
  std::string id = Open("sqlite");
  // With nothing running, CancelQuery neither raises nor blocks.
  Call("CancelQuery");  // nothing running
  Last().block_until_cancelled = true;
  auto running = std::async(std::launch::async, [&] {
    return Call("ExecuteQuery", {id, "", "SELECT 1", 0});
  });
  while (Last().executing() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Call("CancelQuery");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A cancelled query is not raised as an error: its error text comes back in the result object's
  // "error" field.
  EXPECT_EQ(running.get()["error"], "context canceled");
}

TEST_F(AppCoreTest, ShutdownEndsQueriesInFlight) {
  std::string id = Open("sqlite");
  Last().block_until_cancelled = true;
  auto running = std::async(std::launch::async,
                            [&] { return testing::ExecuteQuery(*app, id, "", "SELECT 1", 0); });
  while (Last().executing() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto started = std::chrono::steady_clock::now();
  // Shutdown cancels the App's context rather than waiting for the driver, which stays blocked
  // until it is cancelled. The ten-second bound checks that Shutdown does not wait on the query.
  app->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(running.get().error, "context canceled");
  // Shutdown also disconnects the open connection's driver.
  EXPECT_FALSE(Last().connected());
}

// Every operation that reaches a driver runs under the App's context: held
// in the driver (as a server would hold it), each one ends with the
// context's error once Shutdown cancels that context, and Shutdown returns
// without waiting for the server.
TEST_F(AppCoreTest, ShutdownEndsEveryDriverCallInFlight) {
  // These are the fake's operation names, not the bound names. Listing them makes each driver hold
  // in any of them until its context is cancelled.
  const std::set<std::string> kAll = {"Connect",
                                      "Databases",
                                      "Tables",
                                      "TableStructure",
                                      "Views",
                                      "Functions",
                                      "ShowCreateTable",
                                      "ServerInfo",
                                      "InsertRow",
                                      "UpdateRow",
                                      "DeleteRow",
                                      "CreateDatabase",
                                      "DropDatabase",
                                      "RenameDatabase",
                                      "ResetAutoIncrement",
                                      "CreateView",
                                      "DropView",
                                      "DropRoutine",
                                      "ListUsers",
                                      "CreateUser",
                                      "DropUser",
                                      "ChangePassword",
                                      "GrantPrivileges",
                                      "FlushPrivileges",
                                      "Processes",
                                      "KillProcess",
                                      "DumpDatabase",
                                      "Ping"};
  std::string id = Open("mysql");
  // Set on the already-connected driver, so calls on id hold from here on.
  Last().blocking_ops = kAll;
  Last().block_until_cancelled = true;
  // Connections that are opened or tested from now on hold in Connect.
  script = [&](FakeDriver& d) { d.blocking_ops = kAll; };
  driver::ConnectionConfig later;
  later.name = "later";
  later.type = "mysql";
  std::string later_id = app->SaveConnection(later);
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const std::string kCanceled = "context canceled";
  // Most cases surface the bare context error. Connect, TestConnection, DropTableCascade and
  // ExportDatabase add their own prefix, and the MySQL cascade fails at its first step, turning FK
  // checks off.
  const std::vector<Case> cases = {
      {"Connect", {later_id}, "failed to connect: context canceled"},
      {"TestConnection",
       {{{"name", "t"}, {"type", "mysql"}}},
       "connection failed: context canceled"},
      {"GetDatabases", {id}, kCanceled},
      {"GetTables", {id, "shop"}, kCanceled},
      {"GetTableStructure", {id, "shop", "t"}, kCanceled},
      {"GetViews", {id, "shop"}, kCanceled},
      {"GetFunctions", {id, "shop"}, kCanceled},
      {"GetTriggers", {id, "shop"}, kCanceled},
      {"ShowCreateTable", {id, "shop", "t"}, kCanceled},
      {"GetServerInfo", {id}, kCanceled},
      {"GetProcesses", {id}, kCanceled},
      {"KillProcess", {id, 7}, kCanceled},
      {"InsertRow", {id, "shop", "t", {{"a", 1}}}, kCanceled},
      {"UpdateRow", {id, "shop", "t", {{"id", 2}}, {{"a", 1}}}, kCanceled},
      {"DeleteRow", {id, "shop", "t", {{"id", 2}}}, kCanceled},
      {"CreateDatabase", {id, "n"}, kCanceled},
      {"DropDatabase", {id, "n"}, kCanceled},
      {"RenameDatabase", {id, "a", "b"}, kCanceled},
      {"ResetAutoIncrement", {id, "shop", "t", 5}, kCanceled},
      {"CreateView", {id, "shop", "v", "SELECT 1"}, kCanceled},
      {"DropView", {id, "shop", "v"}, kCanceled},
      {"DropRoutine", {id, "shop", "p", "PROCEDURE"}, kCanceled},
      {"ListUsers", {id}, kCanceled},
      {"CreateUser", {id, "u", "pw", "%"}, kCanceled},
      {"DropUser", {id, "u", "%"}, kCanceled},
      {"ChangePassword", {id, "u", "%", "new"}, kCanceled},
      {"GrantPrivileges", {id, "u", "%", "shop", {"SELECT"}}, kCanceled},
      {"FlushPrivileges", {id}, kCanceled},
      {"DropTable", {id, "shop", "t"}, kCanceled},
      {"TruncateTable", {id, "shop", "t"}, kCanceled},
      {"DropTableCascade", {id, "shop", "t"}, "disable FK checks: context canceled"},
      {"ExportDatabase", {id, "shop", Json::object()}, "dump failed: context canceled"},
  };
  std::vector<std::future<std::string>> running;
  for (const auto& c : cases) {
    // Each call runs on its own thread, since every one blocks inside its driver until Shutdown. c
    // refers into cases, which outlives every future.
    running.push_back(
        std::async(std::launch::async, [&] { return ErrorOf([&] { Call(c.name, c.args); }); }));
  }
  // Every call is inside a driver before the shut-down begins.
  auto held = [&] {
    int n = 0;
    std::lock_guard lock(mu);
    for (const auto& d : made) n += d->held() + d->executing();
    return n;
  };
  // Waits up to about ten seconds for every case to be inside a driver. A case still on its way
  // would not be ended by this Shutdown, and the count check below would fail first.
  for (int i = 0; i < 10000 && held() < int(cases.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(held(), int(cases.size()));
  auto started = std::chrono::steady_clock::now();
  app->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (size_t i = 0; i < cases.size(); ++i) {
    // Futures are read in case order, so each error is matched to the case that started it.
    EXPECT_EQ(running[i].get(), cases[i].error) << cases[i].name;
  }
}

TEST_F(AppCoreTest, ClosedConnectionTexts) {
  const std::string kDb = "not connected to database";
  // Only the id is passed, and each expected text concerns the connection, not the missing
  // arguments. ExecuteQuery names the id; the driver-level operations say "not connected to
  // database"; the table-removal family says "not connected"; GetConnection and Connect look up
  // the saved record.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ExecuteQuery", "not connected: gone"},
      {"GetDatabases", kDb},
      {"GetTables", kDb},
      {"GetTableStructure", kDb},
      {"GetViews", kDb},
      {"GetFunctions", kDb},
      {"GetServerInfo", kDb},
      {"GetProcesses", kDb},
      {"KillProcess", kDb},
      {"InsertRow", kDb},
      {"UpdateRow", kDb},
      {"DeleteRow", kDb},
      {"CreateDatabase", kDb},
      {"DropDatabase", kDb},
      {"RenameDatabase", kDb},
      {"ResetAutoIncrement", kDb},
      {"CreateView", kDb},
      {"DropView", kDb},
      {"DropRoutine", kDb},
      {"ListUsers", kDb},
      {"CreateUser", kDb},
      {"DropUser", kDb},
      {"ChangePassword", kDb},
      {"GrantPrivileges", kDb},
      {"FlushPrivileges", kDb},
      {"GetTriggers", kDb},
      {"DropTable", "not connected"},
      {"TruncateTable", "not connected"},
      {"DropTableCascade", "not connected"},
      {"GetConnection", "connection not found: gone"},
      {"Connect", "connection not found: gone"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(ErrorOf([&] { Call(name, {"gone"}); }), text) << name;
  }
  // For an unknown id, Disconnect and IsConnected answer without raising an error.
  EXPECT_TRUE(Call("Disconnect", {"gone"}).is_null());
  EXPECT_EQ(Call("IsConnected", {"gone"}), false);
}

// A driver with none of the capability families: each bound operation of
// a family refuses with its own text, as not-supported.
class PlainDriver : public driver::Driver {
 public:
  // Implements only the base Driver members, so every optional family is absent. Stream reports an
  // empty summary.
  driver::DriverType Type() override { return driver::kSQLite; }
  void Connect(const Context&, const driver::ConnectionConfig&) override {}
  void Disconnect() override {}
  void Ping(const Context&) override {}
  driver::ResultSummary Stream(const Context&, const std::string&, const driver::ExecOptions&,
                               driver::ResultSink&) override {
    return {};
  }
};

TEST_F(AppCoreTest, OperationsOfAMissingCapabilityKeepTheirTexts) {
  // This registration comes after SetUp's, and the expected texts require the sqlite connection
  // opened next to be built from it.
  app->registry().Register(driver::kSQLite, [] { return std::make_shared<PlainDriver>(); });
  const std::string id = Open(driver::kSQLite);
  const std::string kDriver = "operation not supported by this driver";
  // Most operations share one not-supported text. DropRoutine and the two JSON transfer operations
  // each use a text of their own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GetProcesses", kDriver},
      {"KillProcess", kDriver},
      {"CreateDatabase", kDriver},
      {"DropDatabase", kDriver},
      {"RenameDatabase", kDriver},
      {"CreateView", kDriver},
      {"DropView", kDriver},
      {"DropRoutine", "not supported"},
      {"ListUsers", kDriver},
      {"CreateUser", kDriver},
      {"DropUser", kDriver},
      {"ChangePassword", kDriver},
      {"GrantPrivileges", kDriver},
      {"FlushPrivileges", kDriver},
      {"GetKeyValue", kDriver},
      {"ExecuteRedisCommand", kDriver},
      {"CreateCollection", kDriver},
      {"CreateIndex", kDriver},
      {"DropIndex", kDriver},
      {"ExportCollectionJSON", "this driver does not support JSON export"},
      {"ImportJSONToCollection", "this driver does not support JSON import"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(ErrorOf([&] { Call(name, {id}); }), text) << name;
  }
  // The value 5 is in range, so this call gets past the range check before it meets the missing
  // capability.
  EXPECT_EQ(ErrorOf([&] { Call("ResetAutoIncrement", {id, "", "t", 5}); }), kDriver);
}

TEST_F(AppCoreTest, ForwardingOperationsPassTheirArguments) {
  std::string id = Open("mysql");
  struct Case {
    std::string name;
    // The test puts the connection id first, then these values.
    Json args;  // after the connection id
    std::string op;
    std::vector<std::string> recorded;
  };
  // The fake records arguments as strings. Objects are dumped compactly ({"a":1}), 2^53+1 keeps
  // all its digits, and a privilege list is spread into separate arguments.
  const std::vector<Case> cases = {
      {"GetDatabases", Json::array(), "Databases", {}},
      {"GetTables", {"shop"}, "Tables", {"shop"}},
      {"GetTableStructure", {"shop", "orders"}, "TableStructure", {"shop", "orders"}},
      {"GetViews", {"shop"}, "Views", {"shop"}},
      {"GetFunctions", {"shop"}, "Functions", {"shop"}},
      {"GetServerInfo", Json::array(), "ServerInfo", {}},
      {"GetProcesses", Json::array(), "Processes", {}},
      {"KillProcess", {int64_t(9007199254740993)}, "KillProcess", {"9007199254740993"}},
      {"InsertRow", {"shop", "t", {{"a", 1}}}, "InsertRow", {"shop", "t", R"({"a":1})"}},
      {"UpdateRow",
       {"shop", "t", {{"id", 2}}, {{"a", "x"}}},
       "UpdateRow",
       {"shop", "t", R"({"id":2})", R"({"a":"x"})"}},
      {"DeleteRow", {"shop", "t", {{"id", 2}}}, "DeleteRow", {"shop", "t", R"({"id":2})"}},
      {"CreateDatabase", {"n"}, "CreateDatabase", {"n"}},
      {"DropDatabase", {"n"}, "DropDatabase", {"n"}},
      {"RenameDatabase", {"a", "b"}, "RenameDatabase", {"a", "b"}},
      {"ResetAutoIncrement", {"shop", "t", 42}, "ResetAutoIncrement", {"shop", "t", "42"}},
      {"CreateView", {"shop", "v", "SELECT 1"}, "CreateView", {"shop", "v", "SELECT 1"}},
      {"DropView", {"shop", "v"}, "DropView", {"shop", "v"}},
      {"DropRoutine", {"shop", "p", "PROCEDURE"}, "DropRoutine", {"shop", "p", "PROCEDURE"}},
      {"ListUsers", Json::array(), "ListUsers", {}},
      {"CreateUser", {"u", "pw", "%"}, "CreateUser", {"u", "pw", "%"}},
      {"DropUser", {"u", "%"}, "DropUser", {"u", "%"}},
      {"ChangePassword", {"u", "%", "new"}, "ChangePassword", {"u", "%", "new"}},
      {"GrantPrivileges",
       {"u", "%", "shop", {"SELECT", "INSERT"}},
       "GrantPrivileges",
       {"u", "%", "shop", "SELECT", "INSERT"}},
      {"FlushPrivileges", Json::array(), "FlushPrivileges", {}},
  };
  for (const auto& c : cases) {
    Json args = Json::array({id});
    for (const auto& a : c.args) args.push_back(a);
    Call(c.name, args);
    auto last = Last().calls().back();
    EXPECT_EQ(last.op, c.op) << c.name;
    EXPECT_EQ(last.args, c.recorded) << c.name;
  }
  driver::Table orders;
  orders.name = "orders";
  orders.rows = 3;
  Last().tables = {orders};
  // Table entries are encoded with the name and row count set above.
  EXPECT_EQ(Call("GetTables", {id, "shop"}), Json::parse(R"([{"name":"orders","rows":3}])"));
  // An empty database list is encoded as an empty array, unlike ListConnections and history, which
  // give null when empty.
  EXPECT_EQ(Call("GetDatabases", {id}), Json::array());
  // A value of the wrong type rejects the call before the driver sees it.
  size_t before = Last().calls().size();
  // "12" is text where KillProcess takes an integer, so decoding fails and the recorded call count
  // is unchanged.
  EXPECT_NE(ErrorOf([&] { Call("KillProcess", {id, "12"}); }), "<no error>");
  EXPECT_EQ(Last().calls().size(), before);
}

// The drivers spell the next value (or it less one) into a statement: a
// value outside 1…2^63−1 is refused before any driver sees it; a number
// beyond int64 does not even decode.
TEST_F(AppCoreTest, ResetAutoIncrementTakesOnlyOneToTheLargestInt64) {
  std::string id = Open("mysql");
  const std::string kRange = ": it must be between 1 and 9223372036854775807";
  struct Case {
    Json value;
    std::string error;  // "" when the driver gets the call
  };
  // Values from 1 through INT64_MAX reach the driver; 0, -1 and INT64_MIN are refused with the
  // value spelled out in the error.
  const std::vector<Case> cases = {
      {INT64_MIN, "invalid next value -9223372036854775808" + kRange},
      {-1, "invalid next value -1" + kRange},
      {0, "invalid next value 0" + kRange},
      {1, ""},
      {INT64_MAX, ""},
  };
  for (const auto& c : cases) {
    size_t before = Last().calls().size();
    std::string err = ErrorOf([&] { Call("ResetAutoIncrement", {id, "shop", "t", c.value}); });
    if (c.error.empty()) {
      EXPECT_EQ(err, "<no error>") << c.value;
      // The driver receives the exact digits, for example "9223372036854775807" for INT64_MAX.
      EXPECT_EQ(Last().calls().back().args.back(), DumpJson(c.value));
    } else {
      EXPECT_EQ(err, c.error) << c.value;
      EXPECT_EQ(Last().calls().size(), before);
    }
  }
  size_t before = Last().calls().size();
  EXPECT_NE(ErrorOf([&] {
              // 9223372036854775808 is 2^63, one past INT64_MAX, so decoding fails. The driver
              // sees nothing, even though the connection id "x" was never opened.
              Call("ResetAutoIncrement", Json::parse(R"(["x","s","t",9223372036854775808])"));
            }),
            "<no error>");
  EXPECT_EQ(Last().calls().size(), before);
}

TEST_F(AppCoreTest, AnEmptySettingKeyIsRefused) {
  EXPECT_EQ(ErrorOf([&] { Call("SetSetting", {"", "v"}); }), "setting key is empty");
  // The refused key is also not stored.
  EXPECT_EQ(Call("GetAllSettings").count(""), 0u);
}

TEST_F(AppCoreTest, TriggersPerDriverType) {
  std::string my = Open("mysql");
  QueryResult r;
  r.columns = std::vector<driver::Column>{
      {"TRIGGER_NAME", ""}, {"EVENT_OBJECT_TABLE", ""}, {"EVENT_MANIPULATION", ""}};
  // Only three values are given, and the event is null. Missing and null columns come back as ""
  // in the trigger entry.
  r.rows = std::vector<driver::Row>{{"trg", "orders", nullptr}};
  Last().default_result = r;
  Json got = Call("GetTriggers", {my, "it's\\db"});
  // The schema name is written as a literal: the quote is doubled and each backslash is doubled,
  // so it's\db becomes 'it''s\\db'. The unescaped name goes to the driver as the database.
  EXPECT_EQ(Last().statements().back(),
            "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, EVENT_MANIPULATION, ACTION_TIMING, "
            "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
            "'it''s\\\\db' ORDER BY TRIGGER_NAME");
  EXPECT_EQ(Last().calls().back().database, "it's\\db");
  EXPECT_EQ(got, Json::parse(
                     R"([{"name":"trg","table":"orders","event":"","timing":"","statement":""}])"));

  Last().default_result = QueryResult{};
  Last().default_result.error = "Access denied";
  // An error carried in the driver's result is raised with its text unchanged.
  EXPECT_EQ(ErrorOf([&] { Call("GetTriggers", {my, "db"}); }), "Access denied");

  std::string pg = Open("postgresql");
  Last().default_result = QueryResult{};
  // An empty PostgreSQL result gives an empty array. The statement is checked by the pieces that
  // group each trigger's events into one row and leave the system schemas out.
  EXPECT_EQ(Call("GetTriggers", {pg, "app"}), Json::array());
  std::string sql = Last().statements().back();
  for (const char* part :
       {"information_schema.triggers", "string_agg(event_manipulation, '/')",
        "PARTITION BY trigger_schema, trigger_name, event_object_table",
        "ORDER BY event_manipulation", "NOT IN ('pg_catalog', 'information_schema')",
        "ORDER BY trigger_schema, trigger_name, event_object_table, "
        "action_timing"}) {
    EXPECT_NE(sql.find(part), std::string::npos) << part;
  }

  // SQLite's list comes from sqlite_master, its timing and event read from
  // each trigger's CREATE text.
  std::string lite = Open("sqlite");
  r.columns = std::vector<driver::Column>{{"trigger_name", ""},
                                          {"event_object_table", ""},
                                          {"event_manipulation", ""},
                                          {"action_timing", ""},
                                          {"action_statement", ""}};
  r.rows = std::vector<driver::Row>{{"audit", "orders", "INSERT", "AFTER",
                                     "CREATE TRIGGER audit AFTER INSERT ON orders BEGIN "
                                     "SELECT 1; END"}};
  Last().default_result = r;
  EXPECT_EQ(
      Call("GetTriggers", {lite, "main"}),
      Json::parse(
          R"j([{"name":"audit","table":"orders","event":"INSERT","timing":"AFTER",)j"
          R"j("statement":"CREATE TRIGGER audit AFTER INSERT ON orders BEGIN SELECT 1; END"}])j"));
  EXPECT_NE(Last().statements().back().find("FROM sqlite_master WHERE type = 'trigger'"),
            std::string::npos);

  // These types run no statement for triggers and answer with an empty array.
  for (std::string type : {"mssql", "oracle", "mongodb", "redis"}) {
    std::string id = Open(type);
    EXPECT_EQ(Call("GetTriggers", {id, "db"}), Json::array()) << type;
    EXPECT_TRUE(Last().statements().empty()) << type;
  }
}

TEST_F(AppCoreTest, TruncateStatementsPerType) {
  struct Case {
    std::string type, database, table, sent;
  };
  // Each dialect quotes with its own marks and doubles that mark inside names: ` for MySQL, " for
  // PostgreSQL and Oracle, ] for MSSQL. An empty database leaves the name unqualified, MSSQL adds
  // dbo when no schema is given, and SQLite keeps a dot inside the name.
  const std::vector<Case> cases = {
      {"mysql", "sh`op", "or`ders", "DELETE FROM `sh``op`.`or``ders`"},
      {"mariadb", "", "t", "DELETE FROM `t`"},
      {"postgresql", "app", "Orders", "DELETE FROM \"Orders\""},
      {"postgresql", "app", "sales.Or\"ders", "DELETE FROM \"sales\".\"Or\"\"ders\""},
      // Two readings: each is looked up first; none exists, so the first.
      {"postgresql", "app", "a.b.c", "DELETE FROM \"a\".\"b.c\""},
      {"mssql", "app", "dbo.t]x", "DELETE FROM [dbo].[t]]x]"},
      {"mssql", "app", "t", "DELETE FROM [dbo].[t]"},
      {"oracle", "HR", "EMP", "DELETE FROM \"HR\".\"EMP\""},
      {"oracle", "HR", "SCOTT.EMP", "DELETE FROM \"SCOTT\".\"EMP\""},
      {"sqlite", "main", "my.table", "DELETE FROM \"my.table\""},
  };
  for (const auto& c : cases) {
    std::string id = Open(c.type);
    Call("TruncateTable", {id, c.database, c.table});
    ASSERT_FALSE(Last().statements().empty()) << c.type << " " << c.table;
    EXPECT_EQ(Last().statements().back(), c.sent) << c.type << " " << c.table;
    // Only the three-part PostgreSQL name costs two lookups before the DELETE; every other case
    // sends the single statement.
    EXPECT_EQ(Last().statements().size(), c.table == "a.b.c" ? 3u : 1u) << c.type << " " << c.table;
    EXPECT_EQ(Last().calls().back().database, c.database) << c.type;
  }
  std::string redis = Open("redis");
  EXPECT_EQ(ErrorOf([&] {
              Call("TruncateTable", {redis, "0", "key"});
            }),
            "operation not supported by this driver");

  // The driver's result error is raised as the call's error.
  std::string refused = Open("sqlite");
  Last().default_result.error = "no such table: t";
  EXPECT_EQ(ErrorOf([&] { Call("TruncateTable", {refused, "", "t"}); }), "no such table: t");
}

TEST_F(AppCoreTest, DropTableRunsTheDriversStatementInTheDatabase) {
  std::string id = Open("redis");
  // The name goes to the driver's DropTableSQL together with database "3", and the statement it
  // returns is then run in that database.
  Call("DropTable", {id, "3", "user:1"});
  auto calls = Last().calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].op, "DropTableSQL");
  EXPECT_EQ(calls[calls.size() - 2].args, (std::vector<std::string>{"3", "user:1"}));
  EXPECT_EQ(calls.back().args[0], "DROP TABLE \"user:1\"");
  EXPECT_EQ(calls.back().database, "3");

  // An error from running the drop statement is raised with its text unchanged.
  Last().default_result.error = "Cannot drop table 'a' referenced by a foreign key";
  EXPECT_EQ(ErrorOf([&] {
              Call("DropTable", {id, "3", "a"});
            }),
            "Cannot drop table 'a' referenced by a foreign key");

  // Without cascade support of its own, a type drops as DropTable does: the
  // dialect's statement on the resolved name.
  std::string sqlite = Open("sqlite");
  Call("DropTableCascade", {sqlite, "main", "t"});
  // Exactly one statement is sent: the dialect's plain DROP.
  EXPECT_EQ(Last().statements(), std::vector<std::string>{"DROP TABLE \"t\";"});
}

TEST_F(AppCoreTest, PostgresCascadeAddressesTheSchema) {
  std::string id = Open("postgresql");
  // The schema is split from the name, each part is quoted, and the quote inside is doubled. IF
  // EXISTS and CASCADE are added, and the statement runs in database "app".
  Call("DropTableCascade", {id, "app", "sales.Or\"ders"});
  Call("DropTableCascade", {id, "app", "plain"});
  EXPECT_EQ(Last().statements(),
            (std::vector<std::string>{"DROP TABLE IF EXISTS \"sales\".\"Or\"\"ders\" CASCADE",
                                      "DROP TABLE IF EXISTS \"plain\" CASCADE"}));
  EXPECT_EQ(Last().calls().back().database, "app");
}

TEST_F(AppCoreTest, MySQLCascadeRunsOnOnePinnedSession) {
  pinning = true;
  struct Case {
    // Either set as an error in that statement's result or raised from the call, depending on
    // throws.
    std::string fail;     // statement that is refused ("" none)
    bool throws = false;  // the refusal is a failed call instead
    std::string error;    // expected error text
    std::vector<std::string> ops;
  };
  const std::string kOff = "SET FOREIGN_KEY_CHECKS=0";
  const std::string kDrop = "DROP TABLE IF EXISTS `shop`.`ord``ers`";
  const std::string kOn = "SET FOREIGN_KEY_CHECKS=1";
  // The three statements run on one pinned session. If the drop fails, checks are still turned
  // back on and the drop's error is returned. If turning checks back on fails, the session is
  // discarded and the call still succeeds. If turning checks off fails, the call stops there with
  // the "disable FK checks" prefix.
  const std::vector<Case> cases = {
      {"",
       false,
       "<no error>",
       {"Pin", "Execute " + kOff, "Execute " + kDrop, "Execute " + kOn, "Release"}},
      {kDrop,
       false,
       "refused",
       {"Pin", "Execute " + kOff, "Execute " + kDrop, "Execute " + kOn, "Release"}},
      {kDrop,
       true,
       "refused",
       {"Pin", "Execute " + kOff, "Execute " + kDrop, "Execute " + kOn, "Release"}},
      {kOn,
       false,
       "<no error>",
       {"Pin", "Execute " + kOff, "Execute " + kDrop, "Execute " + kOn, "Discard", "Release"}},
      {kOn,
       true,
       "<no error>",
       {"Pin", "Execute " + kOff, "Execute " + kDrop, "Execute " + kOn, "Discard", "Release"}},
      {kOff, false, "disable FK checks: refused", {"Pin", "Execute " + kOff, "Release"}},
      {kOff, true, "disable FK checks: refused", {"Pin", "Execute " + kOff, "Release"}},
  };
  for (const auto& c : cases) {
    // Each case opens a new connection, so Last and d refer to this case's driver only.
    std::string id = Open("mysql");
    FakeDriver& d = Last();
    // Failing through the result and failing through a raised error are both checked, and both
    // must give the same calls and text.
    if (!c.fail.empty() && !c.throws) d.results[c.fail].error = "refused";
    if (c.throws) {
      std::string fail = c.fail;
      d.on_call = [fail](const FakeDriver::Call& call) {
        if (call.op == "Execute" && call.args[0] == fail) throw Error("refused");
      };
    }
    EXPECT_EQ(ErrorOf([&] {
                Call("DropTableCascade", {id, "shop", "ord`ers"});
              }),
              c.error)
        << c.fail;
    std::vector<std::string> ops;
    for (const auto& call : d.calls()) {
      if (call.op == "Connect") continue;
      // Every call after Connect, Pin and Release included, must be on session 1 for the steps to
      // share one session's FK setting.
      EXPECT_EQ(call.session, 1) << call.op;
      if (call.op == "Execute") {
        EXPECT_EQ(call.database, "shop");
      }
      ops.push_back(call.op + (call.op == "Execute" ? " " + call.args[0] : ""));
    }
    EXPECT_EQ(ops, c.ops) << c.fail << (c.throws ? " (throws)" : "");
    // Disconnects so this case's connection is not left open while the next case runs.
    Call("Disconnect", {id});
  }
}

}  // namespace
}  // namespace ostrel::app
