#include "shell/http/request.h"

#include <gtest/gtest.h>

namespace ostrel::shell::http {
namespace {

using State = HeadResult::State;

HeadResult Parse(const std::string& data, Request& out, HeadLimits limits = {}) {
  size_t scanned = 0;
  return ParseHead(data, limits, scanned, out);
}

TEST(ParseHead, ReadsLineFieldsAndLength) {
  Request r;
  std::string head =
      "POST /rpc/Get%53etting?token=ab%2Bc+d&x HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\n"
      "X-Ostrel-Token:  abc \r\n"
      "Content-Length: 12\r\n"
      "\r\n"
      "[\"theme\"]";
  HeadResult res = Parse(head, r);
  ASSERT_EQ(res.state, State::kDone) << res.error;
  EXPECT_EQ(head.substr(res.consumed), "[\"theme\"]");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/rpc/GetSetting");
  EXPECT_EQ(r.Param("token"), "ab+c d");
  EXPECT_EQ(r.Param("x"), "");
  EXPECT_EQ(r.Param("missing"), "");
  EXPECT_EQ(*r.Header("x-ostrel-token"), "abc");
  EXPECT_EQ(r.content_length, 12u);
  EXPECT_TRUE(r.keep_alive);

  Request bare;
  ASSERT_EQ(Parse("GET / HTTP/1.0\nHost: a\n\n", bare).state, State::kDone);
  EXPECT_FALSE(bare.keep_alive);
  Request closing;
  ASSERT_EQ(Parse("GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", closing).state,
            State::kDone);
  EXPECT_FALSE(closing.keep_alive);
}

TEST(ParseHead, WaitsForTheBlankLineEvenWhenItArrivesInPieces) {
  const std::string head = "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n";
  Request r;
  size_t scanned = 0;
  for (size_t n = 1; n < head.size(); ++n) {
    ASSERT_EQ(ParseHead(std::string_view(head).substr(0, n), {}, scanned, r).state,
              State::kNeedMore)
        << n;
  }
  HeadResult done = ParseHead(head, {}, scanned, r);
  ASSERT_EQ(done.state, State::kDone);
  EXPECT_EQ(done.consumed, head.size());
  EXPECT_EQ(r.path, "/index.html");
}

TEST(ParseHead, RefusesMalformedAndOversizedHeads) {
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  struct Case {
    std::string what, data;
    int status;
  };
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"two blanks", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"no slash", "GET index.html HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"encoded NUL", "GET /a%00b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"other version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"folded field", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400},
      {"no colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
      {"blank in name", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"chunked body", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"101 fields", many, 431},
      {"one field too long", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    Request r;
    HeadResult res = Parse(c.data, r);
    EXPECT_EQ(res.state, State::kBad) << c.what;
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.error;
  }
  // Without the blank line yet, a head past the cap is refused at once, so
  // endless header lines never pile up.
  Request r;
  HeadResult endless = Parse("GET / HTTP/1.1\r\n" + std::string(70000, 'a'), r);
  EXPECT_EQ(endless.state, State::kBad);
  EXPECT_EQ(endless.status, 431);
  EXPECT_EQ(endless.error, "request header fields too large");
  HeadResult blank_lines = Parse(std::string(70000, '\n'), r);
  EXPECT_EQ(blank_lines.status, 431);
}

TEST(ParseHead, FieldValuesHoldNoControlCharactersButTab) {
  using namespace std::string_literals;
  struct Case {
    std::string what, value;
    bool accepted;
  };
  const Case cases[] = {
      {"NUL", "a\0b"s, false},
      {"bare CR", "a\rb", false},
      {"CR before the line's own CR", "ab\r", false},
      {"SOH", "a\x01z", false},
      {"ESC", "a\x1b[31m", false},
      {"unit separator", "a\x1f", false},
      {"DEL", "a\x7f", false},
      {"tab inside", "a\tb", true},
      {"blanks inside", "a b  c", true},
      {"bytes above ASCII", "caf\xc3\xa9 \xff", true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    Request r;
    HeadResult res = Parse("GET / HTTP/1.1\r\nHost: a\r\nX-Value: " + c.value + "\r\n\r\n", r);
    if (c.accepted) {
      ASSERT_EQ(res.state, State::kDone) << c.what << ": " << res.error;
      EXPECT_EQ(*r.Header("x-value"), c.value) << c.what;
    } else {
      EXPECT_EQ(res.state, State::kBad) << c.what;
      EXPECT_EQ(res.status, 400) << c.what;
      EXPECT_EQ(res.error, "bad request") << c.what;
    }
  }
}

}  // namespace
}  // namespace ostrel::shell::http
