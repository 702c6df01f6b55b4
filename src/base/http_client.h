// ostrel::http — the one HTTP client of the back end, for the maker's web
// service and the AI services (libcurl).
//
// One call is one whole exchange: a POST with a body of any kind, bounded by a time
// limit for the whole exchange and by the caller's Context (cancelling it
// ends the exchange at once), with the reply body capped. Redirects are never
// followed: a 3xx comes back as it is. https is verified against the system's
// certificate store; plain http is allowed only to a loopback host, and a
// loopback host is never reached through a proxy (other hosts use the
// proxies of the environment, as libcurl reads them). Safe to use from
// several threads at once; each call has its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"

namespace ostrel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string body;
};

struct Limits {
  std::chrono::milliseconds timeout{15000};  // the whole exchange
  size_t max_body = 1 << 20;                 // bytes of the reply body
};

// Throws Error when url is not one the client would send to: not http or
// https, no host, or plain http to a host that is not loopback. The text
// names the reason, e.g. "plain http is allowed only to a loopback host".
void CheckUrl(const std::string& url);

// The scheme and host of url, both lower-case, as the client reads them.
// Throws Error("invalid address: …") for text that is no address.
struct UrlParts {
  std::string scheme;
  std::string host;
};
UrlParts ParseUrl(const std::string& url);

// True for "localhost", "127.x.x.x" and "::1" (with or without brackets).
bool IsLoopbackHost(const std::string& host);

// POSTs body to url with the headers. Returns the status and body of the
// reply, whatever the status. Throws Error on a refused address (the text of
// CheckUrl), when no reply arrives in time or the connection fails (libcurl's
// text, e.g. "Operation timed out after 15000 milliseconds…"), when the reply
// body is larger than limits.max_body ("reply larger than 1048576 bytes",
// of kind ErrorKind::kTooLarge),
// and with ctx.Err() when ctx is cancelled or past its deadline.
Response Post(const Context& ctx, const std::string& url, const Headers& headers,
              const std::string& body, const Limits& limits = {});

}  // namespace ostrel::http
