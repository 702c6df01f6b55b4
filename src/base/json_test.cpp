#include "base/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel
