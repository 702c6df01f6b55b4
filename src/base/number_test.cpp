#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

TEST(ShortestReal, PlainBetweenMinusFourAndFiveExponentElsewhere) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {42, "42"},
      {2.5, "2.5"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {5e-05, "5e-05"},
      {-2e3, "-2000"},
      {0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestReal(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace ostrel
