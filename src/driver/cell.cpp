#include "driver/cell.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "driver/records.h"

namespace ostrel::driver {
namespace {

constexpr int64_t kMaxSafe = (int64_t(1) << 53) - 1;
constexpr char kHexDigits[] = "0123456789abcdef";

// A decimal as sign, significant digits (no leading or trailing zeros) and
// the power of ten of the last digit: "-12.50" is -, "125", -1. Zero has no
// digits and no sign.
struct Decimal {
  bool negative = false;
  char digits[40];
  int n = 0;
  long exponent = 0;

  bool operator==(const Decimal& o) const {
    return negative == o.negative && n == o.n && exponent == o.exponent &&
           std::memcmp(digits, o.digits, size_t(n)) == 0;
  }
};

// Reads [sign] digits [. digits] [e [sign] digits]; false for anything else
// and for more significant digits than a double's text ever has.
bool ReadDecimal(std::string_view s, Decimal& d) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
  long zeros = 0;  // zeros after the last significant digit, not yet written
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    if (point) --d.exponent;
    if (c == '0') {
      if (d.n > 0) ++zeros;
      continue;
    }
    if (d.n + zeros + 1 > long(sizeof d.digits)) return false;
    for (; zeros > 0; --zeros) d.digits[d.n++] = '0';
    d.digits[d.n++] = c;
  }
  if (!any) return false;
  d.exponent += zeros;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
    long e = 0;
    size_t start = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      e = e * 10 + (s[i] - '0');
      if (e > 100000) return false;
    }
    if (i == start) return false;
    d.exponent += minus ? -e : e;
  }
  if (d.n == 0) {
    d.negative = false;
    d.exponent = 0;
  }
  return i == s.size();
}

// The text an infinite or not-a-number double travels as, which JSON has no
// number for: the page shows it and a row edit writes it back as that value.
std::string_view NonFiniteText(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Infinity" : "-Infinity";
}

void AppendHexForm(std::string& out, std::string_view bytes) {
  size_t at = out.size();
  out.resize(at + 2 + bytes.size() * 2);
  char* p = out.data() + at;
  *p++ = '\\';
  *p++ = 'x';
  for (unsigned char b : bytes) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 15];
  }
}

// DecimalCell for "[-]digits.digits" of at most 19 significant digits: the
// double nearest to the decimal (what strtod gives) is, below 2^53 once
// the point is dropped, those digits as an integer over an exact power of
// ten (one correctly rounded operation on exact operands), else
// from_chars'; the digits of its text (to_chars') are compared with the
// decimal's as they are. nullopt for any other text (strtod's).
std::optional<Cell> PlainDecimalCell(std::string_view s) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  uint64_t m = 0;
  int digits = 0;  // of m, leading zeros not counted
  int scale = 0;   // digits after the point
  bool point = false, before = false, after = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    (point ? after : before) = true;
    if (point) ++scale;
    if (m == 0 && c == '0') continue;
    if (++digits > 19) return std::nullopt;
    m = m * 10 + uint64_t(c - '0');
  }
  if (!point || !before || !after) return std::nullopt;
  if (m == 0) return Cell::Real(negative ? -0.0 : 0.0);
  while (m % 10 == 0) {
    m /= 10;
    --scale;
  }
  double d;
  if (m < (uint64_t(1) << 53) && scale <= 22 && scale >= -22) {
    d = scale >= 0 ? double(m) / kPowers[scale] : double(m) * kPowers[-scale];
  } else {
    // More digits: from_chars rounds correctly too (as strtod does).
    auto [stop, ec] = std::from_chars(s.data() + (negative ? 1 : 0), s.data() + s.size(), d);
    if (ec != std::errc() || stop != s.data() + s.size() || !std::isfinite(d) || d == 0) {
      return std::nullopt;
    }
  }
  // The double's digits as the JSON answer writes them (to_chars).
  char buf[32];
  int len = 0, exponent = 0;
  nlohmann::detail::dtoa_impl::grisu2(buf, len, exponent, d);
  while (len > 1 && buf[len - 1] == '0') {
    --len;
    ++exponent;
  }
  char mine[24];
  auto [end, ec] = std::to_chars(mine, mine + sizeof mine, m);
  (void)ec;
  if (exponent != -scale || end - mine != len || std::memcmp(mine, buf, size_t(len)) != 0) {
    return Cell::Text(s);
  }
  return Cell::Real(negative ? -d : d);
}

}  // namespace

