#include "base/random.h"

#include <openssl/rand.h>

#include <cstdio>

#include "base/error.h"

namespace ostrel {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    throw Error("failed to read random bytes");
  }
  return out;
}

std::string NewUuid() {
  std::string b = RandomBytes(16);
  b[6] = char((b[6] & 0x0f) | 0x40);
  b[8] = char((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  static const char* kHex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[(unsigned char)b[i] >> 4];
    out += kHex[(unsigned char)b[i] & 0x0f];
  }
  return out;
}

}  // namespace ostrel
