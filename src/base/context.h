// ostrel::Context — cancellation and a deadline for one call. What a call
// is asked to do travels in its own typed arguments (for statements,
// driver::ExecOptions), not here.
//
// A Context is a cheap handle; copies share the same cancellation state.
// Derived contexts (WithCancel, WithDeadline, WithTimeout) are cancelled when
// their parent is. Drivers hook their client library's own cancel
// (sqlite3_interrupt, PQcancel, KILL QUERY…) with OnCancel. All methods are
// safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class CancelRegistration;

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  // A function that cancels the context it came with; calling it again, or
  // after the work ended, does nothing.
  using CancelFunc = std::function<void()>;

  // The root context: never cancelled, no values.
  static Context Background();

  // A child that is cancelled by the returned function or with its parent.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that is cancelled at the deadline, by the function or with its parent.
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline) const;
  std::pair<Context, CancelFunc> WithTimeout(Clock::duration timeout) const;
  bool Done() const;
  // "context canceled", "context deadline exceeded", or empty while not done.
  std::string Err() const;
  // Throws Error(Err()) when done.
  void ThrowIfDone() const;
  // Waits until done and every cancel callback has returned, or the timeout
  // passes; returns whether it was done.
  bool WaitFor(Clock::duration timeout) const;
  std::optional<Clock::time_point> Deadline() const;

  // Calls fn once when the context is cancelled (at once, on this thread,
  // when it already is). fn runs on the cancelling thread and must not block.
  // Destroying the registration removes fn; if fn is running on another
  // thread at that moment, the destruction waits for it to return.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // null: never cancelled
};

class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<Context::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<Context::State> state_;
  uint64_t id_ = 0;
};

}  // namespace ostrel
