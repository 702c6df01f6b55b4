#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ostrel {
namespace {

TEST(Json, ParseErrorsAreClear) {
  try {
    ParseJson("{\"a\":");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u);
  }
}

TEST(Json, FieldReadsKeepZeroValuesForMissingAndNull) {
  Json j = ParseJson(R"({"s":null,"n":5,"list":["a"],"map":{"k":"v"}})");
  std::string s = "unchanged";
  int64_t n = 0;
  int64_t missing = 0;
  std::optional<std::vector<std::string>> list;
  std::optional<std::vector<std::string>> absent;
  std::map<std::string, std::string> map;
  json_field::Read(j, "s", s);
  json_field::Read(j, "n", n);
  json_field::Read(j, "nope", missing);
  json_field::Read(j, "list", list);
  json_field::Read(j, "none", absent);
  json_field::Read(j, "map", map);
  EXPECT_EQ(s, "unchanged");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(list, std::vector<std::string>{"a"});
  EXPECT_FALSE(absent.has_value());
  EXPECT_EQ(map.at("k"), "v");
  bool b = false;
  EXPECT_THROW(json_field::Read(j, "n", b), Error);
  EXPECT_THROW(json_field::Read(j, "list", s), Error);
}

// The text writers must write what DumpJson writes for the same value: the
// page receives results through both.
TEST(Json, AppendedStringsMatchTheDumpByteForByte) {
  auto dumped = [](const std::string& s) { return DumpJson(Json(s)); };
  auto appended = [](const std::string& s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
  };
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("\0\x01\x08\t\n\x0b\x0c\r\x1f\x7f", 10),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // 2, 3 and 4 bytes
      "\xff",                                       // never valid
      "\xc3",                                       // cut off at the end
      "\xe2\x82",                                   // cut off after two of three
      "\xc0\xaf",                                   // overlong
      "\xe0\x80\xaf",                               // overlong, three bytes
      "\xed\xa0\x80",                               // a surrogate
      "\xf4\x90\x80\x80",                           // beyond U+10FFFF
      "\xc3"
      "A",  // broken by an ASCII byte
      "\xe2\x82"
      "A\xe2\x82\xac",  // broken, then whole
      "\x80\x80\xbf",   // lone continuation bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(appended(c), dumped(c))
        << Json(c).dump(-1, ' ', true, Json::error_handler_t::replace);
  // Random bytes weighted towards the ones that need care.
  std::mt19937 rng(20240501);
  const unsigned char pool[] = {0x00, 0x09, 0x1f, '"',  '\\', 'a',  0x7f, 0x80,
                                0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf,
                                0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int n = 0; n < 20000; ++n) {
    std::string s(rng() % 9, '\0');
    for (char& c : s) c = char(pool[rng() % sizeof pool]);
    ASSERT_EQ(appended(s), dumped(s)) << n;
  }
}

TEST(Json, AppendedNumbersMatchTheDumpByteForByte) {
  const double cases[] = {0.0,
                          -0.0,
                          1.0,
                          -2.5,
                          0.1,
                          1.0 / 3.0,
                          1e15,
                          1e16,
                          1e17,
                          123456789012345680.0,
                          1e-4,
                          1e-5,
                          5e-324,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  auto appended = [](double d) {
    std::string out;
    AppendJsonReal(out, d);
    return out;
  };
  for (double d : cases) EXPECT_EQ(appended(d), DumpJson(Json(d))) << d;
  std::mt19937_64 rng(7);
  for (int n = 0; n < 20000; ++n) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ASSERT_EQ(appended(d), DumpJson(Json(d))) << bits;
  }
  for (int64_t i : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX}) {
    std::string out;
    AppendJsonInt(out, i);
    EXPECT_EQ(out, DumpJson(Json(i)));
  }
  std::string out;
  AppendJsonUInt(out, UINT64_MAX);
  EXPECT_EQ(out, DumpJson(Json(UINT64_MAX)));
}

// The elements of text read through JsonArrayReader, fed chunk bytes at a
// time; "error: …" when it refuses.
std::vector<std::string> ReadArray(const std::string& text, size_t chunk) {
  size_t at = 0;
  JsonArrayReader reader([&](std::string& out, size_t max) {
    size_t n = std::min({chunk, max, text.size() - at});
    out.append(text, at, n);
    at += n;
    return n > 0;
  });
  std::vector<std::string> out;
  try {
    Json e;
    while (reader.Next(e)) out.push_back(e.dump());
  } catch (const Error& e) {
    out.push_back(std::string("error: ") + e.what());
  }
  return out;
}

TEST(JsonArrayReader, ReadsOneElementAtATime) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[]", {}},
      {" \n[ ]\n", {}},
      {R"([{"a":[1,{"b":"]}\"["}]},2,"x,y",true,null,-1.5e3])",
       {R"({"a":[1,{"b":"]}\"["}]})", "2", R"("x,y")", "true", "null", "-1500.0"}},
      {"[\n  {\"k\": 1},\n  {\"k\": 2}\n]", {R"({"k":1})", R"({"k":2})"}},
  };
  for (size_t chunk : {1, 3, 65536}) {
    for (const auto& [text, want] : cases) EXPECT_EQ(ReadArray(text, chunk), want) << text;
  }
  for (const std::string bad :
       {"", "{}", "[1,]", "[1 2]", "[1", "[1] x", "[{\"a\":}]", "[\"open"}) {
    auto got = ReadArray(bad, 2);
    ASSERT_FALSE(got.empty()) << bad;
    EXPECT_EQ(got.back().rfind("error: invalid JSON: ", 0), 0u) << bad << " " << got.back();
  }
}

}  // namespace
}  // namespace ostrel
