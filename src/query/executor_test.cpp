#include "query/executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::query {
namespace {

using driver::QueryResult;
using ostrel::testing::FakeDriver;
using ostrel::testing::PinningFakeDriver;
using ostrel::testing::TempEnv;

using ostrel::testing::ErrorOf;

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = store::Store::New();
    registry.Register("fake", [this] { return next; });
    manager = std::make_unique<connection::Manager>(*store, registry);
    executor = std::make_unique<Executor>(*manager, *store, parent);
  }
  void TearDown() override {
    manager->DisconnectAll();
    store->Close();
  }

  // Saves and opens a connection served by drv.
  std::string Open(std::shared_ptr<FakeDriver> drv) {
    driver::ConnectionConfig c;
    c.name = "c";
    c.type = "fake";
    std::string id = manager->Save(c);
    next = std::move(drv);
    manager->Connect(Context::Background(), id);
    return id;
  }

  std::vector<store::QueryHistoryEntry> History(const std::string& id) {
    return store->GetQueryHistory(id, 100).value_or(std::vector<store::QueryHistoryEntry>{});
  }

  TempEnv env;
  std::pair<Context, Context::CancelFunc> parent_pair = Context::Background().WithCancel();
  Context parent = parent_pair.first;
  std::unique_ptr<store::Store> store;
  driver::Registry registry;
  std::shared_ptr<FakeDriver> next;
  std::unique_ptr<connection::Manager> manager;
  std::unique_ptr<Executor> executor;
};

TEST_F(ExecutorTest, LimitAndCapTravelToTheDriver) {
  for (std::string type : {"mysql", "mssql", "redis"}) {
    auto drv = std::make_shared<FakeDriver>(type);
    std::string id = Open(drv);
    executor->ExecuteQuery(id, "", "SELECT * FROM t;", 100);
    std::string expected = type == "mysql" ? "SELECT * FROM t LIMIT 100" : "SELECT * FROM t;";
    EXPECT_EQ(drv->statements(), std::vector<std::string>{expected}) << type;
    ASSERT_TRUE(drv->last_options());
    EXPECT_EQ(drv->last_options()->row_limit, type == "mssql" ? 100 : 0) << type;
    EXPECT_EQ(drv->last_options()->row_cap, 1'000'001) << type;
    auto history = History(id);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].query, "SELECT * FROM t;");  // as typed
  }
}

TEST_F(ExecutorTest, DatabaseSelection) {
  auto my = std::make_shared<FakeDriver>("mariadb");
  std::string id = Open(my);
  executor->ExecuteQuery(id, "we`ird", "SELECT 1", 0);
  auto calls = my->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(my->statements(), (std::vector<std::string>{"USE `we``ird`", "SELECT 1"}));
  EXPECT_EQ(calls.back().database, "we`ird");

  auto pg = std::make_shared<FakeDriver>("postgresql");
  std::string pg_id = Open(pg);
  executor->ExecuteQuery(pg_id, "analytics", "SELECT 1", 0);
  EXPECT_EQ(pg->statements(), std::vector<std::string>{"SELECT 1"});
  EXPECT_EQ(pg->calls().back().database, "analytics");

  executor->ExecuteQuery(pg_id, "", "SELECT 2", 0);
  EXPECT_EQ(pg->calls().back().database, "");
}

TEST_F(ExecutorTest, UseRunsOnThePinnedSessionOfTheQuery) {
  auto my = std::make_shared<PinningFakeDriver>("mysql");
  std::string id = Open(my);
  executor->ExecuteQuery(id, "shop", "SELECT 1", 0);
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& call : my->calls()) {
    if (call.op != "Connect") seen.push_back({call.op, call.session});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"Pin", 1}, {"Execute", 1}, {"Execute", 1}, {"Release", 1}}));
}

TEST_F(ExecutorTest, UseFailures) {
  auto my = std::make_shared<FakeDriver>("mysql");
  my->on_call = [](const FakeDriver::Call& call) {
    if (call.op == "Execute" && call.args[0].rfind("USE ", 0) == 0) throw Error("broken pipe");
  };
  std::string id = Open(my);
  EXPECT_EQ(ErrorOf([&] { executor->ExecuteQuery(id, "db1", "SELECT 1", 0); }),
            "failed to select database db1: broken pipe");
  EXPECT_TRUE(History(id).empty());

  // A USE the server refuses is left to the server: the statement still runs.
  auto refusing = std::make_shared<FakeDriver>("mysql");
  refusing->results["USE `gone`"].error = "Unknown database 'gone'";
  std::string id2 = Open(refusing);
  executor->ExecuteQuery(id2, "gone", "SELECT 1", 0);
  EXPECT_EQ(refusing->statements(), (std::vector<std::string>{"USE `gone`", "SELECT 1"}));
}

