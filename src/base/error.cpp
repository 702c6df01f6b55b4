#include "base/error.h"

namespace ostrel {

ErrorKind KindOf(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return ErrorKind::kOther;
}

Error Wrap(std::string_view prefix, const std::exception& cause) {
  std::string message(prefix);
  message += ": ";
  message += cause.what();
  return Error(message, KindOf(cause));
}

}  // namespace ostrel
