// The Redis client against the real servers scripts/test-servers starts: the
// plain one (password and ACL user), the TLS-only one and the one without
// HELLO; and against a hostile peer (tests/support/resp_peer.py) for the
// replies no real server sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "driver/redis/session.h"
#include "support/resp_peer.h"
#include "support/server_env.h"

namespace ostrel::driver::redis {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::Env;
using ostrel::testing::HostPort;
using ostrel::testing::RespPeer;
using Kind = Reply::Kind;

ClientOptions At(const char* var) {
  ClientOptions o;
  std::tie(o.host, o.port) = HostPort(Env(var));
  o.password = Env("OSTREL_TEST_REDIS_PASSWORD");
  return o;
}

ClientOptions Tls() {
  ClientOptions o = At("OSTREL_TEST_REDIS_TLS");
  o.tls = true;
  o.ca_cert = Env("OSTREL_TEST_REDIS_CA");
  return o;
}

// The failure of a command: the exception's text, or the error reply's.
std::string ErrorOf(Client& c, const Command& cmd = {"PING"}) {
  try {
    Reply r = c.Do(Context::Background(), cmd);
    // An empty string stands for success, so callers compare with "" to mean "worked"; the text of
    // a reply that is not an error is dropped here.
    return r.IsError() ? r.text : "";
  } catch (const Error& e) {
    return e.what();
  }
}

// Each case pairs a server with the protocol the client must settle on: 3 where HELLO is answered,
// 2 on the server without it. ACL WHOAMI then shows which user the login used.
TEST(RedisClient, NegotiatesTheProtocolAndLogsIn) {
  struct Case {
    const char* name;
    ClientOptions options;
    int protocol;
  };
  ClientOptions acl = At("OSTREL_TEST_REDIS");
  acl.username = Env("OSTREL_TEST_REDIS_ACL_USER");
  acl.password = Env("OSTREL_TEST_REDIS_ACL_PASSWORD");
  // The ACL user on the server without HELLO, so a named login is checked on the older path too.
  ClientOptions acl2 = At("OSTREL_TEST_REDIS_RESP2");
  acl2.username = acl.username;
  acl2.password = acl.password;
  for (auto& [name, options, protocol] : std::vector<Case>{
           {"password", At("OSTREL_TEST_REDIS"), 3},
           {"ACL user", acl, 3},
           {"without HELLO", At("OSTREL_TEST_REDIS_RESP2"), 2},
           {"ACL user without HELLO", acl2, 2},
           {"TLS", Tls(), 3},
       }) {
    SCOPED_TRACE(name);
    Client c(options);
    Reply r = c.Do(Context::Background(), {"PING"});
    EXPECT_EQ(r.kind, Kind::kStatus);
    EXPECT_EQ(r.text, "PONG");
    EXPECT_EQ(c.protocol(), protocol);
    Reply who = c.Do(Context::Background(), {"ACL", "WHOAMI"});
    // With no username the server logs the client in as "default", which is what WHOAMI reports
    // then.
    EXPECT_EQ(who.text, options.username.empty() ? "default" : options.username);
  }
}

TEST(RedisClient, ARefusedLoginNeverFallsBack) {
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    SCOPED_TRACE(var);
    ClientOptions o = At(var);
    o.password = "wrong";
    Client c(o);
    // rfind(prefix, 0) == 0 holds only when the text starts with the prefix; the streamed ErrorOf
    // shows what came back when it does not.
    EXPECT_EQ(ErrorOf(c).rfind("WRONGPASS", 0), 0u) << ErrorOf(c);
    // A refused login must leave the connection closed, not half open for the next command.
    EXPECT_FALSE(c.IsOpen());
    o.password = "";
    Client none(o);
    // With an empty password the server's NOAUTH refusal must come back, again as the start of the
    // error text.
    EXPECT_EQ(ErrorOf(none).rfind("NOAUTH", 0), 0u) << ErrorOf(none);
  }
}

