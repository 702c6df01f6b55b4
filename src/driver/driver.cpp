#include "driver/driver.h"

#include <algorithm>

namespace ostrel::driver {

std::string TextReader::ReadAll() {
  std::string all;
  while (Read(all, 1 << 16)) {
  }
  return all;
}

bool StringReader::Read(std::string& out, size_t max) {
  if (pos_ >= text_.size()) return false;
  size_t n = std::min(max, text_.size() - pos_);
  out.append(text_, pos_, n);
  pos_ += n;
  return true;
}

const Dialect* Driver::SqlDialect() { return DialectFor(Type()); }

}  // namespace ostrel::driver
