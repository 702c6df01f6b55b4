// SocketWait — waiting for a client library's socket under a Context, for
// the drivers that drive their library's non-blocking calls (libpq's
// connect and results, MariaDB Connector/C's connect).
//
// A SocketWait is made for one call: it hooks the context so that a cancel
// or a passed deadline wakes a wait at once (through an eventfd), without
// the cancelling thread touching the socket. Used by one thread at a time.
#pragma once

#include <chrono>
#include <optional>

#include "base/context.h"

namespace ostrel::driver {

class SocketWait {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws Error when no wake-up descriptor can be made.
  explicit SocketWait(const Context& ctx);
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // Waits until fd has one of events (poll's POLLIN, POLLOUT, POLLPRI),
  // until deadline passes (none: no limit), or until the context ends.
  // Returns the events that occurred (POLLERR and POLLHUP among them); 0
  // when the deadline passed or the context ended, which Done() tells apart.
  short Wait(int fd, short events, std::optional<Clock::time_point> deadline = std::nullopt);
  // Whether the context has ended.
  bool Done() const { return ctx_.Done(); }

 private:
  Context ctx_;
  int wake_fd_ = -1;
  CancelRegistration registration_;
};

// Waits until fd has one of events or deadline passes, whatever any context
// says; returns the events that occurred, 0 at the deadline.
short PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::driver
