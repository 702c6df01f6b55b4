#include "base/text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Text, TrimTakesBlanksOffBothEndsOnly) {
  struct Case {
    std::string_view in, blanks, want;
  } cases[] = {
      {"", kWhitespace, ""},
      {" \t\n\v\f\r", kWhitespace, ""},
      {"  a b  ", kWhitespace, "a b"},
      {"\r\nSELECT 1;\n", kWhitespace, "SELECT 1;"},
      {"x", kWhitespace, "x"},
      {"\xc2\xa0x\xc2\xa0", kWhitespace, "\xc2\xa0x\xc2\xa0"},  // no-break space is not a blank
      {" \tvalue\t\n", " \t", "value\t\n"},                     // a set of one's own
      {std::string_view("\0a\0", 3), kWhitespace, std::string_view("\0a\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in, c.blanks), c.want) << c.in;
}

TEST(Text, CaseIsMappedForAsciiLettersAlone) {
  EXPECT_EQ(Upper("select `Ä` from t_1"), "SELECT `Ä` FROM T_1");
  EXPECT_EQ(Lower("Content-TYPE: \xff\xc3\x84"), "content-type: \xff\xc3\x84");
  EXPECT_EQ(Upper(""), "");
  EXPECT_EQ(Lower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace ostrel
