// Bytes as hexadecimal text, two digits a byte (digests, tokens, literals).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

inline std::string HexEncode(std::string_view bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The same for a buffer of unsigned bytes, as OpenSSL hands them out.
inline std::string HexEncode(const unsigned char* data, size_t size, bool upper = false) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(data), size), upper);
}

}  // namespace ostrel