TEST_F(ExecutorTest, HistoryRecordsEachRun) {
  auto drv = std::make_shared<FakeDriver>("sqlite");
  QueryResult select;
  select.is_select = true;
  select.rows = std::vector<driver::Row>(3, driver::Row{Json(1)});
  select.duration = 12'987'654;  // ns
  drv->results["SELECT * FROM t LIMIT 100"] = select;
  QueryResult update;
  update.rows_affected = 7;
  drv->results["UPDATE t SET a = 1"] = update;
  QueryResult refused;
  refused.error = "no such table: nope";
  refused.duration = 1'000'000;
  drv->results["SELECT * FROM nope LIMIT 100"] = refused;
  std::string id = Open(drv);

  EXPECT_EQ(executor->ExecuteQuery(id, "", "SELECT * FROM t", 100), select);
  executor->ExecuteQuery(id, "", "UPDATE t SET a = 1", 100);
  EXPECT_EQ(executor->ExecuteQuery(id, "", "SELECT * FROM nope", 100).error, "no such table: nope");

  auto history = History(id);  // newest first
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2].query, "SELECT * FROM t");
  EXPECT_EQ(history[2].duration, 12);
  EXPECT_EQ(history[2].row_count, 3);
  EXPECT_EQ(history[2].error, "");
  EXPECT_EQ(history[1].row_count, 7);
  EXPECT_EQ(history[0].row_count, 0);
  EXPECT_EQ(history[0].error, "no such table: nope");
  EXPECT_EQ(history[0].duration, 1);
}

TEST_F(ExecutorTest, HistoryCountsRowsTheDriverOnlyCounted) {
  auto drv = std::make_shared<FakeDriver>("postgresql");
  drv->default_result.is_select = true;
  drv->default_result.rows = std::vector<driver::Row>(4);
  drv->default_result.truncated_at = 2'500'000;
  std::string id = Open(drv);
  executor->ExecuteQuery(id, "", "SELECT * FROM big", 0);
  EXPECT_EQ(History(id).at(0).row_count, 2'500'000);
}

TEST_F(ExecutorTest, FailuresOfTheCallWriteNoHistory) {
  EXPECT_EQ(ErrorOf([&] { executor->ExecuteQuery("missing", "", "SELECT 1", 0); }),
            "not connected: missing");
  auto drv = std::make_shared<FakeDriver>("sqlite");
  drv->on_call = [](const FakeDriver::Call& call) {
    if (call.op == "Execute") throw Error("database is locked");
  };
  std::string id = Open(drv);
  EXPECT_EQ(ErrorOf([&] { executor->ExecuteQuery(id, "", "SELECT 1", 0); }), "database is locked");
  EXPECT_TRUE(History(id).empty());
}

TEST_F(ExecutorTest, CancelQueryStopsTheRunningQuery) {
  executor->CancelQuery();  // nothing running: nothing happens
  auto drv = std::make_shared<FakeDriver>("sqlite");
  drv->block_until_cancelled = true;
  std::string id = Open(drv);
  auto running =
      std::async(std::launch::async, [&] { return executor->ExecuteQuery(id, "", "SELECT 1", 0); });
  while (drv->executing() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  executor->CancelQuery();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get().error, "context canceled");
  EXPECT_EQ(History(id).at(0).error, "context canceled");
  executor->CancelQuery();  // the slot is empty again
}

TEST_F(ExecutorTest, AnEarlierQueryEndingLeavesTheLaterOneCancellable) {
  // The first query waits until the test lets it end; the second runs until
  // it is cancelled.
  auto drv = std::make_shared<FakeDriver>("sqlite");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  drv->on_call = [released](const FakeDriver::Call& call) {
    if (call.op == "Execute" && call.args[0] == "SELECT 1") released.wait();
  };
  drv->blocking = {"SELECT 2"};
  std::string id = Open(drv);
  auto first =
      std::async(std::launch::async, [&] { return executor->ExecuteQuery(id, "", "SELECT 1", 0); });
  while (drv->statements().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second =
      std::async(std::launch::async, [&] { return executor->ExecuteQuery(id, "", "SELECT 2", 0); });
  while (drv->executing() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.set_value();  // the first ends while the second runs
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get().error, "");
  executor->CancelQuery();  // reaches the second
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second.get().error, "context canceled");
}

TEST_F(ExecutorTest, CancellingTheParentEndsEveryRunningQuery) {
  auto drv = std::make_shared<FakeDriver>("sqlite");
  drv->block_until_cancelled = true;
  std::string id = Open(drv);
  auto first =
      std::async(std::launch::async, [&] { return executor->ExecuteQuery(id, "", "SELECT 1", 0); });
  auto second =
      std::async(std::launch::async, [&] { return executor->ExecuteQuery(id, "", "SELECT 2", 0); });
  while (drv->executing() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  parent_pair.second();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get().error, "context canceled");
  EXPECT_EQ(second.get().error, "context canceled");
}

}  // namespace
}  // namespace ostrel::query
