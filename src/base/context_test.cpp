#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(ctx.Err(), "");
  EXPECT_NO_THROW(ctx.ThrowIfDone());
}

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  std::atomic<int> calls{0};
  auto registration = child.OnCancel([&] { ++calls; });
  cancel();
  cancel();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), "context canceled");
  EXPECT_EQ(calls, 1);
  try {
    child.ThrowIfDone();
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "context canceled");
  }
  // Registering on a done context runs at once.
  auto late = child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  cancel_child();  // after the fact: nothing happens
}

TEST(Context, ChildCancelLeavesParentAlone) {
  auto [parent, cancel] = Context::Background().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel();
}

TEST(Context, DroppedRegistrationIsNotCalled) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  bool called = false;
  {
    auto r = ctx.OnCancel([&] { called = true; });
  }
  cancel();
  EXPECT_FALSE(called);
}

TEST(Context, DroppingARegistrationWaitsForItsRunningCallback) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto registration = ctx.OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  registration.Reset();
  EXPECT_TRUE(finished);
  canceller.join();
  // A callback may drop registrations of its own context without waiting on itself.
  auto [ctx2, cancel2] = Context::Background().WithCancel();
  CancelRegistration other;
  auto self = ctx2.OnCancel([&] { other.Reset(); });
  other = ctx2.OnCancel([] {});
  cancel2();
  EXPECT_TRUE(ctx2.Done());
}

TEST(Context, DeadlineCancelsAndWakesWaiters) {
  auto [ctx, cancel] = Context::Background().WithTimeout(50ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  std::atomic<bool> hooked{false};
  auto r = ctx.OnCancel([&] { hooked = true; });
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err(), "context deadline exceeded");
  EXPECT_TRUE(hooked);
  // A child inherits the parent's (earlier) deadline.
  auto [soon, c2] = Context::Background().WithTimeout(1h);
  auto [inner, c3] = soon.WithTimeout(2h);
  EXPECT_EQ(inner.Deadline(), soon.Deadline());
}

TEST(Context, CancelFromAnotherThreadWakesWait) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
}

}  // namespace
}  // namespace ostrel
