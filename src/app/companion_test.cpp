#include "app/companion.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(CompanionListener, OwnersOfTheLoopbackListenersAreRead) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "11 1 0 100 0 0 10 0\n"  // 127.0.0.1:8080, listening, uid 1000
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "12 1 0 100 0 0 10 0\n"  // 0.0.0.0:8080, uid 0
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 "
      "13 1 0 100 0 0 10 0\n"  // an established connection: not a listener
      "   3: 0200007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 "
      "14 1 0 100 0 0 10 0\n"  // 127.0.0.2: a connection to 127.0.0.1 does not land there
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 "
      "15 1 0 100 0 0 10 0\n";  // another port
  EXPECT_EQ(companion::ListenerUids(v4, 8080, false), (std::vector<unsigned>{1000, 0}));
  EXPECT_TRUE(companion::ListenerUids(v4, 8082, false).empty());
  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1004        0 16 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1005        0 17 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1006        0 18 1 0 100 0 0 10 0\n";  // ::1
  EXPECT_EQ(companion::ListenerUids(v6, 8080, true), (std::vector<unsigned>{1004, 1005}));
  EXPECT_TRUE(companion::ListenerUids("", 8080, false).empty());
}

// Another local user listening on the companion's port (while the real one
// is not running) gets no token and offers no host; the stand-in of this
// user is asked as before (the tests above).
TEST(CompanionListener, AListenerOfAnotherUserGetsNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: this is a copy of a threaded process.
    ::close(to_parent[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::_exit(3);
    }
    uint16_t port = ntohs(addr.sin_port);
    if (::write(to_parent[1], &port, sizeof port) != sizeof port) ::_exit(4);
    // Whatever a client sends within a second and a half goes to the parent.
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    ssize_t n = 0;
    if (::poll(&p, 1, 1500) == 1) {
      int conn = ::accept(fd, nullptr, nullptr);
      pollfd q{conn, POLLIN, 0};
      if (conn >= 0 && ::poll(&q, 1, 3000) == 1) n = ::read(conn, buf, sizeof buf);
    }
    if (n > 0 && ::write(to_parent[1], buf, size_t(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(to_parent[1]);
  uint16_t port = 0;
  ASSERT_EQ(::read(to_parent[0], &port, sizeof port), ssize_t(sizeof port));
  EXPECT_FALSE(companion::ListenerOwnedBy(port, ::getuid()));
  EXPECT_TRUE(companion::ListenerOwnedBy(port, 65534));
  EXPECT_TRUE(companion::FetchHosts(port, "secret-token", 1s).empty());
  std::string received;
  char buf[512];
  for (ssize_t n; (n = ::read(to_parent[0], buf, sizeof buf)) > 0;) received.append(buf, size_t(n));
  ::close(to_parent[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(received, "");  // not even a connection with the token
}

TEST(CompanionListener, ThisUsersStandInIsOwned) {
  StandIn companion("tok");
  EXPECT_TRUE(companion::ListenerOwnedBy(companion.port, ::getuid()));
  int port;
  {
    StandIn gone("tok");
    port = gone.port;
  }
  EXPECT_FALSE(companion::ListenerOwnedBy(port, ::getuid()));  // nothing listens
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