TEST(RedisClient, TlsChecksTheCertificateAndTheName) {
  struct Case {
    const char* name;
    std::function<void(ClientOptions&)> change;
    // Each change applies to a fresh Tls() options set, and the error is matched whole with
    // regex_match, so the pattern must cover the entire message.
    std::string error;  // a regular expression; "" : connects
  };
  // The plain server's port, for the case that opens a TLS handshake to a server that does not
  // speak TLS.
  const int plain_port = HostPort(Env("OSTREL_TEST_REDIS")).second;
  for (const auto& [name, change, error] : std::vector<Case>{
           {"test CA", [](ClientOptions&) {}, ""},
           {"name localhost", [](ClientOptions& o) { o.host = "localhost"; }, ""},
           {"tunnel's saved name", [](ClientOptions& o) { o.tls_server_name = "localhost"; }, ""},
           {"system store", [](ClientOptions& o) { o.ca_cert.clear(); },
            "tls: certificate verification failed: (unable to get local issuer certificate|"
            "self-signed certificate in certificate chain)"},
           {"wrong name", [](ClientOptions& o) { o.tls_server_name = "db.example.com"; },
            "tls: certificate verification failed: hostname mismatch"},
           {"wrong IP", [](ClientOptions& o) { o.tls_server_name = "127.0.0.2"; },
            "tls: certificate verification failed: IP address mismatch"},
           // The plain server waits for the end of a line that never comes.
           {"plain port",
            [&](ClientOptions& o) {
              o.port = plain_port;
              // The short connect timeout makes the stalled handshake end as an i/o timeout well
              // inside the test's time.
              o.connect_timeout = 500ms;
            },
            "tls: handshake with .*: i/o timeout"},
           {"clear text to the TLS port", [](ClientOptions& o) { o.tls = false; },
            "(EOF|read: Connection reset by peer): 127\\.0\\.0\\.1:[0-9]+ closed the connection"},
       }) {
    SCOPED_TRACE(name);
    ClientOptions o = Tls();
    change(o);
    Client c(o);
    std::string got = ErrorOf(c);
    // An empty pattern means the connection must work; any other pattern must match and leave the
    // client closed.
    if (error.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_TRUE(std::regex_match(got, std::regex(error))) << got;
      EXPECT_FALSE(c.IsOpen());
    }
  }
}

// With ca_cert empty the client reads the system store; pointing SSL_CERT_FILE at the test CA
// makes that store trust the test server.
TEST(RedisClient, TlsReadsTheSystemStoreFromSslCertFile) {
  ClientOptions o = Tls();
  o.ca_cert.clear();
  setenv("SSL_CERT_FILE", Env("OSTREL_TEST_REDIS_CA").c_str(), 1);
  Client c(o);
  std::string got = ErrorOf(c);
  // Unset only after ErrorOf has run, so the connect sees the variable, and later tests see the
  // environment as before.
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(got, "");
}

TEST(RedisClient, ReadsEveryReplyType) {
  // DEBUG PROTOCOL answers with the named reply type; under protocol 2 the
  // server folds the new types into the old ones.
  struct Case {
    const char* what;
    Kind resp3;
    Kind resp2;
  };
  const std::vector<Case> cases = {
      {"string", Kind::kBulk, Kind::kBulk},      {"integer", Kind::kInteger, Kind::kInteger},
      {"double", Kind::kDouble, Kind::kBulk},    {"bignum", Kind::kBigNumber, Kind::kBulk},
      {"null", Kind::kNil, Kind::kNil},          {"array", Kind::kArray, Kind::kArray},
      {"set", Kind::kSet, Kind::kArray},         {"map", Kind::kMap, Kind::kArray},
      {"attrib", Kind::kBulk, Kind::kBulk},      {"true", Kind::kBoolean, Kind::kInteger},
      {"false", Kind::kBoolean, Kind::kInteger}, {"verbatim", Kind::kBulk, Kind::kBulk},
  };
  // The same table runs on both servers; the expected kind is picked by the protocol the client
  // negotiated.
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    Client c(At(var));
    for (const auto& [what, resp3, resp2] : cases) {
      SCOPED_TRACE(std::string(var) + " " + what);
      Reply r = c.Do(Context::Background(), {"DEBUG", "PROTOCOL", what});
      // Under protocol 2, for example, "double" comes back as a bulk text and "true" as the
      // integer 1, so kind depends on c.protocol().
      EXPECT_EQ(r.kind, c.protocol() == 3 ? resp3 : resp2) << r.text;
    }
    Reply m = c.Do(Context::Background(), {"DEBUG", "PROTOCOL", "map"});
    if (c.protocol() == 3) {
      ASSERT_EQ(m.elements.size(), 6u);  // three keys and their values
      // Keys and values alternate in elements, so index 0 is the first key and index 1 its value.
      EXPECT_EQ(m.elements[0].kind, Kind::kInteger);
      EXPECT_EQ(m.elements[1].kind, Kind::kBoolean);
      Reply d = c.Do(Context::Background(), {"DEBUG", "PROTOCOL", "double"});
      // Under protocol 3 a double lands in the real field, not in text; 3.141 is what DEBUG
      // PROTOCOL double returns.
      EXPECT_DOUBLE_EQ(d.real, 3.141);
      EXPECT_TRUE(c.Do(Context::Background(), {"DEBUG", "PROTOCOL", "true"}).boolean);
      EXPECT_EQ(c.Do(Context::Background(), {"DEBUG", "PROTOCOL", "verbatim"}).text,
                "This is a verbatim\nstring");
    }
    // An unknown command is an error reply returned as a Reply, not thrown.
    EXPECT_EQ(c.Do(Context::Background(), {"NOSUCH"}).kind, Kind::kError);
    // A bulk error (RESP3 '!') or a simple one, both errors.
    EXPECT_TRUE(c.Do(Context::Background(), {"GET"}).IsError());
  }
}

