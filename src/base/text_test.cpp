#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ostrel {
namespace {

TEST(TextTest, Trim) {
  struct Case {
    std::string text, blanks, want;
  } cases[] = {
      {" \t\n\v\f\rab c\r\f\v\n\t ", std::string(kWhitespace), "ab c"},
      {"", std::string(kWhitespace), ""},
      {" \n\t ", std::string(kWhitespace), ""},
      {"x", std::string(kWhitespace), "x"},
      // Other blanks: only those given go.
      {" \tvalue\r\n", " \t", "value\r\n"},
      {"\n value \n", " \t", "\n value \n"},
      // A NUL is no blank unless named.
      {std::string("\0a\0", 3), std::string(kWhitespace), std::string("\0a\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text, c.blanks), c.want) << c.text;
  EXPECT_EQ(Trim("  a  "), "a");
  // The result views the text it was given.
  const std::string text = "  a b ";
  EXPECT_EQ(Trim(text).data(), text.data() + 2);
}

TEST(TextTest, CaseIsAsciiOnly) {
  EXPECT_EQ(Upper("select `a` From t_1;"), "SELECT `A` FROM T_1;");
  EXPECT_EQ(Lower("Max(Ä)"), "max(Ä)");
  EXPECT_EQ(Upper(""), "");
  // Bytes above 127 stay as they are, whatever the process locale says of
  // them: é in UTF-8, and 0xE4 ("ä" in Latin-1, which its locale would
  // turn to 0xC4).
  const std::string bytes = "\xC3\xA9\xE4\xFF";
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before ? before : "C";
  for (const char* locale : {"C", "C.UTF-8", "de_DE.ISO-8859-1", "en_US.ISO-8859-1"}) {
    if (!std::setlocale(LC_CTYPE, locale)) continue;
    EXPECT_EQ(Upper("a" + bytes), "A" + bytes) << locale;
    EXPECT_EQ(Lower("A" + bytes), "a" + bytes) << locale;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace ostrel
