#include "imports/runs.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_driver.h"

namespace ostrel::imports {
namespace {

using ostrel::testing::FakeDriver;
using ostrel::testing::PinningFakeDriver;

std::vector<std::string> Ops(const FakeDriver& d) {
  std::vector<std::string> out;
  for (const auto& c : d.calls()) {
    if (c.op != "Connect") out.push_back(c.op + " " + std::to_string(c.session));
  }
  return out;
}

std::shared_ptr<FakeDriver> Connected(std::shared_ptr<FakeDriver> d) {
  driver::ConnectionConfig config;
  d->Connect(Context::Background(), config);
  return d;
}

TEST(RunsTest, IdleRunsEnd) {
  // The driver outlives the runs, whose reaper may still be releasing the
  // session when the test ends.
  auto d = Connected(std::make_shared<PinningFakeDriver>("mysql"));
  Runs runs(std::chrono::milliseconds(30));
  runs.Execute("r", "c", d, "", Context::Background(), "SET @a = 1", {});
  for (int i = 0; i < 1000 && Ops(*d).size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Ops(*d), (std::vector<std::string>{"Pin 1", "Execute 1", "Discard 1", "Release 1"}));
}

TEST(RunsTest, AnUnpinnedRunIsRolledBackAtItsEnd) {
  auto d = Connected(std::make_shared<FakeDriver>("sqlite"));
  Runs runs;
  runs.Execute("r", "c", d, "", Context::Background(), "BEGIN", {});
  runs.End("r");
  runs.End("r");
  EXPECT_EQ(d->statements(),
            (std::vector<std::string>{"BEGIN", "ROLLBACK", "PRAGMA foreign_keys = ON"}));
}

// A pinner whose pin holds the driver's only connection, as SQLite's does.
class OneConnectionPinner : public PinningFakeDriver {
 public:
  using PinningFakeDriver::PinningFakeDriver;
  bool PinHeldAcrossCalls() const override { return false; }
};

TEST(RunsTest, APinThatCannotBeHeldAcrossCallsIsNotTaken) {
  auto d = Connected(std::make_shared<OneConnectionPinner>("sqlite"));
  Runs runs;
  runs.Execute("r", "c", d, "", Context::Background(), "BEGIN", {});
  runs.Execute("r", "c", d, "", Context::Background(), "INSERT INTO t VALUES (1)", {});
  runs.End("r");
  for (const auto& op : Ops(*d)) EXPECT_EQ(op.rfind("Pin", 0), std::string::npos) << op;
  EXPECT_EQ(d->statements(), (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES (1)",
                                                       "ROLLBACK", "PRAGMA foreign_keys = ON"}));
}

}  // namespace
}  // namespace ostrel::imports