TEST(RedisClient, ArgumentsTravelAsTheyAre) {
  Client c(At("OSTREL_TEST_REDIS"));
  const std::string key = "x\nFLUSHALL\r\n\"'\\ \x01\xff";
  // The explicit length 12 keeps the NUL and everything after it; built from a C string the value
  // would stop at "a".
  const std::string value(std::string("a\0b\r\nSET y z", 12));
  ASSERT_EQ(c.Do(Context::Background(), {"SET", key, value}).text, "OK");
  EXPECT_EQ(c.Do(Context::Background(), {"GET", key}).text, value);
  // Had the line breaks in key or value split the request into commands, "SET y z" would have
  // created y; EXISTS 0 shows it did not.
  EXPECT_EQ(c.Do(Context::Background(), {"EXISTS", "y"}).integer, 0);
  c.Do(Context::Background(), {"DEL", key});
}

TEST(RedisClient, PipelinesAndStreamsLongReplies) {
  Client c(At("OSTREL_TEST_REDIS_RESP2"));
  // The process id keeps the key apart from other test processes running side by side.
  const std::string key = "client_test_list_" + std::to_string(::getpid());
  std::vector<Command> cmds = {{"DEL", key}};
  // Item i is 100 copies of the letter 'a' + i % 26, so the stream callback can check each
  // element's order by recomputing it from its count.
  for (int i = 0; i < 2000; ++i) cmds.push_back({"RPUSH", key, std::string(100, 'a' + i % 26)});
  cmds.push_back({"LLEN", key});
  // 1 DEL, 2000 RPUSH and 1 LLEN make 2002 commands; one reply must come back for each, in order.
  auto replies = c.Pipeline(Context::Background(), cmds);
  ASSERT_EQ(replies.size(), cmds.size());
  EXPECT_EQ(replies.back().integer, 2000);
  int seen = 0;
  // Stream hands each element to the callback as it is read; the returned head is the array's
  // header, whose integer is the element count (2000 here).
  Reply head =
      c.Stream(Context::Background(), {"LRANGE", key, "0", "-1"}, [&](const Reply&, Reply&& r) {
        EXPECT_EQ(r.text, std::string(100, 'a' + seen % 26));
        ++seen;
      });
  EXPECT_EQ(head.kind, Kind::kArray);
  EXPECT_EQ(head.integer, 2000);
  EXPECT_EQ(seen, 2000);
  c.Do(Context::Background(), {"DEL", key});
}

