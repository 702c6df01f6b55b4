#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel {
namespace {

TEST(ShortestFloat, WritesTheShortestDigitsInTheShortGeneralForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {3, "3"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {2.5e-300, "2.5e-300"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(ShortestFloat(v), want);
    if (std::isfinite(v)) {
      EXPECT_EQ(std::strtod(ShortestFloat(v).c_str(), nullptr), v);
    }
  }
}

}  // namespace
}  // namespace ostrel
