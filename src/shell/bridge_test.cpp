/*
 * Tests the bridge between the page and App. EventGate holds each published event until the page
 * listens, then hands it on as one {"name","data"} JSON string, in publish order. AnswerCall turns
 * an operation name and a JSON-array body into a status and a body. Given a ReplyStream, a query's
 * answer streams with its status fixed before the first byte. AnswerFormFor picks column-block
 * lines only for ExecuteQuery and only when asked. Each AnswerCallTest gets a fresh App, started
 * without a shell and shut down after the test.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

// Events published before SetListening(true) are queued, then flushed in order ahead of later
// ones; SetListening(false) makes the gate queue again.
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
  // Listening again flushes the one event held while off, so seen grows to four and the last entry
  // is that event.
  gate.SetListening(true);
  EXPECT_EQ(seen.back(), R"({"name":"menu:new-tab","data":[]})");
}

// The gate does not merge or drop repeated names: two identical events give two deliveries.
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
    // App starts with a null shell, so these tests reach it only through AnswerCall.
    app->Startup(nullptr);
  }
  // Every Startup in SetUp is paired with a Shutdown, also when a test fails.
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
  // The cases run in order and share one App, so the second case reads the theme the first one
  // set. An empty reply means the body is not compared. Outcomes: a non-array body gives 400 with
  // a message, malformed JSON gives 400, an unknown name gives 404, and a wrong-typed argument or
  // an empty body gives 500.
  const Case cases[] = {
      {"SetSetting", R"(["theme","dark"])", 200, "null"},
      {"GetSetting", R"(["theme"])", 200, R"("dark")"},
      {"GetSetting", R"([7])", 500, ""},
      {"GetSetting", R"({"k":1})", 400, R"({"error":"arguments must be a JSON array"})"},
      {"GetSetting", R"([)", 400, ""},
      {"NoSuchOperation", "[]", 404, R"({"error":"unknown operation: NoSuchOperation"})"},
      {"CreateCollection", "", 500, ""},
  };
  for (const auto& c : cases) {
    CallReply r = AnswerCall(*app, c.name, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.body << " -> " << r.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply) << c.name << " " << c.body;
    }
    // Whatever the cause, every non-200 answer must be a JSON object whose "error" is a string.
    if (r.status != 200) {
      EXPECT_TRUE(ParseJson(r.body)["error"].is_string()) << r.body;
    }
  }
  // The wrong-typed SetSetting did not run.
  CallReply bad = AnswerCall(*app, "SetSetting", R"(["theme", 5])");
  // The 500 alone does not show that nothing was stored, so the next line reads the setting back
  // and expects the earlier "dark".
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(AnswerCall(*app, "GetSetting", R"(["theme"])").body, R"("dark")");
}

// A ReplyStream that keeps what it is told, piece by piece.
struct Recorded : ReplyStream {
  // Begin counts its calls so the checks can require exactly one status per answer.
  void Begin(int s) override {
    ++begins;
    status = s;
  }
  bool Write(std::string_view bytes) override {
    // Any piece written before Begin, or after a second Begin, fails here.
    EXPECT_EQ(begins, 1) << "a piece before the status";
    body.append(bytes);
    ++pieces;
    return true;
  }
  int begins = 0, status = 0, pieces = 0;
  std::string body;
};

TEST_F(AnswerCallTest, QueryAnswersStreamWithTheStatusChosenBeforeTheFirstByte) {
  // The fake driver is registered under "sqlite", so the saved connection of that type talks to
  // it.
  auto drv = std::make_shared<ostrel::testing::FakeDriver>("sqlite");
  app->registry().Register("sqlite", [drv] { return drv; });
  driver::ConnectionConfig config;
  config.name = "fake";
  config.type = "sqlite";
  std::string id = app->SaveConnection(config);
  app->Connect(id);
  auto run = [&](const std::string& text) {
    Recorded out;
    AnswerCall(*app, "ExecuteQuery", DumpJson(Json::array({id, "", text, -1})), out);
    EXPECT_EQ(out.begins, 1) << text;
    return out;
  };

  // Rows enough for several pieces arrive whole, with the fields after them.
  drv->default_result.is_select = true;
  drv->default_result.columns = std::vector<driver::Column>{{"n", "INTEGER"}, {"s", "TEXT"}};
  drv->default_result.rows.emplace();
  // 20000 rows make an answer large enough to need more than one Write, which many.pieces checks.
  for (int i = 0; i < 20000; ++i) drv->default_result.rows->push_back({i, "row text"});
  Recorded many = run("SELECT * FROM t");
  EXPECT_EQ(many.status, 200);
  EXPECT_GT(many.pieces, 1);
  Json got = ParseJson(many.body);
  EXPECT_EQ(got["rows"].size(), 20000u);
  EXPECT_EQ(got["rows"][19999], Json::array({19999, "row text"}));
  EXPECT_EQ(got["isSelect"], true);

  // A failure once rows are flowing lands inside the answer.
  drv->fail_after_rows = "connection lost";
  Recorded broken = run("SELECT * FROM t");
  EXPECT_EQ(broken.status, 200);
  got = ParseJson(broken.body);
  EXPECT_GT(got["rows"].size(), 0u);
  EXPECT_EQ(got["error"], "connection lost");

  // A failure before the first byte keeps its status and error body.
  drv->default_result.rows->resize(2);
  Recorded early = run("SELECT * FROM t");
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(early.body, R"({"error":"connection lost"})");
  Recorded missing;
  // An unknown connection id fails before any output, with a 500 naming the id.
  AnswerCall(*app, "ExecuteQuery", R"(["no-such-id", "", "SELECT 1", 0])", missing);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"not connected: no-such-id"})");
}

// The lines of a column answer, each parsed.
std::vector<Json> Lines(const std::string& body) {
  std::vector<Json> out;
  size_t from = 0;
  // Each line feed ends one JSON line. Text after the last line feed is not parsed, and the check
  // below flags it.
  for (size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', from)) {
    out.push_back(ParseJson(body.substr(from, at - from)));
    from = at + 1;
  }
  EXPECT_EQ(from, body.size()) << "the last line has no line feed";
  return out;
}

TEST_F(AnswerCallTest, OnlyAQuerysRowsComeInColumnBlocksAndOnlyWhenAskedFor) {
  // Column blocks are chosen only when both conditions hold: the operation is ExecuteQuery and the
  // caller asked for them. Every other name, known or not, stays JSON.
  EXPECT_EQ(AnswerFormFor("ExecuteQuery", true), app::AnswerForm::kColumns);
  EXPECT_EQ(AnswerFormFor("ExecuteQuery", false), app::AnswerForm::kJson);
  for (const char* name : {"GetSetting", "GetTables", "ExportQuery", "NoSuchOperation"}) {
    EXPECT_EQ(AnswerFormFor(name, true), app::AnswerForm::kJson) << name;
  }

  auto drv = std::make_shared<ostrel::testing::FakeDriver>("sqlite");
  app->registry().Register("sqlite", [drv] { return drv; });
  driver::ConnectionConfig config;
  config.name = "fake";
  config.type = "sqlite";
  std::string id = app->SaveConnection(config);
  app->Connect(id);
  auto run = [&](const std::string& text) {
    Recorded out;
    // The fifth argument asks for column blocks, as the window does when the page sends its
    // columns field.
    AnswerCall(*app, "ExecuteQuery", DumpJson(Json::array({id, "", text, -1})), out,
               AnswerFormFor("ExecuteQuery", true));
    EXPECT_EQ(out.begins, 1) << text;
    return out;
  };
  drv->default_result.is_select = true;
  drv->default_result.columns = std::vector<driver::Column>{{"n", "INTEGER"}, {"s", "TEXT"}};
  drv->default_result.rows.emplace();
  for (int i = 0; i < 20000; ++i) drv->default_result.rows->push_back({i, "row text"});

  // The rows in blocks of lines: the columns first, the fields in the last.
  Recorded many = run("SELECT * FROM t");
  EXPECT_EQ(many.status, 200);
  std::vector<Json> lines = Lines(many.body);
  ASSERT_GE(lines.size(), 2u);
  // The first line carries the column list. The loop below adds up each line's "n", where a line
  // without one counts zero, to get the total rows. The last line carries the result's fields.
  EXPECT_EQ(lines.front()["columns"][1]["name"], "s");
  size_t rows = 0;
  for (const auto& line : lines) rows += line.value("n", size_t{0});
  EXPECT_EQ(rows, 20000u);
  EXPECT_EQ(lines.back()["isSelect"], true);
  EXPECT_FALSE(lines.back().contains("error"));

  // A failure once rows are flowing is the last block's error.
  drv->fail_after_rows = "connection lost";
  lines = Lines(run("SELECT * FROM t").body);
  ASSERT_GT(lines.size(), 1u);
  // After rows have flowed, the failure shows up only as the last line's "error".
  EXPECT_EQ(lines.back()["error"], "connection lost");

  // A failure before the first byte is the JSON error with its status, as
  // for any caller.
  drv->default_result.rows->resize(2);
  Recorded early = run("SELECT * FROM t");
  EXPECT_EQ(early.status, 500);
  // An early failure is one JSON error object, not lines, so a caller can read it like any other
  // error.
  EXPECT_EQ(early.body, R"({"error":"connection lost"})");

  // Other operations answer as before when column blocks are asked for.
  Recorded setting;
  AnswerCall(*app, "GetSetting", R"(["theme"])", setting, AnswerFormFor("GetSetting", true));
  EXPECT_EQ(setting.status, 200);
  // Asking for columns on another operation still gives its plain JSON answer.
  EXPECT_EQ(setting.body, R"("dark")");
}

}  // namespace
}  // namespace ostrel::shell
