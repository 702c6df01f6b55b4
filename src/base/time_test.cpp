#include "base/time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_env.h"

namespace ostrel {
namespace {

TEST(Time, FormatsRfc3339WithFractionsOnlyWhenPresent) {
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnix(0).Format(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnix(1700000000).Format(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(Time::FromUnix(1700000000, 120000000).Format(), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(Time::FromUnix(1700000000, 1).Format(), "2023-11-14T22:13:20.000000001Z");
  EXPECT_EQ(Time::FromUnix(-1).Format(), "1969-12-31T23:59:59Z");
  EXPECT_EQ(Time::FromUnix(1700000000, 5000000).FormatSql(), "2023-11-14 22:13:20.005");
}

TEST(Time, FormatsLocalTimeWithItsOffset) {
  testing::TempEnv env;
  struct Case {
    const char* zone;
    Time t;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"UTC0", Time::FromUnix(1700000000, 123456789), "2023-11-14T22:13:20.123456789Z"},
           {"CET-1", Time::FromUnix(1700000000, 120000000), "2023-11-14T23:13:20.12+01:00"},
           {"NST+3:30", Time::FromUnix(1700000000), "2023-11-14T18:43:20-03:30"},
       }) {
    env.Set("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(c.t.FormatLocal(), c.text) << c.zone;
  }
  env.Set("TZ", std::nullopt);
  ::tzset();
}

TEST(Time, ParsesTheFormsSqliteStores) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  } cases[] = {
      {"2023-11-14 22:13:20", Time::FromUnix(1700000000)},
      {"2023-11-14T22:13:20Z", Time::FromUnix(1700000000)},
      {"2023-11-14T22:13:20.5", Time::FromUnix(1700000000, 500000000)},
      {"2023-11-14 23:13:20+01:00", Time::FromUnix(1700000000)},
      {"2023-11-14 21:13:20.000001-01:00", Time::FromUnix(1700000000, 1000)},
      {"2023-11-14 22:13", Time::FromUnix(1699999980)},
      {"2023-11-14", Time::FromUnix(1699920000)},
      {"2023-02-30 00:00:00", std::nullopt},
      {"2023-11-14 25:00:00", std::nullopt},
      {"2023-11-14 22:13:20 junk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Time::Parse(c.text), c.want) << c.text;
}

TEST(Time, JsonRoundTrip) {
  Time t = Time::FromUnix(1700000000, 250000000);
  Json j = t;
  EXPECT_EQ(j, "2023-11-14T22:13:20.25Z");
  EXPECT_EQ(j.get<Time>(), t);
  EXPECT_THROW(Json("2023-11-14 22:13:20").get<Time>(), Error);  // not RFC 3339
  EXPECT_THROW(Json(5).get<Time>(), Error);
}

}  // namespace
}  // namespace ostrel