TEST(RedisClient, TimeOutAndCancelCloseTheConnectionAndTheNextCommandReopensIt) {
  ClientOptions o = At("OSTREL_TEST_REDIS");
  // BLPOP with timeout 0 blocks forever on an empty list, so only the 300 ms read timeout can end
  // it.
  o.read_timeout = 300ms;
  Client c(o);
  const std::string q = "client_test_q_" + std::to_string(::getpid());
  // The selected database is what a reopened connection must return to, checked at the end of the
  // test.
  ASSERT_EQ(c.Do(Context::Background(), {"SELECT", "3"}).text, "OK");

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf(c, {"BLPOP", q, "0"}),
            "read " + o.host + ":" + std::to_string(o.port) + ": i/o timeout");
  // Well under 2 s shows the client's timer, not the server, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(c.IsOpen());

  o.read_timeout = 10s;
  Client d(o);
  ASSERT_EQ(d.Do(Context::Background(), {"SELECT", "3"}).text, "OK");
  auto [ctx, cancel] = Context::Background().WithCancel();
  // An init-capture copies cancel into the thread, since a structured binding cannot be captured
  // by name in C++17.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  t0 = std::chrono::steady_clock::now();
  std::string err;
  try {
    d.Do(ctx, {"BLPOP", q, "0"});
  } catch (const Error& e) {
    err = e.what();
  }
  // Joined before the checks, so the thread never outlives its captures even when an EXPECT fails.
  canceller.join();
  EXPECT_EQ(err, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(d.IsOpen());
  // Reopened in the database selected before.
  Reply info = d.Do(Context::Background(), {"CLIENT", "INFO"});
  // CLIENT INFO on the new connection reports " db=3 ", so SELECT 3 was sent again when it opened.
  EXPECT_NE(info.text.find(" db=3 "), std::string::npos) << info.text;
  EXPECT_EQ(d.database(), 3);
}

TEST(RedisClient, ARefusedConnectNamesTheAddress) {
  ClientOptions o = At("OSTREL_TEST_REDIS");
  o.port = 1;
  Client c(o);
  // The error keeps the "dial tcp host:port" form, naming the address that refused.
  EXPECT_EQ(ErrorOf(c), "dial tcp 127.0.0.1:1: connect: Connection refused");
}

TEST(RedisClient, RepliesPastALimitFailAndCloseTheConnection) {
  // Each reply answers the command named, on a client with small limits: a
  // reply budget of 1 MiB and a second for a whole reply.
  auto times = [](int n, Json of) { return Json{{"times", n}, {"of", std::move(of)}}; };
  struct Case {
    const char* name;
    const char* command;
    Json reply;
    double byte_delay;
    std::string error;  // a regular expression
  };
  // A count this large would overflow any allocation sized from it; the client must refuse it from
  // the header alone.
  const std::string big = "4611686018427387904";  // 2^62
  for (const auto& [name, command, reply, byte_delay, error] : std::vector<Case>{
           {"attributes nested in HELLO", "HELLO",
            Json::array({times(20000, "|1\r\n"), times(20001, "+x\r\n")}), 0,
            "redis: protocol error: replies nested too deep"},
           {"arrays nested", "PING", Json::array({times(100, "*1\r\n"), ":1\r\n"}), 0,
            "redis: protocol error: replies nested too deep"},
           {"map count 2^62", "PING", "%" + big + "\r\n", 0,
            "redis: protocol error: count " + big + " too large"},
           {"attribute count 2^62", "PING", "|" + big + "\r\n+x\r\n", 0,
            "redis: protocol error: count " + big + " too large"},
           {"array count 2^62", "PING", "*" + big + "\r\n", 0,
            "redis: protocol error: count " + big + " too large"},
           {"bulk over 512 MiB", "PING", "$4000000000\r\n", 0,
            "redis: protocol error: bulk length 4000000000 over 512 MiB"},
           {"bulk over the budget", "PING", "$2000000\r\n", 0,
            "redis: reply too large: over 1 MiB in memory"},
           {"nested integers", "PING",
            Json::array({"*40\r\n", times(40, Json::array({"*2500\r\n", times(2500, ":1\r\n")}))}),
            0, "redis: reply too large: over 1 MiB in memory"},
           {"a count the budget cannot hold", "PING", "*1000000\r\n", 0,
            "redis: reply too large: over 1 MiB in memory"},
           {"dribbled", "PING", "+" + std::string(28, 'x') + "\r\n", 0.1,
            "read 127\\.0\\.0\\.1:[0-9]+: i/o timeout"},
       }) {
    SCOPED_TRACE(name);
    // Trace of the cases: 20000 attribute headers and 100 one-element arrays each pass the depth
    // limit; 40 arrays of 2500 integers (100,000 replies) or a header for a million elements pass
    // 1 MiB; "dribbled" is 31 bytes ('+', 28 x's, CRLF) at 0.1 s each, about 3.1 s, so only the
    // one-second limit on the whole reply can end it.
    Json rule = {{"command", command}, {"reply", reply}, {"byte_delay", byte_delay}};
    RespPeer peer(Json::array({rule}).dump());
    ClientOptions o;
    o.port = peer.port();
    o.read_timeout = 1s;
    // 1 << 20 is the 1 MiB budget the expected messages name.
    o.reply_budget = 1 << 20;
    Client c(o);
    const auto t0 = std::chrono::steady_clock::now();
    std::string got = ErrorOf(c);
    EXPECT_TRUE(std::regex_match(got, std::regex(error))) << got;
    // Every case, the dribbled one included, must end on these limits, not on the peer finishing
    // its reply.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_FALSE(c.IsOpen());
  }
}

