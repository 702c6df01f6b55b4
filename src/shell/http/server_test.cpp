#include "shell/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "shell/http/browser_files.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;

// A plain TCP client, for requests no HTTP library would send.
class Raw {
 public:
  explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  // The client has sent all it will (a half-close).
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until the peer closes, until `until` appears, or until the wait ends.
  std::string Receive(std::chrono::milliseconds wait, std::string_view until = {}) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (until.empty() || received_.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Serve : public ::testing::Test {
 protected:
  virtual http::Limits Limits() { return {}; }
  void SetUp() override {
    app = app::App::NewApp({"v1", "stable"});
    door = std::make_unique<HttpFrontDoor>(*app, Limits());
    app->Startup(door.get());
    port = door->Bind(0);
    runner = std::thread([this] { door->Run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(5, 0);
  }
  void TearDown() override {
    if (!door) return;  // the test has stopped it
    door->Stop();
    runner.join();
    app->Shutdown();
  }
  httplib::Headers Auth() { return {{"X-Ostrel-Token", door->token()}}; }
  // Returns once the server has answered a request on a new connection:
  // every connection made before has been accepted and what it had sent
  // read by then.
  void Ping() {
    Raw raw(port);
    raw.Send("GET /missing HTTP/1.1\r\n" + Host() + "Connection: close\r\n\r\n");
    ASSERT_EQ(StatusOf(raw.Receive(5s)), 404);
  }
  std::string Host() { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
  std::string Call(const std::string& name, const std::string& body, bool close = false) {
    return "POST /rpc/" + name + " HTTP/1.1\r\n" + Host() + "X-Ostrel-Token: " + door->token() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n" + body;
  }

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

TEST_F(Serve, AQuerysRowsComeInColumnBlocksOnlyWhenThePageAsksForThem) {
  auto drv = std::make_shared<ostrel::testing::FakeDriver>("sqlite");
  app->registry().Register("sqlite", [drv] { return drv; });
  driver::ConnectionConfig config;
  config.name = "fake";
  config.type = "sqlite";
  const std::string id = app->SaveConnection(config);
  app->Connect(id);
  drv->default_result.is_select = true;
  drv->default_result.columns = std::vector<driver::Column>{{"n", "INTEGER"}};
  drv->default_result.rows.emplace();
  for (int i = 0; i < 100000; ++i) drv->default_result.rows->push_back({i});
  const std::string query = DumpJson(Json::array({id, "", "SELECT n FROM t", -1}));
  auto post = [&](const std::string& name, const std::string& body, bool columns,
                  bool blocks = false) {
    httplib::Headers headers = Auth();
    if (columns) headers.emplace("X-Ostrel-Columns", "1");
    if (blocks) headers.emplace("X-Ostrel-Blocks", "1");
    auto r = client->Post("/rpc/" + name, headers, body, "application/json");
    EXPECT_TRUE(r) << name;
    return r;
  };

  // Asked for (with or without blocks of JSON): lines of column blocks.
  for (bool blocks : {false, true}) {
    auto r = post("ExecuteQuery", query, true, blocks);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("X-Ostrel-Columns"), "1");
    EXPECT_FALSE(r->has_header("X-Ostrel-Blocks"));
    EXPECT_GT(Count(r->body, "\n"), 1u);
    EXPECT_EQ(r->body.back(), '\n');
    const size_t last = r->body.rfind('\n', r->body.size() - 2);
    EXPECT_EQ(ParseJson(r->body.substr(last + 1))["isSelect"], true);
    EXPECT_EQ(ParseJson(r->body.substr(0, r->body.find('\n')))["columns"][0]["name"], "n");
  }
  // Not asked for: the JSON answer as before.
  auto json = post("ExecuteQuery", query, false);
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->has_header("X-Ostrel-Columns"));
  EXPECT_EQ(ParseJson(json->body)["rows"].size(), 100000u);
  // Other operations, and a query's error before any row, answer as before.
  auto setting = post("GetSetting", R"(["theme"])", true);
  ASSERT_TRUE(setting);
  EXPECT_FALSE(setting->has_header("X-Ostrel-Columns"));
  EXPECT_EQ(setting->body, R"("dark")");
  auto missing = post("ExecuteQuery", R"(["no-such-id", "", "SELECT 1", 0])", true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 500);
  EXPECT_FALSE(missing->has_header("X-Ostrel-Columns"));
  EXPECT_EQ(missing->body, R"({"error":"not connected: no-such-id"})");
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

TEST_F(Serve, TheHeadIsJudgedBeforeAnyBodyIsRead) {
  struct Case {
    std::string what, head;
    int status;
    std::string error;
  };
  const std::string huge = "Content-Length: 1000000000\r\n";
  const Case cases[] = {
      {"no token", "POST /rpc/SetSetting HTTP/1.1\r\n" + Host() + huge, 401,
       "missing or wrong token"},
      {"foreign host", "POST /rpc/SetSetting HTTP/1.1\r\nHost: evil.example\r\n" + huge, 403,
       "forbidden host"},
      {"foreign origin",
       "POST /rpc/SetSetting HTTP/1.1\r\n" + Host() + "Origin: http://evil.example\r\n" + huge, 403,
       "forbidden origin"},
      {"too large with the token",
       "POST /rpc/SetSetting HTTP/1.1\r\n" + Host() + "X-Ostrel-Token: " + door->token() +
           "\r\nContent-Length: " + std::to_string(HttpFrontDoor::kMaxCallBody + 1) + "\r\n",
       413, "request body too large"},
      {"a file to save larger than a save may be",
       "POST /rpc/SaveFileAs HTTP/1.1\r\n" + Host() + "X-Ostrel-Token: " + door->token() +
           "\r\nContent-Length: " + std::to_string(HttpFrontDoor::kMaxSaveBody + 1) + "\r\n",
       413, "request body too large"},
      {"not a call", "POST /index.html HTTP/1.1\r\n" + Host() + huge, 404, "not found"},
  };
  for (const auto& c : cases) {
    Raw raw(port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(c.head + "\r\n"));  // the body never comes
    std::string response = raw.Receive(5s);
    EXPECT_EQ(StatusOf(response), c.status) << c.what << ": " << response;
    EXPECT_NE(response.find("{\"error\":\"" + c.error + "\"}"), std::string::npos) << response;
    EXPECT_NE(response.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_TRUE(raw.closed()) << c.what;
  }
  EXPECT_EQ(app->GetSetting("theme"), "dark");
}

TEST_F(Serve, OversizedOrMalformedHeadsAreRefusedAndTheServerGoesOn) {
  std::string many = "GET / HTTP/1.1\r\n" + Host();
  for (int i = 0; i < 200; ++i) many += "X-Filler-" + std::to_string(i) + ": v\r\n";
  const std::pair<std::string, int> cases[] = {
      {many + "\r\n", 431},
      {"GET / HTTP/1.1\r\n" + Host() + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + Host() + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"NONSENSE\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    Raw raw(port);
    raw.Send(request);
    EXPECT_EQ(StatusOf(raw.Receive(5s)), status) << request.substr(0, 60);
  }
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(Serve, OneConnectionCarriesSeveralRequestsAndBodiesAreDrainedAfterAnEarlyAnswer) {
  Raw raw(port);
  // Two calls at once, then a refused one with a small body, then a page.
  std::string refused =
      "POST /rpc/GetSetting HTTP/1.1\r\n" + Host() + "Content-Length: 9\r\n\r\n[\"theme\"]";
  raw.Send(Call("SetSetting", R"(["theme","light"])") + Call("GetSetting", R"(["theme"])") +
           refused + "GET /missing HTTP/1.1\r\n" + Host() + "\r\n");
  std::string all = raw.Receive(5s, "{\"error\":\"not found\"}");
  EXPECT_FALSE(raw.closed());
  size_t first = all.find("HTTP/1.1 200");
  size_t second = all.find("\r\n\r\n\"light\"");
  size_t third = all.find("HTTP/1.1 401");
  size_t fourth = all.find("HTTP/1.1 404");
  EXPECT_NE(first, std::string::npos) << all;
  EXPECT_NE(second, std::string::npos) << all;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, fourth);
  EXPECT_NE(fourth, std::string::npos) << all;
}

TEST_F(Serve, LargeAnswersAreSentInChunks) {
  std::string value(300000, 'v');
  ASSERT_EQ(app->GetSetting("theme"), "dark");
  app->SetSetting("big", value);
  Raw raw(port);
  raw.Send(Call("GetSetting", R"(["big"])", /*close=*/true));
  std::string response = raw.Receive(10s);
  EXPECT_EQ(StatusOf(response), 200);
  EXPECT_NE(response.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(response.find("Content-Length"), std::string::npos);
  EXPECT_NE(response.find("\r\n0\r\n\r\n"), std::string::npos);
  // The same through a client that decodes chunks.
  auto decoded = client->Post("/rpc/GetSetting", Auth(), R"(["big"])", "application/json");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->body, "\"" + value + "\"");
  // A small answer carries its length.
  Raw small(port);
  small.Send(Call("GetSetting", R"(["theme"])", /*close=*/true));
  EXPECT_NE(small.Receive(5s).find("Content-Length: 6\r\n"), std::string::npos);
}

TEST_F(Serve, AnAnswerLargerThanEveryBufferReachesASlowReaderWhole) {
  // Far more than the socket, the loop's share and the writer's room hold:
  // the writer must wait for the reader and be woken again, many times.
  std::string value(16 << 20, 'w');
  app->SetSetting("huge", value);
  Raw raw(port);
  raw.Send(Call("GetSetting", R"(["huge"])", /*close=*/true));
  std::this_thread::sleep_for(500ms);  // the reader is late: every buffer fills
  std::string response = raw.Receive(60s);
  EXPECT_TRUE(raw.closed());
  ASSERT_EQ(StatusOf(response), 200);
  // Undo the chunks and compare.
  size_t at = response.find("\r\n\r\n") + 4;
  std::string body;
  while (true) {
    size_t line_end = response.find("\r\n", at);
    ASSERT_NE(line_end, std::string::npos);
    size_t size = std::stoul(response.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    body.append(response, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  EXPECT_EQ(body.size(), value.size() + 2);
  EXPECT_EQ(body, "\"" + value + "\"");
}

TEST_F(Serve, ASecondServerOnTheSamePortIsRefused) {
  auto other = app::App::NewApp({"v1", "stable"});
  HttpFrontDoor second(*other);
  try {
    second.Bind(port);
    ADD_FAILURE() << "the port was bound twice";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(port) + ": address already in use");
  }
  auto still = client->Post("/rpc/GetSetting", Auth(), R"(["theme"])", "application/json");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST_F(Serve, CallsAreAnsweredWhileStreamsAndSlowConnectionsAreOpen) {
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 80; ++i) {
    auto stream = std::make_unique<Raw>(port);
    stream->Send("GET /events?token=" + door->token() + " HTTP/1.1\r\n" + Host() + "\r\n");
    held.push_back(std::move(stream));
  }
  for (int i = 0; i < 100; ++i) {
    auto slow = std::make_unique<Raw>(port);
    slow->Send("POST /rpc/GetSetting HTTP/1.1\r\n" + Host() + "X-Slow: 1\r\n");
    held.push_back(std::move(slow));
  }
  EXPECT_NE(held.front()->Receive(5s, ": ready").find(": ready"), std::string::npos);
  client->set_read_timeout(5, 0);
  auto call = client->Post("/rpc/GetSetting", Auth(), R"(["theme"])", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  // An event reaches every stream.
  door->Emit("menu:new-tab", Json::array());
  for (int i = 0; i < 80; i += 20) {
    EXPECT_NE(held[i]->Receive(5s, "menu:new-tab").find("menu:new-tab"), std::string::npos) << i;
  }
}

TEST_F(Serve, StopEndsOpenStreams) {
  Raw stream(port);
  stream.Send("GET /events?token=" + door->token() + " HTTP/1.1\r\n" + Host() + "\r\n");
  ASSERT_NE(stream.Receive(5s, ": ready").find(": ready"), std::string::npos);
  auto started = std::chrono::steady_clock::now();
  door->Stop();
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  std::string all = stream.Receive(2s);
  EXPECT_TRUE(stream.closed());
  EXPECT_NE(all.find("\r\n0\r\n\r\n"), std::string::npos);
  runner = std::thread([] {});  // for TearDown
}

class ServeWithShortDeadlines : public Serve {
 protected:
  http::Limits Limits() override {
    http::Limits limits;
    limits.request_deadline = 400ms;
    limits.idle_timeout = 400ms;
    return limits;
  }
};

TEST_F(ServeWithShortDeadlines, ARequestMustArriveWholeInTime) {
  Raw slow(port);
  slow.Send("POST /rpc/GetSetting HTTP/1.1\r\n" + Host());
  std::string response;
  for (int i = 0; i < 10 && !slow.closed(); ++i) {
    slow.Send("X-Line: " + std::to_string(i) + "\r\n");
    response = slow.Receive(200ms);
  }
  response = slow.Receive(3s);
  EXPECT_EQ(StatusOf(response), 408) << response;
  EXPECT_TRUE(slow.closed());

  Raw slow_body(port);
  slow_body.Send(Call("GetSetting", R"(["theme"])").substr(0, Call("GetSetting", "").size() + 2));
  EXPECT_EQ(StatusOf(slow_body.Receive(3s)), 408);

  Raw idle(port);
  EXPECT_EQ(idle.Receive(3s), "");
  EXPECT_TRUE(idle.closed());
}

TEST_F(Serve, CallsSentBeforeAHalfCloseAreAllAnswered) {
  Raw raw(port);
  // Three whole calls, the start of a fourth, then the client's side closes.
  raw.Send(Call("SetSetting", R"(["theme","light"])") + Call("GetSetting", R"(["theme"])") +
           Call("SetSetting", R"(["half-close","seen"])") + "POST /rpc/GetSetting HTTP/1.1\r\n" +
           Host());
  raw.ShutdownWrite();
  std::string all = raw.Receive(10s);
  EXPECT_TRUE(raw.closed());
  EXPECT_EQ(Count(all, "HTTP/1.1 "), 3u) << all;
  EXPECT_EQ(Count(all, "HTTP/1.1 200 OK\r\n"), 3u) << all;
  EXPECT_NE(all.find("\r\n\r\n\"light\""), std::string::npos) << all;
  EXPECT_EQ(app->GetSetting("half-close"), "seen");
}

class ServeWithFewConnections : public Serve {
 protected:
  http::Limits Limits() override {
    http::Limits limits;
    limits.max_connections = 16;
    return limits;
  }
};

TEST_F(ServeWithFewConnections, AtTheCapTheLongestIdleConnectionsMakeRoom) {
  // A request in progress holds its connection; idle ones give theirs up.
  Raw slow(port);
  slow.Send("POST /rpc/SetSetting HTTP/1.1\r\n" + Host());
  Ping();
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Raw>(port));
  Raw call(port);
  call.Send(Call("GetSetting", R"(["theme"])", /*close=*/true));
  EXPECT_EQ(StatusOf(call.Receive(5s)), 200);
  EXPECT_EQ(idle.front()->Receive(2s), "");
  EXPECT_TRUE(idle.front()->closed()) << "the longest-idle connection stays open";
  const std::string body = R"(["theme","light"])";
  slow.Send("X-Ostrel-Token: " + door->token() + "\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(StatusOf(slow.Receive(5s)), 200);
  EXPECT_EQ(app->GetSetting("theme"), "light");
}

class ServeWithoutReserve : public Serve {
 protected:
  http::Limits Limits() override {
    http::Limits limits;
    limits.fd_reserve = 0;  // the server finds out by running out
    return limits;
  }
};

TEST_F(ServeWithoutReserve, WhenDescriptorsRunOutIdleConnectionsMakeRoom) {
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Raw>(port));
  Ping();
  // Every descriptor of the process taken but one, which the call's own
  // socket takes: the server has none left for it.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t open = size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                     std::filesystem::directory_iterator()));
  rlimit low = old;
  low.rlim_cur = open + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  fillers.pop_back();
  int status = 0;
  {
    Raw call(port);
    EXPECT_TRUE(call.connected());
    call.Send(Call("GetSetting", R"(["theme"])", /*close=*/true));
    status = StatusOf(call.Receive(5s));
  }
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(idle.front()->Receive(2s).empty() && idle.front()->closed());
  EXPECT_TRUE(idle.back()->Receive(100ms).empty() && !idle.back()->closed())
      << "more connections closed than were needed";
  auto again = client->Post("/rpc/GetSetting", Auth(), R"(["theme"])", "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// A server of its own whose calls wait for one another: each waits until
// `wanted` calls have started (or five seconds have passed), then answers
// "together" (or "alone").
class HeldCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    http::Limits limits;
    limits.max_workers = 8;
    server = std::make_unique<http::HttpServer>(
        [this](const http::Request&) {
          http::Plan plan;
          plan.kind = http::Plan::Kind::kWork;
          plan.work = [this](http::Request& request, http::Feed& feed) { Hold(request, feed); };
          return plan;
        },
        limits);
    port = server->Listen(0);
    loop = std::thread([this] { server->Run(); });
  }
  void TearDown() override {
    server->Stop();
    loop.join();
  }

  void Hold(http::Request& request, http::Feed& feed) {
    bool together;
    {
      std::unique_lock lock(mu);
      ++started;
      peak = std::max(peak, ++running);
      cv.notify_all();
      together = cv.wait_for(lock, 5s, [&] { return started >= wanted; });
    }
    std::string body = together ? "together" : "alone";
    feed.Write(http::ResponseHead(200, {}, body.size(), request.keep_alive) + body);
    std::lock_guard lock(mu);
    --running;
  }

  // Sends count calls at once, each on a connection of its own, and returns
  // how many answered "together".
  int Burst(int count, int wait_for) {
    {
      std::lock_guard lock(mu);
      wanted = started + wait_for;
    }
    std::vector<std::unique_ptr<Raw>> calls;
    for (int i = 0; i < count; ++i) calls.push_back(std::make_unique<Raw>(port));
    for (auto& call : calls) {
      call->Send(
          "POST /hold HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    int together = 0;
    for (auto& call : calls) together += call->Receive(30s).find("together") != std::string::npos;
    return together;
  }

  std::unique_ptr<http::HttpServer> server;
  int port = 0;
  std::thread loop;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;  // guarded by mu
  int running = 0;  // guarded by mu
  int peak = 0;     // guarded by mu
  int wanted = 0;   // guarded by mu
};

TEST_F(HeldCalls, EveryCallStartsAtOnceWhileWorkersAreFree) {
  // Four at once: four workers, waiting for the next calls afterwards.
  EXPECT_EQ(Burst(4, 4), 4);
  // Ten at once: the four waiting workers and four new ones take eight of
  // them together; the last two wait for a worker to come free.
  EXPECT_EQ(Burst(10, 8), 10);
  std::lock_guard lock(mu);
  EXPECT_EQ(peak, 8);
  EXPECT_EQ(started, 14);
}

TEST_F(Serve, SaveBodiesAreReadAsTheyArriveAndOneCutOrMalformedLeavesNoFile) {
  namespace fs = std::filesystem;
  const std::string tmp = env.root() + "/tmp", out = env.root() + "/out";
  fs::create_directories(tmp);
  fs::create_directories(out);
  env.Set("TMPDIR", tmp);
  const std::string answer = env.root() + "/answer";
  env.Set("OSTREL_SERVE_DIALOG_ANSWER", answer);
  testing::WriteFileBytes(answer, out + "/saved.csv\n");
  const std::string content = "id,note\n" + std::string(3 << 20, 'x') + "\n1,\"\\é\"";
  const std::string body = DumpJson(Json::array({"a.csv", "CSV", "*.csv", content}));
  auto empty = [&](const std::string& dir) {
    // The worker of a cut call may still be removing its temporary file.
    for (int i = 0; i < 100 && !fs::is_empty(dir); ++i) std::this_thread::sleep_for(50ms);
    return fs::is_empty(dir);
  };

  // Whole, sent in pieces, then a second call on the same connection.
  {
    Raw raw(port);
    const std::string request = Call("SaveFileAs", body);
    for (size_t at = 0; at < request.size(); at += 1 << 20) {
      ASSERT_TRUE(raw.Send(std::string_view(request).substr(at, 1 << 20)));
    }
    std::string response = raw.Receive(20s, "\r\n\r\nnull");
    EXPECT_EQ(StatusOf(response), 200) << response.substr(0, 300);
    EXPECT_NE(response.find("Content-Length: 4\r\n\r\nnull"), std::string::npos) << response;
    EXPECT_TRUE(testing::ReadFileBytes(out + "/saved.csv") == content);
    EXPECT_TRUE(empty(tmp));
    fs::remove(out + "/saved.csv");
  }

  // Malformed near its end, or at once with much still to come: 400 with
  // the reason, and the connection carries the next call.
  for (const std::string& bad :
       {body.substr(0, body.size() - 2) + "\\q\"]", "{" + std::string(3 << 20, ' ') + "}"}) {
    Raw raw(port);
    ASSERT_TRUE(raw.Send(Call("SaveFileAs", bad) + Call("GetSetting", R"(["theme"])")));
    // The setting's answer comes after the save's.
    std::string response = raw.Receive(20s, "\r\n\r\n\"dark\"");
    EXPECT_EQ(StatusOf(response), 400) << response.substr(0, 300);
    EXPECT_NE(response.find(R"({"error":"invalid JSON: )"), std::string::npos) << response;
    EXPECT_EQ(Count(response, "HTTP/1.1 "), 2u) << response.substr(0, 400);
    EXPECT_TRUE(empty(tmp));
  }

  // Cut off half-way: the client goes; no file, no temporary file, and the
  // server goes on answering.
  {
    Raw raw(port);
    const std::string request = Call("SaveFileAs", body);
    ASSERT_TRUE(raw.Send(std::string_view(request).substr(0, request.size() / 2)));
    Ping();
  }
  EXPECT_TRUE(empty(tmp));
  EXPECT_TRUE(fs::is_empty(out));
  Ping();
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

// The file dialogs answered through a page, as a browser tab answers them:
// the events it gets, its upload or cancel, and its download.
class BrowserDialogs : public Serve {
 protected:
  void SetUp() override {
    env.Set("TMPDIR", env.root());
    Serve::SetUp();
    events = std::make_unique<Raw>(port);
    events->Send("GET /events?token=" + door->token() + " HTTP/1.1\r\n" + Host() + "\r\n");
    ASSERT_NE(events->Receive(5s, ": ready").find(": ready"), std::string::npos);
  }
  // The payload of the next event of that name (null when none comes).
  Json Next(const std::string& name, std::chrono::milliseconds wait = 5s) {
    static const std::regex data("data: (\\{[^\\n]*\\})\\n\\n");
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      std::string all = events->Receive(100ms);
      std::smatch m;
      std::string rest = all.substr(read_);
      if (std::regex_search(rest, m, data)) {
        read_ += static_cast<size_t>(m.position(0) + m.length(0));
        Json event = ParseJson(m[1].str());
        if (event["name"] == name) return event["data"][0];
        continue;
      }
      if (std::chrono::steady_clock::now() >= end) return nullptr;
    }
  }
  // A call of the page named page (none: ""), answered on a thread.
  std::future<httplib::Result> CallAsPage(const std::string& op, const std::string& body,
                                          const std::string& page) {
    return std::async(std::launch::async, [=, this] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      httplib::Headers headers = Auth();
      if (!page.empty()) headers.emplace("X-Ostrel-Page", page);
      return c.Post(("/rpc/" + op).c_str(), headers, body, "application/json");
    });
  }
  httplib::Result Upload(const std::string& ticket, const std::string& name,
                         const std::string& bytes, bool token = true) {
    httplib::Headers headers = token ? Auth() : httplib::Headers{};
    headers.emplace("X-Ostrel-File-Name", name);
    return client->Post(("/upload/" + ticket).c_str(), headers, bytes, "application/octet-stream");
  }
  // The folders of the private folder (one per file it holds).
  std::vector<std::string> Held() {
    std::vector<std::string> out;
    for (const auto& root : std::filesystem::directory_iterator(env.root())) {
      if (root.path().filename().string().rfind("ostrel-serve-", 0) != 0) continue;
      for (const auto& f : std::filesystem::directory_iterator(root.path())) {
        out.push_back(f.path().string());
      }
    }
    return out;
  }
  bool Soon(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(50ms);
    return done();
  }

  std::unique_ptr<Raw> events;
  size_t read_ = 0;
};

TEST_F(BrowserDialogs, AnOpenDialogReadsTheUploadedFileWhichGoesWithTheCall) {
  auto answer = CallAsPage("ParseSQLFile", R"([""])", "page-1");
  Json dialog = Next("serve:open-file");
  ASSERT_TRUE(dialog.is_object());
  EXPECT_EQ(dialog["page"], "page-1");
  EXPECT_EQ(dialog["title"], "Select SQL File");
  EXPECT_EQ(dialog["filters"], ParseJson(R"j([{"name":"SQL Files (*.sql)","patterns":["*.sql"]},)j"
                                         R"j({"name":"All Files (*.*)","patterns":["*.*"]}])j"));
  const std::string ticket = dialog["ticket"];
  EXPECT_TRUE(std::regex_match(ticket, std::regex("[0-9a-f]{32}")));

  // Refused before any byte of the body: without the token, another ticket.
  auto no_token = Upload(ticket, "x.sql", "SELECT 1;", false);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  auto other = Upload(std::string(32, '0'), "x.sql", "SELECT 1;");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, R"({"error":"no file dialog waits for this upload"})");

  const std::string sql = "CREATE TABLE t (x INT);\nINSERT INTO t VALUES (1);\n";
  auto up = Upload(ticket, "my%20dump%20%C3%A9.sql", sql);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  EXPECT_EQ(up->body, "null");
  auto again = Upload(ticket, "x.sql", "SELECT 1;");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404) << "one upload per dialog";

  auto r = answer.get();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json parsed = ParseJson(r->body);
  EXPECT_EQ(parsed["fileName"], "my dump é.sql");
  EXPECT_EQ(parsed["statements"].size(), 2u);
  const std::string path = parsed["filePath"];
  EXPECT_EQ(path.rfind(env.root() + "/ostrel-serve-", 0), 0u) << path;
  // The operation has read it; it goes with the call.
  EXPECT_TRUE(Soon([&] { return !testing::FileExists(path) && Held().empty(); })) << path;
}

TEST_F(BrowserDialogs, AFilePickedForAConnectionIsPrivateAndStaysTillTheServerStops) {
  auto answer = CallAsPage("BrowseSQLiteFile", "[]", "p");
  Json dialog = Next("serve:open-file");
  ASSERT_TRUE(dialog.is_object());
  EXPECT_EQ(dialog["title"], "Select SQLite Database");
  const std::string bytes = std::string("SQLite format 3\0", 16) + std::string(3 << 20, '\x7f');
  auto up = Upload(dialog["ticket"], "../shop.db", bytes);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  auto r = answer.get();
  ASSERT_TRUE(r);
  const std::string path = ParseJson(r->body);
  const std::filesystem::path file(path);
  EXPECT_EQ(file.filename(), "shop.db") << "the base name only";
  EXPECT_TRUE(testing::ReadFileBytes(path) == bytes);
  EXPECT_EQ(testing::FileMode(path), 0600);
  EXPECT_EQ(testing::FileMode(file.parent_path()), 0700);
  EXPECT_EQ(testing::FileMode(file.parent_path().parent_path()), 0700);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(testing::FileExists(path)) << "the connection opens it later";

  door->Stop();
  runner.join();
  app->Shutdown();
  door.reset();
  EXPECT_FALSE(std::filesystem::exists(file.parent_path().parent_path()));
}

TEST_F(BrowserDialogs, ACancelAPageThatGoesOrAStopAnswerAsCancelled) {
  // The page cancels its picker.
  auto cancelled = CallAsPage("ParseSQLFile", R"([""])", "p");
  Json dialog = Next("serve:open-file");
  ASSERT_TRUE(dialog.is_object());
  const std::string path = "/upload/" + dialog["ticket"].get<std::string>();
  auto denied = client->Delete(path.c_str());
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  auto cancel = client->Delete(path.c_str(), Auth());
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  auto r = cancelled.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "null");
  auto late = client->Delete(path.c_str(), Auth());
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);

  // The page goes while its picker is open: the dialog ends with it.
  {
    Raw gone(port);
    gone.Send("POST /rpc/BrowseCertFile HTTP/1.1\r\n" + Host() + "X-Ostrel-Token: " +
              door->token() + "\r\nX-Ostrel-Page: p\r\nContent-Length: 2\r\n\r\n[]");
    dialog = Next("serve:open-file");
    ASSERT_TRUE(dialog.is_object());
    EXPECT_EQ(dialog["title"], "Select Certificate/Key File");
    EXPECT_EQ(dialog["filters"], Json::array());
  }
  EXPECT_TRUE(Soon([&] { return Upload(dialog["ticket"], "key.pem", "k")->status == 404; }))
      << "the dialog no longer waits";

  // A stop ends a waiting dialog.
  auto stopped = CallAsPage("BrowseSQLiteFile", "[]", "p");
  ASSERT_TRUE(Next("serve:open-file").is_object());
  door->StopDialogs();
  r = stopped.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("")");
}

TEST_F(BrowserDialogs, ACallOfNoPageHasItsDialogsCancelled) {
  for (const char* page : {"", "not a page name"}) {
    auto r = CallAsPage("BrowseSQLiteFile", "[]", page).get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"("")");
    r = CallAsPage("SaveFileAs", R"(["a.csv","CSV","*.csv","x"])", page).get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "null");
  }
  EXPECT_TRUE(Next("serve:open-file", 300ms).is_null());
  EXPECT_TRUE(Next("serve:download", 300ms).is_null());
  EXPECT_TRUE(Held().empty());
}

TEST_F(BrowserDialogs, ASavedFileIsDownloadedOnceUnderItsProposedName) {
  const std::string content = "id,note\n1," + std::string(1 << 20, 'x') + "\n";
  auto r =
      CallAsPage("SaveFileAs",
                 DumpJson(Json::array({"r\"é.csv", "CSV Files (*.csv)", "*.csv", content})), "p")
          .get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "null");
  Json offer = Next("serve:download");
  ASSERT_TRUE(offer.is_object());
  EXPECT_EQ(offer["page"], "p");
  EXPECT_EQ(offer["name"], "r\"é.csv");
  auto held = Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(testing::FileMode(held[0] + "/r\"é.csv"), 0600);

  const std::string at = "/download/" + offer["ticket"].get<std::string>();
  // The ticket is the key: no token. (A plain client, since httplib decodes
  // the percent signs of header fields.)
  Raw got(port);
  got.Send("GET " + at + " HTTP/1.1\r\n" + Host() + "\r\n");
  const std::string response = got.Receive(10s);
  EXPECT_EQ(StatusOf(response), 200) << response.substr(0, 300);
  const size_t body = response.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(response.substr(body + 4) == content);
  const std::string head = response.substr(0, body + 2);
  EXPECT_NE(head.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename=\"r___.csv\"; "
                      "filename*=UTF-8''r%22%C3%A9.csv\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
  EXPECT_TRUE(Soon([&] { return Held().empty(); })) << "sent whole, it is gone";
  auto twice = client->Get(at.c_str());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 404);
}

TEST(SafeFileName, TheBaseNameWithoutControlsOrTheFallback) {
  struct Case {
    std::string proposed, want;
  };
  const Case cases[] = {
      {"shop.sql", "shop.sql"},
      {"/etc/passwd", "passwd"},
      {"../../x.db", "x.db"},
      {"a\nb\x7f\tc.csv", "abc.csv"},
      {"", "fallback"},
      {".", "fallback"},
      {"dir/..", "fallback"},
      {"dir/", "fallback"},
      {std::string(199, 'a') + "é", std::string(199, 'a')},  // cut before the character
      {std::string(250, 'b'), std::string(200, 'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeFileName(c.proposed, "fallback"), c.want) << c.proposed;
  }
}

}  // namespace
}  // namespace ostrel::shell
