// ostrel::Error — the one exception type of the back end.
//
// what() is the user-facing text. A few errors carry a kind that callers test
// for; wrapping keeps the cause's kind, so "failed to x: not connected to
// database" still tests as not connected.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

enum class ErrorKind {
  kOther,
  kNotConnected,      // "not connected to database"
  kNotSupported,      // "operation not supported by this driver"
  kAlreadyConnected,  // "already connected"
  kUndecryptable,     // a stored secret that the key file does not open
  kTooLarge,          // a reply larger than the caller's cap (http::Post)
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::kOther)
      : std::runtime_error(message), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

 private:
  ErrorKind kind_;
};

// "prefix: cause", keeping the cause's kind when it is an ostrel::Error.
Error Wrap(std::string_view prefix, const std::exception& cause);

// The kind of any exception: kOther unless it is an ostrel::Error.
ErrorKind KindOf(const std::exception& e);

}  // namespace ostrel
