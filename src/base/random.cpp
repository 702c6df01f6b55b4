/*
 * Draws random bytes from OpenSSL's generator and shapes 16 of them into a version-4 UUID.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <cstdio>

#include "base/error.h"
#include "base/hex.h"

namespace ostrel {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // An n of 0 skips the generator and returns "".
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    throw Error("failed to read random bytes");
  }
  return out;
}

std::string NewUuid() {
  std::string b = RandomBytes(16);
  // Sets the version nibble to 4 and the variant bits to 10, as the UUID standard requires.
  b[6] = char((b[6] & 0x0f) | 0x40);
  b[8] = char((b[8] & 0x3f) | 0x80);
  std::string hex = HexEncode(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace ostrel
