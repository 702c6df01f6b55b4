/*
 * Checks ParseArguments' nesting cap on its own: at the cap and just past it, with objects, with
 * unclosed input and with brackets inside strings. It then checks the cap through AnswerCall on a
 * started App, where a refused body must become a 400 and later calls must still be answered.
 */
#include "shell/arguments.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

// Builds depth opening strings followed by depth closing ones, so Nested(2) is "[[]]".
std::string Nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseArguments, NestingIsCappedBeforeAnythingIsBuilt) {
  EXPECT_EQ(ParseArguments(""), Json::array());
  EXPECT_EQ(ParseArguments(R"(["a",{"b":[1]}])"), Json::parse(R"(["a",{"b":[1]}])"));
  // Exactly the cap passes, because the count only throws when a level would make 513.
  EXPECT_NO_THROW(ParseArguments(Nested(kMaxArgumentDepth)));
  // Objects count as arrays do: the array and 511 objects make 512 levels.
  std::string objects;
  for (int i = 1; i < kMaxArgumentDepth; ++i) objects += R"({"k":)";
  objects += "1" + std::string(kMaxArgumentDepth - 1, '}');
  EXPECT_NO_THROW(ParseArguments("[" + objects + "]"));
  struct Case {
    std::string what, body;
  };
  const Case refused[] = {
      {"one level too many", Nested(kMaxArgumentDepth + 1)},
      {"a hundred thousand brackets", Nested(100000)},
      {"unclosed brackets", std::string(100000, '[')},
      {"deep inside an object", R"([{"a":)" + Nested(kMaxArgumentDepth) + "}]"},
  };
  for (const auto& c : refused) {
    try {
      ParseArguments(c.body);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "arguments nested too deeply") << c.what;
    }
  }
  // Brackets inside strings are text, not nesting, escaped quotes included.
  std::string in_string = "[\"" + std::string(100000, '[') + "\\\"" + std::string(10, '{') + "\"]";
  // The decoded string holds the 100000 brackets, one unescaped quote and ten braces, which is
  // 100011 characters.
  EXPECT_EQ(ParseArguments(in_string)[0].get<std::string>().size(), 100011u);
}

TEST(ParseArguments, ADeepCallIsABadRequestAndTheAppGoesOn) {
  testing::TempEnv env;
  auto app = app::App::NewApp({"v1", "stable"});
  app->Startup(nullptr);
  // Here the array's own level plus 100000 inner brackets passes the cap, so AnswerCall returns
  // the parse error before it looks up SetSetting.
  CallReply deep = AnswerCall(*app, "SetSetting", "[\"theme\"," + Nested(100000) + "]");
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(deep.body, R"({"error":"arguments nested too deeply"})");
  EXPECT_EQ(AnswerCall(*app, "SetSetting", R"(["theme","light"])").status, 200);
  EXPECT_EQ(AnswerCall(*app, "GetSetting", R"(["theme"])").body, R"("light")");
  app->Shutdown();
}

}  // namespace
}  // namespace ostrel::shell
