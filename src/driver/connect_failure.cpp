/*
 * Builds connect-failure text that names the server's address and what happened there, maps a
 * socket call's errno to that outcome, and probes a TCP address directly when a client's own text
 * says too little. NamingAddress formats the address through AddressOf. ProbeTcp resolves the
 * host, then tries the resolved addresses in turn with a non-blocking connect, each wait bounded
 * by one shared deadline and a SocketWait built on the context. No state is kept between calls.
 */
#include "driver/connect_failure.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "driver/socket_wait.h"

namespace ostrel::driver {

std::string AddressOf(std::string_view host, int port) {
  std::string out;
  // A host holding a colon is taken as an IPv6 literal and bracketed, so its colons stay apart
  // from the port's: "::1" and 5432 give "[::1]:5432".
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  return out + ":" + std::to_string(port);
}

std::string NamingAddress(std::string_view text, std::string_view host, int port, Unreached what,
                          std::chrono::seconds limit) {
  std::string out(text);
  out += ": ";
  out += AddressOf(host, port);
  switch (what) {
    case Unreached::kRefused:
      out += " refused the connection";
      break;
    case Unreached::kClosed:
      out += " closed the connection";
      break;
    case Unreached::kTimedOut:
      // A zero limit, the default, means none is known, so the phrase names no number; a limit of
      // 1 takes the singular, "within 1 second".
      if (limit.count() > 0) {
        out += " did not answer within " + std::to_string(limit.count()) +
               (limit.count() == 1 ? " second" : " seconds");
      } else {
        out += " did not answer in time";
      }
      break;
    case Unreached::kUnreachable:
      out += " could not be reached";
      break;
  }
  return out;
}

std::optional<Unreached> UnreachedBy(int err) {
  switch (err) {
    case ECONNREFUSED:
      return Unreached::kRefused;
    case ECONNRESET:
    case EPIPE:
      return Unreached::kClosed;
    case ETIMEDOUT:
      return Unreached::kTimedOut;
    default:
      return std::nullopt;
  }
}

Unreached ProbeTcp(const Context& ctx, std::string_view host, int port,
                   std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string name(host);
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    return Unreached::kUnreachable;
  }
  // One deadline covers every address, so a name that resolves to several still waits at most
  // limit in total.
  const auto deadline = SocketWait::Clock::now() + limit;
  bool all_refused = true;
  try {
    SocketWait wait(ctx);
    // The loop stops at the first address that does anything but refuse, since kRefused needs
    // every address to refuse.
    for (addrinfo* a = res; a && all_refused; a = a->ai_next) {
      int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        all_refused = false;
        break;
      }
      int err = 0;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
          // A zero from Wait is taken as the deadline passing before the socket became writable.
          if (wait.Wait(fd, POLLOUT, deadline) == 0) {
            err = ETIMEDOUT;
          } else {
            socklen_t len = sizeof err;
            // Once the socket is writable, SO_ERROR holds the connect's outcome: 0 for a
            // connection made, ECONNREFUSED for a refusal.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          }
        }
      }
      ::close(fd);
      // A connection that succeeds (err 0) also counts against a refusal, as does a timeout or any
      // other errno.
      if (err != ECONNREFUSED) all_refused = false;
    }
  } catch (const std::exception&) {
    // Any exception thrown while probing yields kUnreachable instead of leaving the function, and
    // res is still freed below.
    all_refused = false;
  }
  freeaddrinfo(res);
  return all_refused ? Unreached::kRefused : Unreached::kUnreachable;
}

}  // namespace ostrel::driver
