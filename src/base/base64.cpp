#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/error.h"

namespace ostrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character, or -1 for one outside the alphabet.
constexpr std::array<int8_t, 256> Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return v;
}
constexpr auto kValues = Values();

[[noreturn]] void Illegal(size_t at) {
  throw Error("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  AppendBase64(out, in);
  return out;
}

void AppendBase64(std::string& out, std::string_view in) {
  const size_t at = out.size();
  out.resize(at + (in.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    *p++ = kAlphabet[n >> 18];
    *p++ = kAlphabet[n >> 12 & 63];
    *p++ = kAlphabet[n >> 6 & 63];
    *p++ = kAlphabet[n & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t n = uint32_t(b[i]) << 16 | (rest == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    *p++ = kAlphabet[n >> 18];
    *p++ = kAlphabet[n >> 12 & 63];
    *p++ = rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    *p++ = '=';
  }
}

std::string Base64Decode(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (i + k >= in.size()) Illegal(in.size());  // a group cut short
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if (c == '=') {
        // Padding only in the last group's last one or two places.
        if (i + 4 != in.size() || k < 2) Illegal(i + k);
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0 || kValues[c] < 0) Illegal(i + k);
      v[k] = kValues[c];
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    // Bits that no byte takes must be zero, so that each text has one meaning.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) Illegal(i + 3 - pad);
    out += char(n >> 16);
    if (pad < 2) out += char(n >> 8 & 0xff);
    if (pad < 1) out += char(n & 0xff);
  }
  return out;
}

}  // namespace ostrel
