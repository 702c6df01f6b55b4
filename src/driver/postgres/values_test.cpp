#include "driver/postgres/values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "driver/postgres/internal.h"
#include "driver/postgres/session.h"

namespace ostrel::driver::postgres {
namespace {

TEST(PostgresValuesTest, TypeNames) {
  EXPECT_EQ(TypeOidName(16), "bool");
  EXPECT_EQ(TypeOidName(2950), "uuid");
  EXPECT_EQ(TypeOidName(3802), "jsonb");
  EXPECT_EQ(TypeOidName(1009), "unknown(1009)");
  EXPECT_EQ(TypeOidName(1007), "unknown(1007)");
}

// A list in the array input form: every element quoted and escaped, so the
// server reads each as the text it is; and the form decodes back to the list.
TEST(PostgresValuesTest, ArrayInputOfAList) {
  auto same = [](const Json& v) { return v; };
  struct Case {
    const char* list;  // JSON
    const char* input;
    bool texts = false;  // a list of texts and nulls only
  } cases[] = {
      {R"([])", R"({})", true},
      {R"(["a", "b c"])", R"({"a","b c"})", true},
      {R"(["say \"hi\"", "back\\slash", "{brace}", "com,ma", " blank ", ""])",
       R"({"say \"hi\"","back\\slash","{brace}","com,ma"," blank ",""})", true},
      {R"(["NULL", null, "null"])", R"({"NULL",NULL,"null"})", true},
      {R"([1, -2, null, 9007199254740993, 1.5])", R"({"1","-2",NULL,"9007199254740993","1.5"})"},
      {R"([true, false])", R"({"true","false"})"},
      {R"([[1, 2], [3, null]])", R"({{"1","2"},{"3",NULL}})"},
      {R"([[["x"]], [["y,"]]])", R"({{{"x"}},{{"y,"}}})", true},
      {R"([{"k": "v"}])", R"({"{\"k\":\"v\"}"})"},
  };
  for (const auto& c : cases) {
    Json list = Json::parse(c.list);
    std::string input = ArrayInput(list, same);
    EXPECT_EQ(input, c.input) << c.list;
    // A list of texts reads back, as text[], as the same list.
    if (c.texts) {
      EXPECT_EQ(DecodeCell(1009, input), list) << c.list;
    }
  }
  // Each element passes through element first.
  EXPECT_EQ(ArrayInput(Json::parse(R"(["a", ["b"], null])"),
                       [](const Json& v) { return Json("<" + v.get<std::string>() + ">"); }),
            R"({"<a>",{"<b>"},NULL})");
}

TEST(PostgresValuesTest, DecodeCells) {
  setenv("TZ", "UTC", 1);
  struct Case {
    Oid oid;
    const char* text;
    Json want;
  } cases[] = {
      {16, "t", true},
      {16, "f", false},
      {23, "-42", -42},
      {20, "9007199254740993", int64_t(9007199254740993)},
      {701, "0.1", 0.1},
      {701, "NaN", "NaN"},
      {701, "-Infinity", "-Infinity"},
      {1700, "12.50", 12.5},
      {1700, "123456789012345678901234567890", "123456789012345678901234567890"},
      {1700, "NaN", "NaN"},
      {25, "x'y", "x'y"},
      {17, "\\x00ff41", "\\x00ff41"},  // bytes that are not text keep the hex form
      {17, "\\x4142", "AB"},           // bytes that are text arrive as it
      {1700, "12345678901234.123456", "12345678901234.123456"},
      {1700, "1.500000", 1.5},
      {1082, "2024-03-01", "2024-03-01T00:00:00Z"},
      {1114, "2024-03-01 10:20:30.123456", "2024-03-01T10:20:30.123456Z"},
      {1114, "2024-03-01 10:20:30.120", "2024-03-01T10:20:30.12Z"},
      {1184, "2024-03-01 10:20:30.5+02", "2024-03-01T08:20:30.5Z"},
      {1184, "2024-03-01 10:20:30-03:30", "2024-03-01T13:50:30Z"},
      {1184, "infinity", "infinity"},
      {1082, "-infinity", "-infinity"},
      {1114, "0044-03-15 12:00:00 BC", "0044-03-15 12:00:00 BC"},
      {1114, "0044-03-15 12:00:00", "0044-03-15T12:00:00Z"},  // a year of four digits
      {1184, "0999-12-31 23:00:00-02", "1000-01-01T01:00:00Z"},
      {3802, "{\"a\": [1, null]}", Json::parse(R"({"a":[1,null]})")},
      {114, "not json", "not json"},
      {1007, "{1,NULL,-3}", Json::parse("[1,null,-3]")},
      {1009, "{a,\"b c\",\"q\\\"uote\",NULL,\"NULL\"}",
       Json::parse(R"(["a","b c","q\"uote",null,"NULL"])")},
      {1007, "{{1,2},{3,4}}", Json::parse("[[1,2],[3,4]]")},
      {1007, "[0:1]={1,2}", "[0:1]={1,2}"},
      {1009, "{}", Json::array()},
      {2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {1186, "1 day 02:00:00", "1 day 02:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCell(c.oid, c.text), c.want) << c.oid << " " << c.text;
  }
}

TEST(PostgresValuesTest, DateTimesWithAZoneInTheProcesssZone) {
  // The offset of the zone the program runs in, half hours and summer
  // time included; years before 1000 with their four digits, as RFC 3339
  // writes them.
  struct Case {
    const char* zone;
    const char* text;
    const char* want;
  } cases[] = {
      {"UTC", "2024-03-01 10:20:30.5+02", "2024-03-01T08:20:30.5Z"},
      {"UTC", "0001-01-01 00:00:00+05", "0000-12-31T19:00:00Z"},
      {"UTC", "0999-06-30 23:59:59.000001-01", "0999-07-01T00:59:59.000001Z"},
      {"Asia/Kolkata", "2024-03-01 10:20:30.5+02", "2024-03-01T13:50:30.5+05:30"},
      {"America/St_Johns", "2024-03-01 10:20:30.5+02", "2024-03-01T04:50:30.5-03:30"},
      {"America/St_Johns", "2024-07-01 10:00:00+00", "2024-07-01T07:30:00-02:30"},
      {"Europe/Berlin", "2024-07-01 12:00:00+00", "2024-07-01T14:00:00+02:00"},
      {"Europe/Berlin", "2024-01-01 00:00:00+00", "2024-01-01T01:00:00+01:00"},
  };
  const char* before = std::getenv("TZ");
  const std::string kept = before ? before : "";
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(DecodeCell(1184, c.text), c.want) << c.zone << " " << c.text;
  }
  if (before) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PostgresValuesTest, FormatBytes) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KB");
  EXPECT_EQ(FormatBytes(8192), "8.0 KB");
  EXPECT_EQ(FormatBytes(1048576), "1.0 MB");
}

}  // namespace
}  // namespace ostrel::driver::postgres
