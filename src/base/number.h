// Number texts shared by the drivers' dumps and the row import.
#pragma once

#include <string>

namespace ostrel {

// The shortest decimal text that reads back to the same double: plain
// notation while the decimal exponent of the first significant digit lies
// between -4 and 5 ("42", "2.5", "0.001", "123456"), exponent notation
// otherwise, with a sign and at least two exponent digits ("1e+06",
// "1.234567e+06", "5e-05"). NaN is "NaN", the infinities "+Inf" and "-Inf".
std::string ShortestReal(double v);

}  // namespace ostrel
