// What the Redis driver's files share: the limits of an operation, the
// hold one operation keeps on the connection, and how replies are read.
// Internal to the driver.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "driver/redis/session.h"

namespace ostrel::driver::redis {

using namespace std::chrono_literals;
using Kind = Reply::Kind;

// The numbered databases of a server.
inline constexpr int kDatabases = 16;

// A context limited to a time, cancelled when it goes out of scope.
struct Limited {
  Limited(const Context& parent, Context::Clock::duration limit) {
    std::tie(ctx, cancel) = parent.WithTimeout(limit);
  }
  ~Limited() { cancel(); }
  Context ctx;
  Context::CancelFunc cancel;
};

// A reply that must not be an error.
inline Reply Must(Reply r) {
  if (r.IsError()) throw Error(r.text);
  return r;
}

class Driver;

// One operation's hold on the connection: waited for under the caller's
// Context, then every command of the operation runs without another's in
// between (driver.cpp).
class Turn {
 public:
  // Throws ctx's error when it ends first, ErrNotConnected without a client.
  Turn(Driver& d, const Context& ctx);
  Client& client() { return *client_; }
  // SELECT of database when it names one.
  void Select(const Context& ctx, const std::string& database);

 private:
  std::unique_lock<std::timed_mutex> lock_;
  Client* client_ = nullptr;
};

// ---- reading replies and texts (values.cpp)

// The lines of s, split at each line feed (a last empty one included).
std::vector<std::string> SplitLines(std::string_view s);
// s as a decimal integer; none for "" or anything else.
std::optional<int64_t> Decimal(std::string_view s);
// A text reply's text; "" for anything else.
std::string TextOf(const Reply& r);
// A value as command text: texts as they are, numbers in decimal without
// exponent, true and false as 1 and 0; {"base64": …} as its bytes.
std::string ValueText(const Json& v);
// Bytes as they go into an export file: a text when they are UTF-8, else
// {"base64": …}.
Json BytesJson(const std::string& s);
// A hash as it goes into an export file: an object of field to value while
// every field is UTF-8, else a list of {"field": …, "value": …} records, as
// a field that is not UTF-8 cannot be an object's key.
Json HashJson(const std::vector<std::pair<std::string, std::string>>& pairs);
// A reply's elements as texts (an array or set of bulk strings).
std::vector<std::string> Texts(const Reply& r);
// The field-value pairs of HGETALL under either protocol (a map, or a flat
// array of alternating fields and values), sorted by field.
std::vector<std::pair<std::string, std::string>> Pairs(const Reply& r);
// ZRANGE … WITHSCORES under either protocol as (member, score) pairs: RESP3
// gives [member, score] arrays, RESP2 a flat array.
std::vector<std::pair<std::string, double>> Scored(const Reply& r);

}  // namespace ostrel::driver::redis