TEST(RedisClient, TheBudgetCountsWhatACallHolds) {
  // 300,000 elements of 2 MiB in all: streamed, each is let go once handed
  // over; held whole, or as a map, which the caller keeps, they are too much.
  auto times = [](int n, Json of) { return Json{{"times", n}, {"of", std::move(of)}}; };
  // An array header then 300,000 one-byte bulk texts, each "$1\r\na\r\n".
  const Json array = Json::array({"*300000\r\n", times(300000, "$1\r\na\r\n")});
  // A map of 150,000 pairs carries the same 300,000 elements as the array.
  const Json map = Json::array({"%150000\r\n", times(300000, "$1\r\na\r\n")});
  RespPeer peer(Json::array({{{"command", "LRANGE"}, {"reply", array}},
                             {{"command", "HGETALL"}, {"reply", map}}})
                    .dump());
  ClientOptions o;
  o.port = peer.port();
  o.reply_budget = 1 << 20;
  Client c(o);
  int64_t seen = 0;
  auto count = [&](const Reply&, Reply&&) { ++seen; };
  // The callback keeps nothing, so each element is let go once counted and the budget is never
  // reached.
  Reply head = c.Stream(Context::Background(), {"LRANGE", "l", "0", "-1"}, count);
  EXPECT_EQ(head.integer, 300000);
  EXPECT_EQ(seen, 300000);
  const std::string too_large = "redis: reply too large: over 1 MiB in memory";
  // Do keeps every element in the reply, so the same bytes now go past 1 MiB.
  EXPECT_EQ(ErrorOf(c, {"LRANGE", "l", "0", "-1"}), too_large);
  std::string err;
  try {
    c.Stream(Context::Background(), {"HGETALL", "h"}, count);
  } catch (const Error& e) {
    err = e.what();
  }
  EXPECT_EQ(err, too_large);
  // Each call has a budget of its own.
  seen = 0;
  // This call follows two over-budget failures and still streams all 300,000 elements.
  c.Stream(Context::Background(), {"LRANGE", "l", "0", "-1"}, count);
  EXPECT_EQ(seen, 300000);
}

