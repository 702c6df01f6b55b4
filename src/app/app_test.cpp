#include "app/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "app/bindings.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/recording_shell.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;
using testing::RecordingShell;
using testing::TempEnv;

TEST(App, RegistryHoldsTheEightTypes) {
  auto app = App::NewApp();
  auto types = app->registry().Available();
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"mariadb", "mongodb", "mssql", "mysql", "oracle",
                                             "postgresql", "redis", "sqlite"}));
  EXPECT_EQ(app->registry().Create("mariadb")->Type(), "mysql");
  for (const auto& type : driver::AllTypes()) {
    auto drv = app->registry().Create(type);
    EXPECT_FALSE(drv->Features().empty()) << type;
  }
}

// What a driver lists and what it can do say the same for every registered
// type: the type's list is what its driver lists, and a feature that rests
// on a capability is listed exactly when the driver has it (the narrower
// ones, the process list and views, only where it has it).
TEST(App, EveryDriverListsWhatItsCapabilitiesOffer) {
  auto app = App::NewApp();
  using driver::Driver;
  struct Rest {
    const char* feature;
    std::function<bool(Driver&)> can;
    bool exact;
  };
  const std::vector<Rest> rests = {
      {"sql", [](Driver& d) { return d.SqlDialect() != nullptr; }, true},
      {"users", [](Driver& d) { return d.Capability<driver::AccountAdmin>() != nullptr; }, true},
      {"collections",
       [](Driver& d) { return d.Capability<driver::CollectionCreator>() != nullptr; }, true},
      {"key_value", [](Driver& d) { return d.Capability<driver::KeyValueStore>() != nullptr; },
       true},
      {"process_list", [](Driver& d) { return d.Capability<driver::ProcessAdmin>() != nullptr; },
       false},
      {"views", [](Driver& d) { return d.Capability<driver::ObjectAdmin>() != nullptr; }, false},
  };
  for (const auto& type : app->registry().Available()) {
    auto drv = app->registry().Create(type);
    const auto features = drv->Features();
    EXPECT_EQ(features, driver::FeaturesOf(type)) << type;
    for (const auto& r : rests) {
      const bool listed = std::find(features.begin(), features.end(), r.feature) != features.end();
      if (r.exact) {
        EXPECT_EQ(listed, r.can(*drv)) << type << ": " << r.feature;
      } else if (listed) {
        EXPECT_TRUE(r.can(*drv)) << type << ": " << r.feature;
      }
    }
  }
}

// Each SQL type's dialect is found by its type, and is the one its drivers
// speak; the types whose commands are not SQL have none.
TEST(App, RegistryGivesEachSqlTypeTheDialectOfItsDriver) {
  auto app = App::NewApp();
  const auto& registry = app->registry();
  for (const char* type : {"mysql", "mariadb", "postgresql", "sqlite", "mssql", "oracle"}) {
    EXPECT_NE(registry.DialectOf(type), nullptr) << type;
    EXPECT_EQ(registry.DialectOf(type), registry.Create(type)->SqlDialect()) << type;
  }
  for (const char* type : {"redis", "mongodb", "", "fake"})
    EXPECT_EQ(registry.DialectOf(type), nullptr);
  EXPECT_EQ(registry.Create("redis")->SqlDialect(), nullptr);
  EXPECT_EQ(registry.Create("mongodb")->SqlDialect(), nullptr);
  EXPECT_EQ(registry.DialectOf(driver::kMySQL), registry.DialectOf(driver::kMariaDB));
  EXPECT_NE(registry.DialectOf(driver::kMySQL), registry.DialectOf(driver::kPostgreSQL));
}

