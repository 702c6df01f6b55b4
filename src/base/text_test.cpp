#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ostrel {
namespace {

TEST(Trim, CutsTheBlanksAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\r\nSELECT 1;\n", "SELECT 1;"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},  // NUL is no blank
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},          // nor a UTF-8 no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.want) << c.in;
  EXPECT_EQ(Trim(";;a;", ";"), "a");
  EXPECT_EQ(Trim("  a  ", ";"), "  a  ");
}

TEST(Case, MapsAsciiLettersOnlyWhateverTheLocale) {
  // A locale whose toupper would map bytes above 127, where one is installed.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const std::string mixed = "select `Tab_1` \xc3\xa4\xc3\x84 i\xff";
  EXPECT_EQ(Upper(mixed), "SELECT `TAB_1` \xc3\xa4\xc3\x84 I\xff");
  EXPECT_EQ(Lower(mixed), "select `tab_1` \xc3\xa4\xc3\x84 i\xff");
  EXPECT_EQ(Lower("ABC@[`{Z"), "abc@[`{z");
  EXPECT_EQ(Upper("abc@[`{z"), "ABC@[`{Z");
  EXPECT_EQ(Upper(std::string("a\0b", 3)), std::string("A\0B", 3));
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace ostrel
