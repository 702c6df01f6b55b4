// ostrel::Context — cancellation, a deadline and per-call values for one call.
//
// A Context is a cheap handle; copies share the same cancellation state.
// Derived contexts (WithCancel, WithTimeout, WithValue) are cancelled when
// their parent is. Drivers hook their client library's own cancel
// (sqlite3_interrupt, PQcancel, KILL QUERY…) with OnCancel. All methods are
// safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The key under which a caller names the database a statement is meant for.
inline constexpr std::string_view kDatabaseKey = "ostrel_database";
// Keys of the row limits that travel to drivers (decimal text).
// kRowLimitKey: stop reading after this many rows (drivers without LIMIT).
// kRowCapKey: keep at most this many rows and only count the rest; a driver
// that dropped rows reports the full count in QueryResult::truncated_at.
inline constexpr std::string_view kRowLimitKey = "ostrel_row_limit";
inline constexpr std::string_view kRowCapKey = "ostrel_row_cap";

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
  // The same cancellation, with one more value.
  Context WithValue(std::string_view key, std::string value) const;

  // The value under key, or nullopt when absent.
  std::optional<std::string> Value(std::string_view key) const;
  // The database name under kDatabaseKey; an empty text counts as absent.
  std::string Database() const;
  // A positive integer value under key, or 0 when absent or not a positive number.
  int64_t IntValue(std::string_view key) const;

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
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> values_;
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