Cell DecimalCell(std::string_view s) {
  int64_t i;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (ec == std::errc() && end == s.data() + s.size()) return Cell::Int(i);
  if (s.find_first_of(".eE") == std::string_view::npos) return Cell::Text(s);
  if (auto cell = PlainDecimalCell(s)) return *cell;
  // strtod wants the text ended by a NUL: short numbers are copied on the stack.
  char small[64];
  std::string large;
  const char* text;
  if (s.size() < sizeof small) {
    std::memcpy(small, s.data(), s.size());
    small[s.size()] = '\0';
    text = small;
  } else {
    large.assign(s);
    text = large.c_str();
  }
  char* stop = nullptr;
  double d = std::strtod(text, &stop);
  if (stop != text + s.size() || !std::isfinite(d)) return Cell::Text(s);
  // The double's own text, as the page will read it, must be the same decimal.
  char shortest[64];
  char* last = nlohmann::detail::to_chars(shortest, shortest + sizeof shortest, d);
  Decimal server, mine;
  if (!ReadDecimal(s, server) ||
      !ReadDecimal(std::string_view(shortest, size_t(last - shortest)), mine) ||
      !(server == mine)) {
    return Cell::Text(s);
  }
  return Cell::Real(d);
}

bool BytesAsText(std::string_view bytes) { return !bytes.starts_with("\\x") && ValidUtf8(bytes); }

std::string BytesForm(std::string_view bytes) {
  std::string out;
  if (BytesAsText(bytes)) {
    out.assign(bytes);
  } else {
    AppendHexForm(out, bytes);
  }
  return out;
}

Cell Cell::Of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return Cell();
    case Json::value_t::boolean:
      return Bool(value.get<bool>());
    case Json::value_t::number_integer:
      return Int(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return UInt(value.get<uint64_t>());
    case Json::value_t::number_float:
      return Real(value.get<double>());
    case Json::value_t::string:
      return Text(value.get_ref<const std::string&>());
    default:
      return Tree(value);
  }
}

bool BytesFromHexForm(std::string_view s, std::string& out) {
  if (s.size() < 2 || s[0] != '\\' || s[1] != 'x' || s.size() % 2 != 0) return false;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.resize((s.size() - 2) / 2);
  for (size_t i = 2, k = 0; i < s.size(); i += 2, ++k) {
    int hi = hex(s[i]), lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k] = char(hi * 16 + lo);
  }
  return true;
}

Json ToJson(const Cell& cell) {
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      return nullptr;
    case Cell::Kind::kBool:
      return cell.boolean();
    case Cell::Kind::kInt:
      return cell.integer();
    case Cell::Kind::kUInt:
      return cell.unsigned_integer();
    case Cell::Kind::kReal:
      if (!std::isfinite(cell.real())) return std::string(NonFiniteText(cell.real()));
      return cell.real();
    case Cell::Kind::kText:
      return std::string(cell.text());
    case Cell::Kind::kBytes:
      return BytesForm(cell.text());
    case Cell::Kind::kTree:
      return cell.tree();
  }
  return nullptr;
}

void AppendJson(std::string& out, const Cell& cell) {
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      out += "null";
      return;
    case Cell::Kind::kBool:
      out += cell.boolean() ? "true" : "false";
      return;
    case Cell::Kind::kInt: {
      int64_t v = cell.integer();
      bool safe = v <= kMaxSafe && v >= -kMaxSafe;
      if (!safe) out += '"';
      AppendJsonInt(out, v);
      if (!safe) out += '"';
      return;
    }
    case Cell::Kind::kUInt: {
      uint64_t v = cell.unsigned_integer();
      bool safe = v <= uint64_t(kMaxSafe);
      if (!safe) out += '"';
      AppendJsonUInt(out, v);
      if (!safe) out += '"';
      return;
    }
    case Cell::Kind::kReal:
      if (!std::isfinite(cell.real())) {
        AppendJsonString(out, NonFiniteText(cell.real()));
        return;
      }
      AppendJsonReal(out, cell.real());
      return;
    case Cell::Kind::kText:
      AppendJsonString(out, cell.text());
      return;
    case Cell::Kind::kBytes:
      if (BytesAsText(cell.text())) {
        AppendJsonString(out, cell.text());
      } else {
        // The hex form needs no escaping but its backslash.
        out += "\"\\";
        AppendHexForm(out, cell.text());
        out += '"';
      }
      return;
    case Cell::Kind::kTree:
      out += DumpJson(SafeCell(cell.tree()));
      return;
  }
}

}  // namespace ostrel::driver
