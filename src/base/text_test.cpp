#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace ostrel {
namespace {

TEST(Text, TrimTakesTheBlanksOffBothEndsOnly) {
  struct Case {
    std::string_view in, blanks, out;
  };
  for (const Case& c : std::vector<Case>{
           {"  a b \t\r\n", kWhitespace, "a b"},
           {"\v\fx\v\f", kWhitespace, "x"},
           {"", kWhitespace, ""},
           {" \t\n ", kWhitespace, ""},
           {"a", kWhitespace, "a"},
           {";; SELECT 1 ;", "; ", "SELECT 1"},
           {"\xC2\xA0x\xC2\xA0", kWhitespace, "\xC2\xA0x\xC2\xA0"},  // no-break space is no blank
       }) {
    EXPECT_EQ(Trim(c.in, c.blanks), c.out) << c.in;
  }
  // The result views its argument.
  const std::string text = "  abc ";
  EXPECT_EQ(Trim(text).data(), text.data() + 2);
}

TEST(Text, CaseIsAsciiOnlyWhateverTheLocale) {
  // A Turkish locale maps i to İ in toupper; names must not change with it.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(Upper("select id, größe_1 FROM t"), "SELECT ID, GRößE_1 FROM T");
  EXPECT_EQ(Lower("SELECT ID, GRÖSSE_1 from T"), "select id, grÖsse_1 from t");
  EXPECT_EQ(Upper(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
  EXPECT_EQ(Lower(""), "");
  EXPECT_EQ(Upper("\xFF\xE9"), "\xFF\xE9");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace ostrel
