#include "base/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ostrel {

std::string ShortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  int exp = std::atoi(s.c_str() + s.find('e') + 1);
  if (exp < -4 || exp >= 6) return s;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

bool ShortestFloatIsDigits(double v) {
  // Exponents from 0 to 5 are written in fixed notation, a whole number's
  // without a point; larger ones with an exponent.
  return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e6;
}

bool ShortestFloatHasExponent(double v) {
  // The shortest digits read back to v, so they are below 10^6 when v is
  // and at least 0.0001 when v is at least the double nearest it.
  const double a = std::fabs(v);
  return a >= 1e6 || (a < 1e-4 && a != 0);
}

std::string ShortestFloatJS(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return "0";  // JSON.stringify(-0) is "0"
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  if (exp >= -6 && exp < 21) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return s.substr(0, e) + (exp < 0 ? "e-" : "e+") + std::to_string(exp < 0 ? -exp : exp);
}

}  // namespace ostrel