TEST(RedisClient, PushesAreSetAsideAndASubscriptionIsNotReused) {
  // CLIENT TRACKING under protocol 3: another client's write sends an
  // invalidation, which is no command's reply.
  Client a(At("OSTREL_TEST_REDIS")), b(At("OSTREL_TEST_REDIS"));
  const std::string k = "client_test_tracked_" + std::to_string(::getpid());
  ASSERT_EQ(b.Do(Context::Background(), {"SET", k, "one"}).text, "OK");
  // With tracking on, b's writes to a key a has read make the server push invalidations to a,
  // between a's replies.
  ASSERT_EQ(a.Do(Context::Background(), {"CLIENT", "TRACKING", "ON"}).text, "OK");
  for (const char* want : {"one", "two", "three"}) {
    // Each GET must get the value, not the invalidation that arrived ahead of it.
    Reply got = a.Do(Context::Background(), {"GET", k});
    EXPECT_EQ(got.kind, Kind::kBulk);
    EXPECT_EQ(got.text, want);
    EXPECT_EQ(a.Do(Context::Background(), {"PING"}).text, "PONG");
    // The value moves one → two → three; the last round writes three again, after the loop's last
    // check.
    b.Do(Context::Background(), {"SET", k, std::string(want) == "one" ? "two" : "three"});
  }
  b.Do(Context::Background(), {"DEL", k});

  // A push before a reply, streamed too.
  const Json invalidation = ">2\r\n$10\r\ninvalidate\r\n*1\r\n$1\r\nk\r\n";
  // A pub/sub message ahead of the array: the streamed elements must be only the array's one item,
  // "i".
  const Json message = ">3\r\n$7\r\nmessage\r\n$1\r\nc\r\n$1\r\nm\r\n";
  RespPeer peer(
      Json::array({{{"command", "GET"}, {"reply", Json::array({invalidation, "$1\r\nv\r\n"})}},
                   {{"command", "LRANGE"}, {"reply", Json::array({message, "*1\r\n$1\r\ni\r\n"})}}})
          .dump());
  ClientOptions o;
  o.port = peer.port();
  Client p(o);
  EXPECT_EQ(p.Do(Context::Background(), {"GET", "k"}).text, "v");
  std::vector<std::string> items;
  Reply head = p.Stream(Context::Background(), {"LRANGE", "l", "0", "-1"},
                        [&](const Reply&, Reply&& e) { items.push_back(e.text); });
  EXPECT_EQ(head.kind, Kind::kArray);
  EXPECT_EQ(items, std::vector<std::string>{"i"});

  // A subscription's confirmation is its reply (a push under protocol 3,
  // an array under 2); the connection is then closed, and the next command
  // runs on a new one in the same database.
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    SCOPED_TRACE(var);
    Client c(At(var));
    ASSERT_EQ(c.Do(Context::Background(), {"SELECT", "3"}).text, "OK");
    const int protocol = c.protocol();
    for (const Command& cmd : std::vector<Command>{{"SUBSCRIBE", "ch1", "ch2"},
                                                   {"PSUBSCRIBE", "p*"},
                                                   {"UNSUBSCRIBE", "ch1", "ch2"},
                                                   {"MONITOR"}}) {
      SCOPED_TRACE(cmd[0]);
      Reply r = c.Do(Context::Background(), cmd);
      // MONITOR answers with a plain OK; the others answer with the confirmation array or push.
      if (cmd[0] == "MONITOR") {
        EXPECT_EQ(r.text, "OK");
      } else {
        EXPECT_EQ(r.kind, protocol == 3 ? Kind::kPush : Kind::kArray);
        ASSERT_FALSE(r.elements.empty());
        // The confirmation's first element is the command name in lower case, e.g. "psubscribe".
        EXPECT_EQ(r.elements[0].text, Lower(cmd[0]));
      }
      EXPECT_FALSE(c.IsOpen());
      // The command after the subscription gets its own reply on the new connection, not a queued
      // message.
      EXPECT_EQ(c.Do(Context::Background(), {"ECHO", "after"}).text, "after");
      Reply info = c.Do(Context::Background(), {"CLIENT", "INFO"});
      EXPECT_NE(info.text.find(" db=3 "), std::string::npos) << info.text;
    }
  }
}

TEST(RedisClient, TheReadBufferShrinksAfterALargeReply) {
  Client c(At("OSTREL_TEST_REDIS"));
  const std::string k = "client_test_big_" + std::to_string(::getpid());
  // 4 << 20 is a 4 MiB value, four times the capacity the buffer may keep afterwards.
  const std::string value(4 << 20, 'v');
  ASSERT_EQ(c.Do(Context::Background(), {"SET", k, value}).text, "OK");
  EXPECT_EQ(c.Do(Context::Background(), {"GET", k}).text, value);
  // After the reply is read, the read buffer must be down to 1 MiB or less, not left at the 4 MiB
  // it grew to.
  EXPECT_LE(c.buffer_capacity(), size_t{1} << 20);
  EXPECT_EQ(c.Do(Context::Background(), {"DEL", k}).integer, 1);
}

}  // namespace
}  // namespace ostrel::driver::redis
