#include "driver/socket_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace ostrel::driver {

SocketWait::SocketWait(const Context& ctx) : ctx_(ctx) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw Error(std::string("eventfd: ") + std::strerror(errno));
  // Writing to an eventfd never blocks, as a cancel callback must not.
  registration_ = ctx_.OnCancel([fd = wake_fd_] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });
}

SocketWait::~SocketWait() {
  registration_.Reset();  // waits for a callback that is writing to the descriptor
  ::close(wake_fd_);
}

short SocketWait::Wait(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (ctx_.Done()) return 0;
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return 0;
      timeout = left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("poll: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) return fds[0].revents;
    // A wake-up (the context ended) or the time-out: both are seen above.
  }
}

short PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("poll: ") + std::strerror(errno));
    }
    if (n > 0) return p.revents;
  }
}

}  // namespace ostrel::driver
