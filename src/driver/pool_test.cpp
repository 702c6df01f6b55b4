/*
 * Exercises a generic session pool through a fake session that counts its live instances, with a
 * second counter for factory calls. Each test leases sessions with Acquire and returns them by
 * ending the lease. It then reads those counts and the pool's Open and Idle figures to tell reuse
 * apart from replacement, closing or refusal.
 */
#include "driver/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::driver {
namespace {

struct FakeSession {
  // Construction raises the shared counter and destruction lowers it, so live counts sessions not
  // yet destroyed, whether idle or leased.
  explicit FakeSession(std::atomic<int>& live) : live(live) { ++live; }
  ~FakeSession() { --live; }
  std::atomic<int>& live;
  bool in_transaction = false;
};

// live and made are declared before pool, so they outlive it and the sessions it destroys on
// teardown still have a counter to decrement.
struct Fixture {
  std::atomic<int> live{0};
  std::atomic<int> made{0};
  Pool<FakeSession> pool;
  // The third argument checks a returned session; one left in a transaction fails the check and,
  // as the transaction test shows, is closed instead of kept idle.
  explicit Fixture(PoolOptions o)
      : pool(
            o,
            [this](const Context&) {
              ++made;
              return std::make_unique<FakeSession>(live);
            },
            [](FakeSession& s) { return !s.in_transaction; }) {}
};

TEST(PoolTest, ReusesIdleSessionsAndCapsOpenOnes) {
  // Two leases at once open exactly two sessions; once both end they sit idle, and the next
  // Acquire reuses one, so the factory ran only twice.
  Fixture f(PoolOptions{2, 2, {}});
  {
    auto a = f.pool.Acquire(Context::Background());
    auto b = f.pool.Acquire(Context::Background());
    EXPECT_EQ(f.pool.Open(), 2u);
  }
  EXPECT_EQ(f.pool.Idle(), 2u);
  auto c = f.pool.Acquire(Context::Background());
  EXPECT_EQ(f.made.load(), 2);
}

TEST(PoolTest, WaiterGetsReturnedSessionOrItsContextError) {
  Fixture f(PoolOptions{1, 1, {}});
  // Held through a unique_ptr so that another thread can end the lease with reset.
  auto held = std::make_unique<Pool<FakeSession>::Lease>(f.pool.Acquire(Context::Background()));
  // A waiter whose context times out gets the context's error.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(50));
  EXPECT_THROW(
      {
        try {
          f.pool.Acquire(ctx);
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "context deadline exceeded");
          throw;
        }
      },
      Error);
  cancel();
  // A waiter that outlasts the holder gets the same session back.
  FakeSession* first = held->get();
  // Ends the only lease after 30 ms while the main thread blocks in Acquire, which must then get
  // that same session without a second factory call.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held.reset();
  });
  auto next = f.pool.Acquire(Context::Background());
  releaser.join();
  EXPECT_EQ(next.get(), first);
  EXPECT_EQ(f.made.load(), 1);
}

TEST(PoolTest, CancelWakesWaiter) {
  Fixture f(PoolOptions{1, 1, {}});
  auto held = f.pool.Acquire(Context::Background());
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(f.pool.Acquire(ctx), Error);
  canceller.join();
  // The background context has no deadline, so returning well within 2 s shows that the cancel
  // woke the waiter.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(PoolTest, BrokenOrTransactionSessionsAreClosedNotReturned) {
  Fixture f(PoolOptions{3, 3, {}});
  {
    auto a = f.pool.Acquire(Context::Background());
    a.MarkBroken();
    auto b = f.pool.Acquire(Context::Background());
    b->in_transaction = true;
    // Leases end in reverse order: c goes back idle, b fails the transaction check, and a was
    // marked broken, so only c survives.
    auto c = f.pool.Acquire(Context::Background());
  }
  EXPECT_EQ(f.pool.Idle(), 1u);
  EXPECT_EQ(f.pool.Open(), 1u);
  EXPECT_EQ(f.live.load(), 1);
}

TEST(PoolTest, ExpiredSessionsAreReplaced) {
  Fixture f(PoolOptions{2, 2, std::chrono::milliseconds(10)});
  { auto a = f.pool.Acquire(Context::Background()); }
  // 20 ms outlasts the 10 ms lifetime, so the idle session is destroyed and a new one is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto b = f.pool.Acquire(Context::Background());
  EXPECT_EQ(f.made.load(), 2);
  EXPECT_EQ(f.live.load(), 1);
}

TEST(PoolTest, CloseRefusesNewLeasesAndClosesReturnedOnes) {
  Fixture f(PoolOptions{2, 2, {}});
  auto held = std::make_unique<Pool<FakeSession>::Lease>(f.pool.Acquire(Context::Background()));
  { auto idle = f.pool.Acquire(Context::Background()); }
  // Close destroys the idle session at once and refuses new leases; the held session is destroyed
  // when its lease ends.
  f.pool.Close();
  EXPECT_EQ(f.live.load(), 1);
  EXPECT_THROW(f.pool.Acquire(Context::Background()), Error);
  held.reset();
  EXPECT_EQ(f.live.load(), 0);
}

TEST(PoolTest, FactoryFailureFreesTheSlot) {
  std::atomic<int> calls{0};
  Pool<int> pool(PoolOptions{1, 1, {}}, [&](const Context&) -> std::unique_ptr<int> {
    // The first creation throws; with room for only one session, the second Acquire still
    // succeeds, so the failed attempt did not keep its slot.
    if (++calls == 1) throw Error("refused");
    return std::make_unique<int>(7);
  });
  EXPECT_THROW(pool.Acquire(Context::Background()), Error);
  EXPECT_EQ(*pool.Acquire(Context::Background()), 7);
}

}  // namespace
}  // namespace ostrel::driver
