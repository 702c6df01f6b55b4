#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace ostrel {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  struct Case {
    std::string bytes, text;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {std::string("\xff\xfe\0\x01", 4), "//4AAQ=="},
                                         {"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesAnythingElseNamingTheFirstBadByte) {
  struct Case {
    std::string text;
    int at;
  };
  for (const Case& c : std::vector<Case>{
           {"@@@", 0},       // not in the alphabet
           {"Zm9", 3},       // cut short: padding is required
           {"Zg", 2},        //
           {"Zm9v\n", 4},    // no line breaks
           {"Zm 9v", 2},     // no blanks
           {"Zm-_", 2},      // the URL alphabet is another one
           {"Z===", 1},      // at most two padding characters
           {"Zg=a", 3},      // padding only at the end
           {"Zg==Zg==", 2},  //
           {"Zh==", 1},      // unused bits must be zero
           {"Zm9=", 2},      //
       }) {
    try {
      Base64Decode(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "illegal base64 data at input byte " + std::to_string(c.at))
          << c.text;
    }
  }
}

}  // namespace
}  // namespace ostrel
