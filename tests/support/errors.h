// ErrorOf — the text of the error a call throws, for tests that compare it.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace ostrel::testing {

// The what() of the exception fn throws, or "<no error>" when it returns.
// When kind is given, it receives the error's kind.
inline std::string ErrorOf(const std::function<void()>& fn, ErrorKind* kind = nullptr) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (kind) *kind = KindOf(e);
    return e.what();
  }
  return "<no error>";
}

}  // namespace ostrel::testing
