// The body of a save read as it arrives: every body read whole and in
// pieces of one and of seven bytes gives the same arguments and content as
// parsing the whole body as JSON (and decoding Base64) would, or the error.
#include "app/save_body.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/errors.h"

namespace ostrel::app {
namespace {

using testing::ErrorOf;

struct Read {
  SaveArguments args;
  std::string content;
};

Read ReadAll(std::string_view body, bool base64, size_t step) {
  StringInput in(body, step);
  Read r;
  StringOutput out(r.content);
  r.args = ReadSaveBody(in, base64, out);
  return r;
}

TEST(SaveBody, ReadsWhatJsonAndBase64Decoding) {
  const std::string big(3 << 20, 'x');
  const struct {
    std::string body;
    bool base64;
  } cases[] = {
      {R"j(["a.csv","CSV Files (*.csv)","*.csv","id,note\n1,\"a, b\""])j", false},
      {" [ \"données.json\" , \"JSON\" "
       ",\"*.json\",\n\"[\\u00e9\\ud83d\\ude00\\/\\b\\f\\r\\t\\\\]\" ] ",
       false},
      {"[\"x\",null,\"*\",\"clienté € 😀\"]", false},
      {R"(["x","y","z",null])", false},
      {R"(["x"])", false},
      {"[]", false},
      {"", false},
      {"[\"x\",\"y\",\"z\",\"" + big + "\"]", false},
      {R"(["d.png","PNG","*.png","iVBORw0KGgoA/w=="])", true},
      {R"(["d.png","PNG","*.png","eA=="])", true},
      {R"(["d.png","PNG","*.png","eHk="])", true},
      {R"(["e.bin","All","*",""])", true},
      {"[\"b.bin\",\"All\",\"*\",\"" + Base64Encode(big + "\x01\xff") + "\"]", true},
  };
  for (const auto& c : cases) {
    Json args = c.body.empty() ? Json::array() : ParseJson(c.body);
    auto text = [&](size_t i) {
      return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : "";
    };
    const std::string content = c.base64 ? Base64Decode(text(3)) : text(3);
    for (size_t step : {size_t(1), size_t(7), SIZE_MAX}) {
      if (step == 1 && c.body.size() > 4096) continue;
      SCOPED_TRACE(c.body.substr(0, 60) + " step " + std::to_string(step));
      Read r = ReadAll(c.body, c.base64, step);
      EXPECT_EQ(r.args.default_name, text(0));
      EXPECT_EQ(r.args.filter_name, text(1));
      EXPECT_EQ(r.args.filter_pattern, text(2));
      EXPECT_TRUE(r.content == content) << r.content.size() << " against " << content.size();
    }
  }
}

TEST(SaveBody, RefusesWhatIsNotTheArgumentArray) {
  const std::string name = std::string(kMaxSaveName + 1, 'n');
  const struct {
    std::string body;
    bool base64;
    std::string error;
  } cases[] = {
      {R"({"a":1})", false, "invalid JSON: the arguments are not an array at byte 1"},
      {R"(["a","b","c","d","e"])", false, "a save takes four arguments"},
      {R"(["a","b","c",5])", false, "invalid value for \"argument 4\": expected text"},
      {R"(["a",{},"c","d"])", false, "invalid value for \"argument 2\": expected text"},
      {R"(["a","b","c","cut off)", false, "invalid JSON: the text ends inside a string at byte 21"},
      {R"(["a","b","c","d")", false, "invalid JSON: the text ends inside the arguments at byte 16"},
      {R"(["a","b","c","d"] x)", false, "invalid JSON: text after the arguments at byte 18"},
      {R"(["a","b","c","d\q"])", false, "invalid JSON: an invalid escape at byte 17"},
      {R"(["a","b","c","\udc00"])", false, "invalid JSON: a lone surrogate at byte 20"},
      {R"(["a","b","c","\ud800x"])", false, "invalid JSON: a lone surrogate at byte 21"},
      {"[\"a\",\"b\",\"c\",\"\xc3(\"]", false, "invalid JSON: invalid UTF-8 at byte 16"},
      {"[\"a\",\"b\",\"c\",\"\xed\xa0\x80\"]", false, "invalid JSON: invalid UTF-8 at byte 16"},
      {"[\"a\",\"b\",\"c\",\"tab\there\"]", false,
       "invalid JSON: a control character inside a string at byte 17"},
      {"[\"" + name + "\"]", false, "argument 1 is too long"},
      {R"(["a","b","c",nul])", false, "invalid JSON: unexpected text at byte 17"},
      {R"(["a","b","c","@@@"])", true,
       "failed to decode content: illegal base64 data at input byte 0"},
      {R"(["a","b","c","eA"])", true,
       "failed to decode content: illegal base64 data at input byte 2"},
      {R"(["a","b","c","eA==\n"])", true,
       "failed to decode content: illegal base64 data at input byte 2"},
      {R"(["a","b","c","eA==eA=="])", true,
       "failed to decode content: illegal base64 data at input byte 2"},
      {R"(["a","b","c","eB=="])", true,
       "failed to decode content: illegal base64 data at input byte 1"},
      {R"(["a","b","c","eA=A"])", true,
       "failed to decode content: illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(1), SIZE_MAX}) {
      SCOPED_TRACE(c.body.substr(0, 40) + " step " + std::to_string(step));
      EXPECT_EQ(ErrorOf([&] { ReadAll(c.body, c.base64, step); }), c.error);
    }
  }
  // The texts of Base64Decode, word for word.
  for (const std::string text : {"@@@", "eA", "eA==\n", "eA==eA==", "eB==", "eA=A"}) {
    EXPECT_EQ(ErrorOf([&] { ReadAll(R"(["a","b","c",)" + DumpJson(Json(text)) + "]", true, 3); }),
              "failed to decode content: " + ErrorOf([&] { Base64Decode(text); }));
  }
}

}  // namespace
}  // namespace ostrel::app