// What the layers above the drivers ask in place of a driver's type, from
// each type's real (unconnected) driver and the dialect it speaks: how the
// row import opens its transaction and writes rows, how the SQL-file import
// selects a database and keeps its sessions, how a JSON export orders
// nested fields.
TEST(App, EachTypeStatesTheFactsTheLayersAboveAsk) {
  auto app = App::NewApp();
  auto facts = [&](const std::string& type) {
    std::shared_ptr<driver::Driver> drv = app->registry().Create(type);
    std::string out;
    if (const driver::Dialect* d = drv->SqlDialect()) {
      out += "begin=" + d->BeginSQL() +
             " numeric_booleans=" + std::to_string(d->NumericBooleans()) +
             " multi_row=" + std::to_string(d->MultiRowInsert()) +
             " backslashes=" + std::to_string(d->BackslashEscapes()) +
             " use=" + d->UseDatabaseSQL("d");
    } else {
      out += "no dialect";
    }
    auto* pinner = dynamic_cast<driver::SessionPinner*>(drv.get());
    out += " per_database=" + (pinner ? std::to_string(pinner->SessionsPerDatabase()) : "-");
    auto* exporter = dynamic_cast<driver::JSONExporter*>(drv.get());
    out += " nested_order=" + (exporter ? std::to_string(exporter->KeepsNestedOrder()) : "-");
    return out;
  };
  const std::map<std::string, std::string> want = {
      {"mysql",
       "begin=START TRANSACTION numeric_booleans=0 multi_row=1 backslashes=1 use=USE `d` "
       "per_database=0 nested_order=-"},
      {"mariadb",
       "begin=START TRANSACTION numeric_booleans=0 multi_row=1 backslashes=1 use=USE `d` "
       "per_database=0 nested_order=-"},
      {"postgresql",
       "begin=BEGIN numeric_booleans=0 multi_row=1 backslashes=0 use= per_database=1 "
       "nested_order=-"},
      {"sqlite",
       "begin=BEGIN numeric_booleans=0 multi_row=1 backslashes=0 use= per_database=0 "
       "nested_order=-"},
      {"mssql",
       "begin=BEGIN TRANSACTION numeric_booleans=1 multi_row=1 backslashes=0 use= "
       "per_database=0 nested_order=-"},
      {"oracle",
       "begin= numeric_booleans=1 multi_row=0 backslashes=0 use= per_database=0 "
       "nested_order=-"},
      {"redis", "no dialect per_database=- nested_order=0"},
      {"mongodb", "no dialect per_database=- nested_order=1"},
  };
  std::map<std::string, std::string> got;
  for (const auto& type : driver::AllTypes()) got[type] = facts(type);
  EXPECT_EQ(got, want);
}

// The bound Connect of a SQL Server connection reaches the real FreeTDS: a
// closed port fails with its text, which names no password.
TEST(App, SqlServerConnectFailsWithTheDriversText) {
  TempEnv env;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  driver::ConnectionConfig c;
  c.name = "sql server";
  c.type = "mssql";
  c.host = "127.0.0.1";
  c.port = ntohs(addr.sin_port);
  c.username = "sa";
  c.password = "hunter2-secret";
  std::string id = app->SaveConnection(c);
  std::string err = ErrorOf([&] { Invoke(*app, "Connect", Json::array({id})); });
  EXPECT_EQ(err.rfind("failed to connect: [FreeTDS][SQL Server]Unable to connect", 0), 0u) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  app->Shutdown();
}

TEST(App, EmptyVersionReadsAsDev) {
  EXPECT_EQ(App::NewApp({"", "stable"})->version(), "dev");
  EXPECT_EQ(App::NewApp({"v2", "beta"})->version(), "v2");
}

TEST(App, CallsWaitForStartupAndThenAnswer) {
  TempEnv env;
  auto app = App::NewApp({"v1", "stable"});
  auto early = std::async(std::launch::async, [&] { return app->GetSetting("pageSize"); });
  EXPECT_EQ(early.wait_for(200ms), std::future_status::timeout);
  app->Startup(nullptr);
  ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(early.get(), "100");
  EXPECT_EQ(Invoke(*app, "GetSetting", Json::array({"theme"})), "dark");
  app->Shutdown();
}

TEST(App, MachineIdIsMadeOnceAndKept) {
  TempEnv env;
  std::string first;
  {
    auto app = App::NewApp({"v1", "stable"});
    app->Startup(nullptr);
    first = app->GetSetting("machineId");
    app->Shutdown();
  }
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  EXPECT_EQ(app->GetSetting("machineId"), first);
  app->Shutdown();
}

TEST(App, ShutdownClosesTheStoreAndRefusesLaterCalls) {
  TempEnv env;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  app->SetSetting("theme", "light");
  EXPECT_TRUE(testing::FileExists(env.store_path() + "-wal"));
  app->Shutdown();
  EXPECT_FALSE(testing::FileExists(env.store_path() + "-wal"));
  EXPECT_THROW(app->GetSetting("theme"), Error);
}

TEST(App, ShutdownWaitsForCallsInFlight) {
  TempEnv env;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  // Another connection holds the write lock, so SetSetting waits inside the store.
  auto blocker = store::Database::Open(env.store_path());
  blocker->Exec("BEGIN IMMEDIATE");
  auto call = std::async(std::launch::async, [&] { app->SetSetting("theme", "light"); });
  std::this_thread::sleep_for(100ms);
  auto shutdown = std::async(std::launch::async, [&] { app->Shutdown(); });
  EXPECT_EQ(shutdown.wait_for(300ms), std::future_status::timeout);
  blocker->Exec("COMMIT");
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(call.get());
  ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
  blocker->Close();
  auto check = store::Store::New();
  EXPECT_EQ(check->GetSetting("theme"), "light");
}

