#include "app/companion.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "base/build_info.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;

// A stand-in for the companion on 127.0.0.1: checks the bearer token and
// answers with whatever the test sets.
class StandIn {
 public:
  explicit StandIn(std::string token) : token_(std::move(token)) {
    server_.Get("/v1/hosts", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (stall) {
        for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
      }
      if (req.get_header_value("Authorization") != "Bearer " + token_) {
        res.status = 403;
        res.set_content(R"({"error":"bad token"})", "application/json");
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping before the loop runs would leave it running: wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StandIn() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  int port = 0;
  int status = 200;
  std::string body = "[]";
  std::atomic<bool> stall{false};
  std::atomic<int> requests{0};

 private:
  std::string token_;
  std::atomic<bool> stopping_{false};
  httplib::Server server_;
  std::thread thread_;
};

const char* kTwoHosts =
    R"([{"id":"a1","name":"Bastion","host":"10.0.0.5","port":2222,"user":"ops","keyFile":"/k/id_ed25519","extra":1},)"
    R"({"id":"b2","name":"Jump","host":"jump.example","port":22,"user":"me"}])";

TEST(CompanionToken, IsHmacSha256HexOfTheConfigDir) {
  // RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
  EXPECT_EQ(companion::Token("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(companion::Token("k", "/home/a/.config"), companion::Token("k", "/home/a/.config"));
  EXPECT_NE(companion::Token("k", "/home/a/.config"), companion::Token("k", "/home/b/.config"));
  EXPECT_EQ(companion::Token("k", "").size(), 64u);
}

TEST(CompanionDecode, TableOfBodies) {
  struct Case {
    const char* body;
    size_t hosts;
  } cases[] = {
      {kTwoHosts, 2},
      {"[]", 0},
      {"null", 0},
      {R"({"error":"nope"})", 0},
      {"not json", 0},
      {"[1,2]", 0},
      {R"([{"id":"x","port":"not a number"}])", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(companion::Decode(c.body).size(), c.hosts) << c.body;
  auto hosts = companion::Decode(kTwoHosts);
  EXPECT_EQ(hosts[0].id, "a1");
  EXPECT_EQ(hosts[0].port, 2222);
  EXPECT_EQ(hosts[0].keyFile, "/k/id_ed25519");
  EXPECT_EQ(hosts[1].keyFile, "");  // missing key: empty
}

TEST(CompanionFetch, SendsTheTokenAndReadsArraysWhateverTheStatus) {
  StandIn companion("tok");
  companion.body = kTwoHosts;
  EXPECT_EQ(companion::FetchHosts(companion.port, "tok").size(), 2u);
  EXPECT_TRUE(companion::FetchHosts(companion.port, "wrong").empty());  // 403 with an object
  companion.status = 401;
  EXPECT_EQ(companion::FetchHosts(companion.port, "tok").size(), 2u);  // 401 with an array body
  companion.status = 500;
  companion.body = R"({"error":"boom"})";
  EXPECT_TRUE(companion::FetchHosts(companion.port, "tok").empty());
}

TEST(CompanionFetch, AStallEndsAtTheLimitAndABigBodyIsRefused) {
  StandIn companion("tok");
  companion.stall = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(companion::FetchHosts(companion.port, "tok", 500ms).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  companion.stall = false;
  std::string big = "[";
  while (big.size() <= companion::kMaxBody)
    big += R"({"id":"x","name":"n","host":"h","port":22,"user":"u"},)";
  big += R"({"id":"y"}])";
  companion.body = big;
  EXPECT_TRUE(companion::FetchHosts(companion.port, "tok").empty());
}

TEST(CompanionFetch, NoCompanionGivesAnEmptyList) {
  int port;
  {
    StandIn gone("tok");
    port = gone.port;
  }
  EXPECT_TRUE(companion::FetchHosts(port, "tok").empty());
}

class NullShell : public Shell {
 public:
  void Emit(const std::string&, const Json&) override {}
};

TEST(CompanionOperation, FollowsTheSwitchAndUsesTheConfigDirToken) {
  testing::TempEnv env;
  StandIn companion(companion::Token(build::CompanionKey(), env.config_dir()));
  companion.body = kTwoHosts;
  env.Set("OSTREL_COMPANION_PORT", std::to_string(companion.port));
  NullShell shell;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(&shell);
  EXPECT_EQ(Invoke(*app, "GetOstrellSSHConnections", Json::array()), Json::array());
  EXPECT_EQ(companion.requests, 0);  // switch off: no request
  app->SetSetting("ostrelSshIntegration", "true");
  Json hosts = Invoke(*app, "GetOstrellSSHConnections", Json::array());
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], Json({{"id", "a1"},
                            {"name", "Bastion"},
                            {"host", "10.0.0.5"},
                            {"port", 2222},
                            {"user", "ops"},
                            {"keyFile", "/k/id_ed25519"}}));
  // The key is no setting the page can read.
  for (const auto& [k, v] : app->GetAllSettings())
    EXPECT_EQ(v.find(build::CompanionKey()), std::string::npos) << k;
  app->Shutdown();
}

}  // namespace
}  // namespace ostrel::app
