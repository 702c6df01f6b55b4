// Connect failures that say where and what: the server's address and, in
// words, what became of the connection there, added to a client library's
// text where that text names neither ("EOF", "Adaptive Server is
// unavailable or does not exist").
//
//   failed to ping: Can't connect to server on '127.0.0.1' (111): 127.0.0.1:3306 refused the
//   connection
//   redis ping failed: EOF: 127.0.0.1:6379 closed the connection
//
// A driver adds it on its connect path only, and only where its library's
// text lacks the address; a text that names it already is left as it is.
// Stateless; safe to use from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace ostrel::driver {

// What became of a connection attempt at an address before the server's
// own protocol got going.
enum class Unreached {
  kRefused,      // nothing listens there: the connection was refused
  kClosed,       // something took the connection and closed it (an end of stream, a reset)
  kTimedOut,     // no answer within the time allowed
  kUnreachable,  // the connection could not be opened, for a reason the client does not tell
};

// host and port as one address: "db.example.com:5432", an IPv6 host in
// brackets ("[::1]:5432").
std::string AddressOf(std::string_view host, int port);

// text, ": ", the address and what happened there:
//   kRefused      "… 127.0.0.1:3306 refused the connection"
//   kClosed       "… 127.0.0.1:3306 closed the connection"
//   kTimedOut     "… 127.0.0.1:3306 did not answer within 10 seconds" (limit above 0),
//                 "… 127.0.0.1:3306 did not answer in time" (no limit known)
//   kUnreachable  "… 127.0.0.1:3306 could not be reached"
std::string NamingAddress(std::string_view text, std::string_view host, int port, Unreached what,
                          std::chrono::seconds limit = std::chrono::seconds(0));

// What an errno of a socket call tells: ECONNREFUSED refused; ECONNRESET
// and EPIPE closed; ETIMEDOUT timed out; none for any other.
std::optional<Unreached> UnreachedBy(int err);

// For a client whose text says only that its TCP connect failed: tries one
// TCP connection to host:port itself (each address the name resolves to,
// within limit and while ctx lasts) and tells what its kernel answered:
// kRefused when every address refused it, else kUnreachable (another
// failure, a name that does not resolve, no answer within limit, or a
// connection that now succeeds, which is closed at once before a byte is
// sent).
Unreached ProbeTcp(const Context& ctx, std::string_view host, int port,
                   std::chrono::milliseconds limit);

}  // namespace ostrel::driver
