/*
 * Checks the Time conversions and SqlTimeToRfc3339 against fixed texts, with each table row traced
 * from one instant. The instant 1700000000 is 2023-11-14T22:13:20Z throughout, so a row for
 * another zone or form can be checked by shifting that one value. Tests that depend on the local
 * zone set TZ through a TempEnv and call tzset before each conversion. They clear TZ again at the
 * end, so later tests see the process's usual zone.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "support/temp_env.h"

namespace ostrel {
namespace {

TEST(Time, FormatsRfc3339WithFractionsOnlyWhenPresent) {
  // The default Time formats as year 1, the value a record without a time carries.
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnix(0).Format(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnix(1700000000).Format(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(Time::FromUnix(1700000000, 120000000).Format(), "2023-11-14T22:13:20.12Z");
  // A single nanosecond keeps all nine fraction digits; only trailing zeros are dropped, as
  // 120000000 becoming ".12" on the line above shows.
  EXPECT_EQ(Time::FromUnix(1700000000, 1).Format(), "2023-11-14T22:13:20.000000001Z");
  // Negative seconds count back from the epoch: one second before it is the last second of 1969.
  EXPECT_EQ(Time::FromUnix(-1).Format(), "1969-12-31T23:59:59Z");
  // FormatSql uses a blank instead of "T" and writes no zone; 5000000 ns is 0.005 s, written
  // ".005" once trailing zeros are trimmed.
  EXPECT_EQ(Time::FromUnix(1700000000, 5000000).FormatSql(), "2023-11-14 22:13:20.005");
}

TEST(Time, FormatsLocalTimeWithItsOffset) {
  testing::TempEnv env;
  struct Case {
    const char* zone;
    Time t;
    const char* text;
  };
  // POSIX TZ strings give the offset west of UTC, so "CET-1" is one hour ahead: 22:13:20Z becomes
  // 23:13:20+01:00. "NST+3:30" gives 22:13:20 − 3:30 = 18:43:20-03:30, and a zero offset is
  // written "Z".
  for (const Case& c : std::vector<Case>{
           {"UTC0", Time::FromUnix(1700000000, 123456789), "2023-11-14T22:13:20.123456789Z"},
           {"CET-1", Time::FromUnix(1700000000, 120000000), "2023-11-14T23:13:20.12+01:00"},
           {"NST+3:30", Time::FromUnix(1700000000), "2023-11-14T18:43:20-03:30"},
       }) {
    // tzset makes the C library reread TZ; without it the zone cached from an earlier case would
    // still be used.
    env.Set("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(c.t.FormatLocal(), c.text) << c.zone;
  }
  // Clearing TZ here keeps the last case's zone from reaching later tests.
  env.Set("TZ", std::nullopt);
  ::tzset();
}

TEST(Time, ParsesTheFormsSqliteStores) {
  struct Case {
    const char* text;
    // Rows traced: "23:13:20+01:00" subtracts its offset to reach 22:13:20Z; "2023-11-14 22:13"
    // has no seconds and is 20 s before the base instant, 1699999980; the bare date is midnight,
    // 80000 s (22:13:20) earlier, 1699920000. An impossible date (February 30), hour 25, trailing
    // text and the empty string must all give nullopt.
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
  // Comparing optionals checks presence and, when both are present, both seconds and nanos.
  for (const auto& c : cases) EXPECT_EQ(Time::Parse(c.text), c.want) << c.text;
}

TEST(Time, JsonRoundTrip) {
  Time t = Time::FromUnix(1700000000, 250000000);
  Json j = t;
  // The JSON form trims 250000000 ns to ".25" and ends in "Z".
  EXPECT_EQ(j, "2023-11-14T22:13:20.25Z");
  EXPECT_EQ(j.get<Time>(), t);
  // Parse accepts the blank-separated SQLite form, but from_json requires RFC 3339's "T", so it
  // refuses this text; a number is refused as well.
  EXPECT_THROW(Json("2023-11-14 22:13:20").get<Time>(), Error);  // not RFC 3339
  EXPECT_THROW(Json(5).get<Time>(), Error);
}

// The one conversion of the servers' date-times, with the forms each driver
// hands it, every one with the fraction trimmed: MySQL and PostgreSQL
// date/timestamp (as written), PostgreSQL timestamptz (local), SQL Server and
// Oracle (offsets after a blank, as written); kKeep, which no driver uses,
// keeps what the server wrote.
TEST(Time, SqlTimeToRfc3339) {
  constexpr auto kTrim = FractionZeros::kTrim;
  constexpr auto kKeep = FractionZeros::kKeep;
  constexpr auto kAsWritten = ZoneOut::kAsWritten;
  constexpr auto kLocal = ZoneOut::kLocal;
  // Worked kLocal rows under UTC: "10:20:30-03:30" adds 3:30 to reach 13:50:30Z; "+05:30:15"
  // subtracts seconds too, giving 04:50:15Z; "00:20:30.250+02" crosses midnight into 2024-02-29, a
  // leap day; "0999-12-31 23:00:00-02" rolls the year over to 1000. Under kAsWritten, "+02" and
  // "+05:30:15" are refused because they cannot be written as "±hh:mm".
  struct Case {
    const char* text;
    FractionZeros zeros;
    ZoneOut zone;
    std::optional<std::string> want;  // nullopt: refused
    // The TZ value for the row; "UTC0" has no offset, so kLocal results end in "Z" unless a row
    // names another zone.
    const char* tz = "UTC0";
  } cases[] = {
      // MySQL DATE, DATETIME, TIMESTAMP; PostgreSQL date, timestamp.
      {"2024-03-01 10:20:30", kTrim, kAsWritten, "2024-03-01T10:20:30Z"},
      {"2024-03-01 10:20:30.123456", kTrim, kAsWritten, "2024-03-01T10:20:30.123456Z"},
      {"2024-03-01 10:20:30.120000", kTrim, kAsWritten, "2024-03-01T10:20:30.12Z"},
      {"2024-03-01 10:20:30.000000", kTrim, kAsWritten, "2024-03-01T10:20:30Z"},
      {"2024-03-01", kTrim, kAsWritten, "2024-03-01T00:00:00Z"},
      {"2024-03-01 10:20:30", kTrim, kAsWritten, "2024-03-01T10:20:30Z", "CET-1"},  // zone unused
      {"0044-03-15 12:00:00", kTrim, kAsWritten, "0044-03-15T12:00:00Z"},
      {"0000-00-00 00:00:00", kTrim, kAsWritten, std::nullopt},  // MySQL's zero date
      {"0000-00-00", kTrim, kAsWritten, std::nullopt},
      {"2024-00-10", kTrim, kAsWritten, std::nullopt},
      {"2024-03-00 10:20:30", kTrim, kAsWritten, std::nullopt},
      {"0044-03-15 12:00:00 BC", kTrim, kAsWritten, std::nullopt},
      {"10000-01-01 00:00:00", kTrim, kAsWritten, std::nullopt},
      {"infinity", kTrim, kAsWritten, std::nullopt},
      {"-infinity", kTrim, kAsWritten, std::nullopt},
      // PostgreSQL timestamptz: the instant, in the local zone.
      {"2024-03-01 10:20:30.5+02", kTrim, kLocal, "2024-03-01T08:20:30.5Z"},
      {"2024-03-01 10:20:30-03:30", kTrim, kLocal, "2024-03-01T13:50:30Z"},
      {"2024-03-01 10:20:30+05:30:15", kTrim, kLocal, "2024-03-01T04:50:15Z"},
      {"2024-03-01 00:20:30.250+02", kTrim, kLocal, "2024-02-29T22:20:30.25Z"},
      {"2024-03-01 10:20:30+00", kTrim, kLocal, "2024-03-01T11:20:30+01:00", "CET-1"},
      {"2024-03-01 10:20:30-03:30", kTrim, kLocal, "2024-03-01T10:20:30-03:30", "NST+3:30"},
      {"0999-12-31 23:00:00-02", kTrim, kLocal, "1000-01-01T01:00:00Z"},
      {"0044-03-15 12:00:00+00 BC", kTrim, kLocal, std::nullopt},
      {"infinity", kTrim, kLocal, std::nullopt},
      // SQL Server datetimeoffset, datetime2; Oracle TIMESTAMP WITH TIME ZONE.
      {"2024-03-01 10:20:30.1234567", kTrim, kAsWritten, "2024-03-01T10:20:30.1234567Z"},
      {"2024-03-01 10:20:00", kTrim, kAsWritten, "2024-03-01T10:20:00Z"},         // smalldatetime
      {"2024-03-01 10:20:30.000000", kTrim, kAsWritten, "2024-03-01T10:20:30Z"},  // Oracle .FF
      {"2024-03-01 10:20:30.", kTrim, kAsWritten, "2024-03-01T10:20:30Z"},  // .FF of no digits
      {"2024-03-01 10:20:30.500000 +02:00", kTrim, kAsWritten, "2024-03-01T10:20:30.5+02:00"},
      {"2024-03-01 10:20:30.5 -05:30", kTrim, kAsWritten, "2024-03-01T10:20:30.5-05:30"},
      {"30-MAR-24", kTrim, kAsWritten, std::nullopt},  // Oracle's default NLS form
      {"2024-03-01 10:20:30.1200000 +02:00", kKeep, kAsWritten,
       "2024-03-01T10:20:30.1200000+02:00"},
      {"2024-03-01 10:20:30.1200000 +02:00", kTrim, kAsWritten, "2024-03-01T10:20:30.12+02:00"},
      {"2024-03-01 10:20:30.0000000 -05:00", kTrim, kAsWritten, "2024-03-01T10:20:30-05:00"},
      {"2024-03-01 10:20:30.000", kKeep, kAsWritten, "2024-03-01T10:20:30.000Z"},
      {"2024-03-01T10:20:30Z", kTrim, kAsWritten, "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30.5 Z", kTrim, kAsWritten, "2024-03-01T10:20:30.5Z"},
      {"2024-03-01 10:20:30 +02:00", kTrim, kLocal, "2024-03-01T08:20:30Z"},
      // Offsets that RFC 3339 cannot hold as written.
      {"2024-03-01 10:20:30+02", kTrim, kAsWritten, std::nullopt},
      {"2024-03-01 10:20:30+05:30:15", kTrim, kAsWritten, std::nullopt},
      // Texts that are no date-time.
      {"2024-03-01 10:20", kTrim, kAsWritten, std::nullopt},
      {"2024-03-01 10:20:30 junk", kTrim, kAsWritten, std::nullopt},
      {"2024-03-01 10:20:30+2", kTrim, kLocal, std::nullopt},
      {"2024-03-01 10:20:30+02:", kTrim, kLocal, std::nullopt},
      {"2024-03-01x", kTrim, kAsWritten, std::nullopt},
      {"2024-13-01", kTrim, kAsWritten, std::nullopt},
      {"", kTrim, kAsWritten, std::nullopt},
  };
  testing::TempEnv env;
  for (const Case& c : cases) {
    env.Set("TZ", c.tz);
    ::tzset();
    // out starts non-empty, so a result appended to it instead of replacing it would fail the
    // comparison.
    std::string out = "reused";
    const bool ok = SqlTimeToRfc3339(c.text, c.zeros, c.zone, out);
    // out is compared only on success, since its content after a refusal is unspecified.
    EXPECT_EQ(ok ? std::optional(out) : std::nullopt, c.want) << c.text << " in " << c.tz;
  }
  env.Set("TZ", std::nullopt);
  ::tzset();
}

}  // namespace
}  // namespace ostrel
