// One HTTP/1.1 request as ostrel-serve reads it: the request line and the
// header fields are parsed from the bytes received so far, under caps on
// their size and number, before any byte of the body is looked at.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/input.h"

namespace ostrel::shell::http {

struct Request {
  std::string method;  // "GET", "POST", …
  std::string path;    // percent-decoded, without the query
  std::string query;   // as sent, after '?' ("" when none)
  int minor_version = 1;
  // Field names in lower case, values without surrounding blanks, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The length the request announces for its body (Content-Length).
  size_t content_length = 0;
  // Whether the client may send another request on this connection.
  bool keep_alive = true;
  std::string body;
  // Set instead of body for a plan that streams its body.
  std::shared_ptr<Input> body_stream;

  // The first field of that (lower-case) name, or nullptr.
  const std::string* Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
  // A query parameter, percent- and '+'-decoded; "" when absent.
  std::string Param(std::string_view name) const;
};

struct HeadLimits {
  size_t max_bytes = 64 * 1024;  // request line and all header lines together
  size_t max_fields = 100;
};

// The outcome of looking for a whole head at the start of the received bytes.
struct HeadResult {
  enum class State { kNeedMore, kDone, kBad };
  State state = State::kNeedMore;
  size_t consumed = 0;  // kDone: the head's bytes, blank line included
  int status = 0;       // kBad: the status to answer with
  std::string error;    // kBad: its text
};

// Parses the head at the start of data into out. scanned carries, between
// calls on a growing buffer, how far the search for the blank line got, so
// that a head arriving a byte at a time costs no more than one arriving at
// once; start it at 0 for each request. A field value holding a NUL, a CR
// of its own or any other control character but tab is refused (400).
HeadResult ParseHead(std::string_view data, const HeadLimits& limits, size_t& scanned,
                     Request& out);

// %XX decoding; plus_is_space also turns '+' into ' ' (query parameters).
// Returns false on a malformed escape.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out);

}  // namespace ostrel::shell::http