TEST(App, StoreFailureStopsStartupAndFailsWaitingCalls) {
  TempEnv env;
  testing::MakeDirs(env.config_dir());
  testing::WriteFileBytes(env.config_dir() + "/Ostrel", "not a folder");
  auto app = App::NewApp({"v1", "stable"});
  auto early = std::async(std::launch::async, [&] { return app->GetSetting("theme"); });
  try {
    app->Startup(nullptr);
    FAIL() << "start-up succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("failed to initialize store: failed to create data dir: ", 0),
        0u)
        << e.what();
  }
  try {
    early.get();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to initialize store: ", 0), 0u);
  }
  app->Shutdown();  // nothing to close; must not hang or crash
}

TEST(App, BetaChannelRunsOneUpdateCheckAndTellsThePage) {
  TempEnv env;
  RecordingShell shell;
  auto app = App::NewApp({"v1.0.0-beta.13", "beta"});
  app->Startup(&shell);
  EXPECT_TRUE(shell.WaitFor("beta:status-updated []", 10s));
  app->Shutdown();
  EXPECT_EQ(shell.events(), std::vector<std::string>{"beta:status-updated []"});

  RecordingShell quiet;
  auto stable = App::NewApp({"v1.0.0", "stable"});
  stable->Startup(&quiet);
  stable->Shutdown();
  EXPECT_TRUE(quiet.events().empty());
}

TEST(Bindings, DecodesArgumentsAndRejectsWrongTypes) {
  TempEnv env;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  EXPECT_EQ(Invoke(*app, "SetSetting", Json::array({"pageSize", "50"})), nullptr);
  EXPECT_EQ(Invoke(*app, "GetSetting", Json::array({"pageSize"})), "50");
  EXPECT_EQ(Invoke(*app, "GetAllSettings", Json::array()).size(), 20u);
  EXPECT_EQ(Invoke(*app, "GetSetting", Json::array()), "");  // missing argument: ""
  auto rejects = [&](const std::string& op, const Json& args, const std::string& text) {
    try {
      Invoke(*app, op, args);
      ADD_FAILURE() << op << " accepted " << args.dump();
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  };
  rejects("SetSetting", Json::array({"pageSize", 50}), "argument 2");
  rejects("GetSetting", Json::object(), "arguments must be a JSON array");
  rejects("NoSuchThing", Json::array(), "unknown operation: NoSuchThing");
  // Each parameter type has its own check, named by the argument's position;
  // every one rejects before the operation runs (which would say "not
  // connected to database").
  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"KillProcess", {"c", "7"}, R"(invalid value for "argument 2": expected an integer)"},
      {"KillProcess",
       {"c", 9223372036854775808u},
       R"(invalid value for "argument 2": expected a 64-bit integer)"},
      {"InsertRow", {"c", "db", "t", 5}, R"(invalid value for "argument 4": expected an object)"},
      {"UpdateRow",
       {"c", "db", "t", Json::object(), "x"},
       R"(invalid value for "argument 5": expected an object)"},
      {"GrantPrivileges",
       {"c", "u", "h", "db", {"SELECT", 1}},
       R"(invalid value for "argument 5": expected a list of text)"},
      {"GetTables", {true}, R"(invalid value for "argument 1": expected text)"},
      {"SaveConnection", {"x"}, "invalid value for connection: expected an object"},
      {"SaveConnection", {{{"port", "5432"}}}, R"(invalid value for "port": expected an integer)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Invoke(*app, c.op, c.args); }), c.error) << c.op << " " << c.args;
  }
  // Missing and null arguments are zero values; results keep their JSON form.
  EXPECT_EQ(ErrorOf([&] {
              Invoke(*app, "InsertRow", {"c", nullptr, "t"});
            }),
            "not connected to database");
  EXPECT_EQ(Invoke(*app, "GetDriverFeatures", {"none"}), nullptr);     // absent list: null
  EXPECT_EQ(Invoke(*app, "GetSavedQueries", Json::array()), nullptr);  // none saved: null
  EXPECT_EQ(Invoke(*app, "GetAvailableDrivers", Json::array()).size(), 8u);
  EXPECT_EQ(Invoke(*app, "IsConnected", {"none"}), false);
  EXPECT_EQ(Invoke(*app, "GetSetting", Json::array({"pageSize"})), "50");  // unchanged
  app->Shutdown();
}

}  // namespace
}  // namespace ostrel::app
