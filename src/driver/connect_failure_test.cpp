// The address and the words a connect failure gains, and the probe of a TCP
// connect against loopback ports: one refusing, one listening.
#include "driver/connect_failure.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/silent_listener.h"

namespace ostrel::driver {
namespace {

using std::chrono::seconds;

TEST(ConnectFailure, NamesTheAddressAndWhatHappened) {
  struct Case {
    std::string host;
    int port;
    Unreached what;
    seconds limit;
    std::string text;
  } cases[] = {
      {"127.0.0.1", 3306, Unreached::kRefused, seconds(0),
       "x: 127.0.0.1:3306 refused the connection"},
      {"db.example", 6379, Unreached::kClosed, seconds(0),
       "x: db.example:6379 closed the connection"},
      {"db.example", 1433, Unreached::kTimedOut, seconds(15),
       "x: db.example:1433 did not answer within 15 seconds"},
      {"db.example", 1433, Unreached::kTimedOut, seconds(1),
       "x: db.example:1433 did not answer within 1 second"},
      {"db.example", 1521, Unreached::kTimedOut, seconds(0),
       "x: db.example:1521 did not answer in time"},
      {"::1", 5432, Unreached::kUnreachable, seconds(0), "x: [::1]:5432 could not be reached"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamingAddress("x", c.host, c.port, c.what, c.limit), c.text);
  }
  EXPECT_EQ(UnreachedBy(ECONNREFUSED), Unreached::kRefused);
  EXPECT_EQ(UnreachedBy(ECONNRESET), Unreached::kClosed);
  EXPECT_EQ(UnreachedBy(EPIPE), Unreached::kClosed);
  EXPECT_EQ(UnreachedBy(ETIMEDOUT), Unreached::kTimedOut);
  EXPECT_EQ(UnreachedBy(EHOSTUNREACH), std::nullopt);
  EXPECT_EQ(UnreachedBy(0), std::nullopt);
}

// Refused only where the kernel refuses: a port bound but not listening; a
// listener takes the probe (which sends nothing), which is no refusal.
TEST(ConnectFailure, ProbeTellsARefusal) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto limit = std::chrono::milliseconds(2000);
  EXPECT_EQ(ProbeTcp(Context::Background(), "127.0.0.1", ntohs(addr.sin_port), limit),
            Unreached::kRefused);
  ostrel::testing::SilentListener silent;
  EXPECT_EQ(ProbeTcp(Context::Background(), "127.0.0.1", silent.port(), limit),
            Unreached::kUnreachable);
  ::close(fd);
}

}  // namespace
}  // namespace ostrel::driver
