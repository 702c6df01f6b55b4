#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel {
namespace {

// One double per row, with the text of each form: the %v form and the form
// JSON.stringify writes, both from the same shortest digits.
TEST(ShortestFloat, WritesTheShortestDigitsInBothForms) {
  struct Case {
    double v;
    const char* general;
    const char* js;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "0"},
      {1.5, "1.5", "1.5"},
      {3, "3", "3"},
      {-2.25, "-2.25", "-2.25"},
      {0.1, "0.1", "0.1"},
      {0.0001, "0.0001", "0.0001"},
      {1e-05, "1e-05", "0.00001"},
      {0.000001, "1e-06", "0.000001"},
      {1e-7, "1e-07", "1e-7"},
      {100000, "100000", "100000"},
      {999999, "999999", "999999"},
      {-999999, "-999999", "-999999"},
      {999999.5, "999999.5", "999999.5"},
      {999999.9999999999, "999999.9999999999", "999999.9999999999"},
      {9.999999999999999e-05, "9.999999999999999e-05", "0.00009999999999999999"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {2.5e-300, "2.5e-300", "2.5e-300"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {inf, "+Inf", "Infinity"},
      {-inf, "-Inf", "-Infinity"},
      {std::nan(""), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortestFloat(c.v), c.general) << c.js;
    EXPECT_EQ(ShortestFloatJS(c.v), c.js) << c.general;
    const std::string text = ShortestFloat(c.v);
    EXPECT_EQ(ShortestFloatIsDigits(c.v),
              std::isfinite(c.v) && text.find_first_of(".e") == std::string::npos)
        << c.general;
    if (std::isfinite(c.v)) {
      EXPECT_EQ(ShortestFloatHasExponent(c.v), text.find('e') != std::string::npos) << c.general;
      EXPECT_EQ(std::strtod(ShortestFloat(c.v).c_str(), nullptr), c.v);
      EXPECT_EQ(std::strtod(ShortestFloatJS(c.v).c_str(), nullptr), c.v);
    }
  }
}

}  // namespace
}  // namespace ostrel
