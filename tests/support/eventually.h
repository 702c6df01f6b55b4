// Eventually — waiting for a condition that another thread or the server
// brings about, with a bound, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::testing {

// Polls until done() holds, for up to ten seconds; returns whether it did.
inline bool Eventually(const std::function<bool()>& done) {
  using Clock = std::chrono::steady_clock;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace ostrel::testing
