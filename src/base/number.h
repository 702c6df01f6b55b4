// Floats written as text.
#pragma once

#include <string>

namespace ostrel {

// The shortest digits that read back to the same double, in the short
// general form: fixed notation for exponents from -4 to 5 ("1.5", "3",
// "0.0001", "100000"), else an exponent of at least two digits ("1e+06",
// "1.234567e+06", "1e-05", "1e+21"); "+Inf", "-Inf" and "NaN" for the values
// that have no digits.
std::string ShortestFloat(double v);
// The same shortest digits in the form JavaScript's JSON.stringify writes:
// fixed notation for exponents from -6 to 20 ("1000000", "0.000001"), else
// an exponent without padding ("1e+21", "1e-7", "1.5e-300"); "NaN",
// "Infinity" and "-Infinity" for the values that have no digits.
std::string ShortestFloatJS(double v);
// Whether ShortestFloat(v) is plain digits, with neither point nor exponent
// (a whole number below 10^6 in magnitude), found without writing it.
bool ShortestFloatIsDigits(double v);
// Whether ShortestFloat(v) of a finite v has an exponent (a magnitude of at
// least 10^6, or below 10^-4 but not zero), found without writing it.
bool ShortestFloatHasExponent(double v);

}  // namespace ostrel
