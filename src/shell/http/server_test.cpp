#include "shell/http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    app = app::App::NewApp({"v1", "stable"});
    door = std::make_unique<HttpFrontDoor>(*app);
    app->Startup(door.get());
    port = door->Bind(0);
    runner = std::thread([this] { door->Run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(5, 0);
  }
  void TearDown() override {
    door->Stop();
    runner.join();
    app->Shutdown();
  }
  httplib::Headers Auth() { return {{"X-Ostrel-Token", door->token()}}; }

  testing::TempEnv env;
  std::unique_ptr<app::App> app;
  std::unique_ptr<HttpFrontDoor> door;
  int port = 0;
  std::thread runner;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(Serve, CallsNeedTheToken) {
  auto ok = client->Post("/rpc/GetSetting", Auth(), R"(["nope"])", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"("")");

  auto none = client->Post("/rpc/SetSetting", R"(["theme","x"])", "application/json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  auto wrong = client->Post("/rpc/SetSetting", {{"X-Ostrel-Token", door->token() + "0"}},
                            R"(["theme","x"])", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(app->GetSetting("theme"), "dark") << "a refused call must not run";
  EXPECT_EQ(door->token().size(), 64u);
}

TEST_F(Serve, ForeignHostOrOriginIsRefused) {
  httplib::Headers foreign_host = Auth();
  foreign_host.emplace("Host", "evil.example:" + std::to_string(port));
  auto r1 = client->Post("/rpc/GetAllSettings", foreign_host, "[]", "application/json");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 403);

  httplib::Headers foreign_origin = Auth();
  foreign_origin.emplace("Origin", "http://evil.example");
  auto r2 = client->Post("/rpc/GetAllSettings", foreign_origin, "[]", "application/json");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 403);

  httplib::Headers own_origin = Auth();
  own_origin.emplace("Origin", "http://127.0.0.1:" + std::to_string(port));
  auto r3 = client->Post("/rpc/GetAllSettings", own_origin, "[]", "application/json");
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->status, 200);

  auto page = client->Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST_F(Serve, ServesThePageWithoutToken) {
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto missing = client->Get("/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Serve, AnswersAreNeverCompressed) {
  client->set_decompress(false);
  httplib::Headers offer = Auth();
  offer.emplace("Accept-Encoding", "br, gzip, deflate");
  auto call = client->Post("/rpc/GetAllSettings", offer, "[]", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_FALSE(call->has_header("Content-Encoding"));
  EXPECT_EQ(call->body.front(), '{');
  auto page = client->Get("/", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  EXPECT_EQ(page->body.front(), '<');
}

TEST_F(Serve, ErrorsCarryTheBackEndsText) {
  auto r = client->Post("/rpc/NoSuch", Auth(), "[]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, R"({"error":"unknown operation: NoSuch"})");
}

TEST_F(Serve, EventsKeptUntilTheStreamOpensThenDelivered) {
  door->Emit("menu:theme", Json::array({"dark"}));
  auto events = client->Get("/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);

  std::string received;
  httplib::Client stream("127.0.0.1", port);
  std::thread emitter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    door->Emit("menu:new-tab", Json::array());
  });
  stream.Get(("/events?token=" + door->token()).c_str(), [&](const char* data, size_t n) {
    received.append(data, n);
    return received.find("menu:new-tab") == std::string::npos;  // stop after the live one
  });
  emitter.join();
  auto first = received.find(R"(data: {"name":"menu:theme","data":["dark"]})");
  auto second = received.find(R"(data: {"name":"menu:new-tab","data":[]})");
  EXPECT_NE(first, std::string::npos) << received;
  EXPECT_NE(second, std::string::npos) << received;
  EXPECT_LT(first, second);
}

TEST_F(Serve, DialogsAnswerFromTheAnswerFileAndAreLogged) {
  const std::string answer = env.root() + "/answer", log = env.root() + "/dialogs.log";
  env.Set("OSTREL_SERVE_DIALOG_LOG", log);
  env.Set("OSTREL_SERVE_DIALOG_ANSWER", answer);
  auto cancelled = client->Post("/rpc/BrowseSQLiteFile", Auth(), "[]", "application/json");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body, R"("")");  // no answer file: a cancel
  testing::WriteFileBytes(answer, "/data/new.db\nsecond line ignored\n");
  auto chosen = client->Post("/rpc/CreateSQLiteFile", Auth(), "[]", "application/json");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->body, R"("/data/new.db")");
  const std::string filters = R"j([{"name":"SQLite Databases (*.db, *.sqlite, *.sqlite3)",)j"
                              R"j("patterns":["*.db","*.sqlite","*.sqlite3"]},)j"
                              R"j({"name":"All Files (*.*)","patterns":["*"]}])j";
  EXPECT_EQ(
      testing::ReadFileBytes(log),
      R"({"kind":"open","title":"Select SQLite Database","defaultName":"","filters":)" + filters +
          "}\n" +
          R"({"kind":"save","title":"Create New SQLite Database","defaultName":"database.db",)"
          R"("filters":)" +
          filters + "}\n");
}

}  // namespace
}  // namespace ostrel::shell
