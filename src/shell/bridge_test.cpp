#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

TEST(EventGate, KeepsEventsUntilThePageListensThenPassesThemInOrder) {
  std::vector<std::string> seen;
  EventGate gate([&](const std::string& e) { seen.push_back(e); });
  gate.Publish("beta:status-updated", Json::array());
  gate.Publish("menu:theme", Json::array({"dark"}));
  EXPECT_TRUE(seen.empty());
  gate.SetListening(true);
  gate.Publish("schema:refresh", Json::array({"c1", "db"}));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"name":"beta:status-updated","data":[]})",
                      R"({"name":"menu:theme","data":["dark"]})",
                      R"({"name":"schema:refresh","data":["c1","db"]})",
                  }));
  gate.SetListening(false);
  gate.Publish("menu:new-tab", Json::array());
  EXPECT_EQ(seen.size(), 3u);
  gate.SetListening(true);
  EXPECT_EQ(seen.back(), R"({"name":"menu:new-tab","data":[]})");
}

TEST(EventGate, TwoQuickEventsOfOneNameAreBothDelivered) {
  std::vector<std::string> seen;
  EventGate gate([&](const std::string& e) { seen.push_back(e); });
  gate.SetListening(true);
  gate.Publish("menu:zoom-in", Json::array());
  gate.Publish("menu:zoom-in", Json::array());
  EXPECT_EQ(seen.size(), 2u);
}

class AnswerCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = app::App::NewApp({"v1", "stable"});
    app->Startup(nullptr);
  }
  void TearDown() override { app->Shutdown(); }
  testing::TempEnv env;
  std::unique_ptr<app::App> app;
};

TEST_F(AnswerCallTest, StatusesAndBodies) {
  struct Case {
    std::string name, body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"SetSetting", R"(["theme","dark"])", 200, "null"},
      {"GetSetting", R"(["theme"])", 200, R"("dark")"},
      {"GetSetting", R"([7])", 500, ""},
      {"GetSetting", R"({"k":1})", 400, R"({"error":"arguments must be a JSON array"})"},
      {"GetSetting", R"([)", 400, ""},
      {"NoSuchOperation", "[]", 404, R"({"error":"unknown operation: NoSuchOperation"})"},
      {"GetKeyValue", "", 500, ""},
  };
  for (const auto& c : cases) {
    CallReply r = AnswerCall(*app, c.name, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.body << " -> " << r.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.name << " " << c.body;
    }
    if (r.status != 200) {
      EXPECT_TRUE(ParseJson(r.body)["error"].is_string()) << r.body;
    }
  }
  // The wrong-typed SetSetting did not run.
  CallReply bad = AnswerCall(*app, "SetSetting", R"(["theme", 5])");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(AnswerCall(*app, "GetSetting", R"(["theme"])").body, R"("dark")");
}

}  // namespace
}  // namespace ostrel::shell
