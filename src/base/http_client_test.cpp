#include "base/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/error.h"
#include "support/errors.h"
#include "support/http_stand_in.h"

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::ErrorOf;
using ostrel::testing::HttpStandIn;

TEST(HttpClient, PostsTheBodyAndHeadersAndReturnsTheReply) {
  HttpStandIn service;
  service.Reply(201, R"({"ok":true})");
  std::string body = "{\"a\":\"\xc3\xa9\\n\"}" + std::string(3000, 'x');  // past 1 KiB: no Expect
  auto r = Post(Context::Background(), service.Url() + "/api/x?y=1",
                {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, body);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  auto seen = service.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/x");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(seen[0].Header("Expect"), "");
}

TEST(HttpClient, ARedirectIsReturnedNotFollowed) {
  HttpStandIn service;
  HttpStandIn elsewhere;
  service.Reply(301, "", "text/plain", elsewhere.Url() + "/moved");
  auto r = Post(Context::Background(), service.Url() + "/a", {}, "{}");
  EXPECT_EQ(r.status, 301);
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(HttpClient, RepliesAreCappedAtTheLimit) {
  HttpStandIn service;
  service.Reply(200, std::string(1 << 20, 'a'));
  EXPECT_EQ(Post(Context::Background(), service.Url(), {}, "{}").body.size(), size_t{1} << 20);
  service.Reply(200, std::string((2 << 20), 'a'));
  ErrorKind kind = ErrorKind::kOther;
  EXPECT_EQ(ErrorOf([&] { Post(Context::Background(), service.Url(), {}, "{}"); }, &kind),
            "reply larger than 1048576 bytes");
  EXPECT_EQ(kind, ErrorKind::kTooLarge);
}

TEST(HttpClient, TheWholeExchangeIsBoundedByTheTimeLimit) {
  HttpStandIn service;
  service.stall_ms = 5000;
  auto start = std::chrono::steady_clock::now();
  std::string err = ErrorOf([&] {
    Post(Context::Background(), service.Url(), {}, "{}", {300ms, 1 << 20});
  });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;
  EXPECT_LT(took, 2s);
}

TEST(HttpClient, CancellingTheContextEndsTheExchangeAtOnce) {
  HttpStandIn service;
  service.stall_ms = 10000;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  std::string err = ErrorOf([&, ctx = ctx] { Post(ctx, service.Url(), {}, "{}"); });
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_EQ(err, "context canceled");
  EXPECT_LT(took, 1s);

  // An already cancelled context sends nothing.
  size_t before = service.Requests().size();
  EXPECT_EQ(ErrorOf([&, ctx = ctx] { Post(ctx, service.Url(), {}, "{}"); }), "context canceled");
  EXPECT_EQ(service.Requests().size(), before);
}

TEST(HttpClient, RefusesAddressesItMustNotSendTo) {
  struct Case {
    const char* url;
    const char* error;  // "<no error>" when allowed
  } cases[] = {
      {"https://api.example.com/x", "<no error>"},
      {"http://127.0.0.1:1/x", "<no error>"},
      {"http://127.8.9.10/x", "<no error>"},
      {"http://localhost:8080/", "<no error>"},
      {"http://[::1]:8080/", "<no error>"},
      {"http://api.example.com/x",
       "plain http is allowed only to a loopback host: api.example.com"},
      {"http://127.0.0.1.example.com/",
       "plain http is allowed only to a loopback host: "
       "127.0.0.1.example.com"},
      {"ftp://127.0.0.1/x", "unsupported address scheme: ftp"},
      {"file:///etc/passwd", "unsupported address scheme: file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { CheckUrl(c.url); }), c.error) << c.url;
  }
  EXPECT_NE(ErrorOf([] { CheckUrl(""); }), "<no error>");
  EXPECT_NE(ErrorOf([] { CheckUrl("not a url at all"); }), "<no error>");
}

TEST(HttpClient, LoopbackIsNeverReachedThroughAProxy) {
  HttpStandIn service;
  HttpStandIn proxy;
  ::setenv("http_proxy", proxy.Url().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.Url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto r = Post(Context::Background(), service.Url() + "/direct", {}, "{}");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(service.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(HttpClient, AConnectionFailureNamesItsCause) {
  int port;
  {
    HttpStandIn gone;
    port = gone.port();
  }
  std::string err = ErrorOf([&] {
    Post(Context::Background(), "http://127.0.0.1:" + std::to_string(port) + "/", {}, "{}");
  });
  EXPECT_NE(err.find("onnect"), std::string::npos) << err;
}

}  // namespace
}  // namespace ostrel::http
