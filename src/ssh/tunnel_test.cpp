#include "ssh/tunnel.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "support/server_env.h"

namespace ostrel::ssh {
namespace {

namespace fs = std::filesystem;

using ostrel::testing::Env;
using ostrel::testing::HostPort;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int OpenFds() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

int Dial(const std::string& addr) {
  auto [host, port] = HostPort(addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Reads until n bytes, end of stream, or 20 s of silence.
std::string ReadN(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_ = Env("OSTREL_TEST_SSH");
    user_ = Env("OSTREL_TEST_SSH_USER");
    password_ = Env("OSTREL_TEST_SSH_PASSWORD");
    key_ = Env("OSTREL_TEST_SSH_KEY");
    other_key_ = Env("OSTREL_TEST_SSH_OTHER_KEY");
    locked_key_ = Env("OSTREL_TEST_SSH_LOCKED_KEY");
    known_hosts_ = ReadFile(Env("OSTREL_TEST_SSH_KNOWN_HOSTS"));
    echo_ = Env("OSTREL_TEST_ECHO");
    ASSERT_FALSE(HasFailure());
    std::tie(host_, port_) = HostPort(ssh_);
    std::tie(echo_host_, echo_port_) = HostPort(echo_);
    home_ = fs::temp_directory_path() / ("ostrel-ssh-home-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".ssh");
    WriteKnownHosts(known_hosts_);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void WriteKnownHosts(const std::string& text) {
    std::ofstream(home_ / ".ssh/known_hosts") << text;
  }

  std::unique_ptr<Tunnel> Open(const std::string& password, const std::string& key) {
    return Tunnel::NewTunnel(host_, port_, user_, password, key, echo_host_, echo_port_);
  }
  std::string Failure(const std::string& password, const std::string& key) {
    try {
      Open(password, key);
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  }
  // The login methods sshd accepted since the log had `from` bytes. Other
  // test processes log in with keys only, so a password here is ours.
  std::set<std::string> AcceptedSince(size_t from) {
    std::string log = ReadFile(Env("OSTREL_TEST_SSH_LOG"));
    log = log.substr(std::min(from, log.size()));
    std::set<std::string> out;
    std::regex re("Accepted (\\w+) for " + user_);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator();
         ++it)
      out.insert((*it)[1]);
    return out;
  }
  size_t LogSize() { return ReadFile(Env("OSTREL_TEST_SSH_LOG")).size(); }

  std::string ssh_, user_, password_, key_, other_key_, locked_key_, known_hosts_, echo_;
  std::string host_, echo_host_;
  int port_ = 0, echo_port_ = 0;
  fs::path home_;
  std::optional<std::string> old_home_;
};

TEST_F(TunnelTest, NoUsableMethodIsRefusedBeforeConnecting) {
  const std::string text = "no SSH authentication method provided (key file or password required)";
  EXPECT_EQ(Failure("", ""), text);
  EXPECT_EQ(Failure("", (home_ / "missing_key").string()), text);
  EXPECT_EQ(Failure("", locked_key_), text);  // protected by a passphrase
  std::ofstream(home_ / "garbage") << "not a key\n";
  EXPECT_EQ(Failure("", (home_ / "garbage").string()), text);
}

TEST_F(TunnelTest, AuthenticationOrderKeyThenPassword) {
  struct Case {
    std::string password, key, method;
  } cases[] = {
      {password_, key_, "publickey"},       // the key is offered first
      {password_, other_key_, "password"},  // key refused, then the password
      {"", key_, "publickey"},
      {password_, (home_ / "missing_key").string(), "password"},
  };
  for (auto& c : cases) {
    size_t from = LogSize();
    auto t = Open(c.password, c.key);
    auto got = AcceptedSince(from);
    for (int i = 0; i < 40 && !got.count(c.method);
         ++i) {  // sshd may write its line a moment later
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      got = AcceptedSince(from);
    }
    EXPECT_TRUE(got.count(c.method)) << c.key;
    if (c.method == "publickey") {
      EXPECT_FALSE(got.count("password")) << c.key;
    }
  }
  std::string err = Failure("wrong", other_key_);
  EXPECT_EQ(err.rfind("failed to connect to SSH server: ", 0), 0u) << err;
  EXPECT_NE(err.find("unable to authenticate"), std::string::npos) << err;
  EXPECT_NE(err.find("publickey, password"), std::string::npos) << err;
}

TEST_F(TunnelTest, UnknownOrChangedHostKeyIsRefusedWithNoListenerLeft) {
  std::string other_pub = ReadFile(other_key_ + ".pub");
  auto fields = other_pub.substr(0, other_pub.find(' ', other_pub.find(' ') + 1));
  struct Case {
    std::string known;
    std::string cause;
  } cases[] = {
      {"", "is not listed in"},
      {"[otherhost]:" + std::to_string(port_) + " " + fields + "\n", "is not listed in"},
      {"[" + host_ + "]:" + std::to_string(port_) + " " + fields + "\n", "differs from"},
  };
  for (auto& c : cases) {
    WriteKnownHosts(c.known);
    int before = OpenFds();
    std::string err = Failure(password_, key_);
    EXPECT_EQ(err.rfind("failed to connect to SSH server: host key verification failed", 0), 0u)
        << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_EQ(OpenFds(), before);
  }
  // Nothing was written to the file.
  EXPECT_EQ(ReadFile((home_ / ".ssh/known_hosts").string()), cases[2].known);
  fs::remove(home_ / ".ssh/known_hosts");
  EXPECT_NE(Failure(password_, key_).find("host key verification failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / ".ssh/known_hosts"));
}

TEST_F(TunnelTest, UnreachableServer) {
  std::string err;
  try {
    Tunnel::NewTunnel("127.0.0.1", 1, user_, password_, "", echo_host_, echo_port_);
  } catch (const Error& e) {
    err = e.what();
  }
  EXPECT_EQ(err.rfind("failed to connect to SSH server: ", 0), 0u) << err;
}

TEST_F(TunnelTest, LocalAddrIsLoopbackWithAPort) {
  auto t = Open(password_, "");
  EXPECT_TRUE(std::regex_match(t->LocalAddr(), std::regex("127\\.0\\.0\\.1:[1-9][0-9]*")))
      << t->LocalAddr();
}

TEST_F(TunnelTest, OneMebibyteEachWayIntact) {
  auto t = Open("", key_);
  int fd = Dial(t->LocalAddr());
  ASSERT_GE(fd, 0);
  std::string data = RandomBytes(1 << 20, 7);
  std::thread writer([&] { EXPECT_TRUE(WriteAll(fd, data)); });
  std::string back = ReadN(fd, data.size());
  writer.join();
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  ::close(fd);
}

TEST_F(TunnelTest, TenConcurrentConnectionsIntact) {
  auto t = Open(password_, "");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      int fd = Dial(t->LocalAddr());
      if (fd < 0) return;
      std::string data = RandomBytes(200 * 1024 + static_cast<size_t>(i), static_cast<unsigned>(i));
      std::thread writer([&] { WriteAll(fd, data); });
      std::string back = ReadN(fd, data.size());
      writer.join();
      if (back == data) ++good;
      ::close(fd);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 10);
}

TEST_F(TunnelTest, CloseIsPromptDuringATransferAndIdempotent) {
  auto t = Open(password_, "");
  int fd = Dial(t->LocalAddr());
  ASSERT_GE(fd, 0);
  // Keep sending without reading the echo, so every buffer on the way fills.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string chunk(64 * 1024, 'x');
    while (!stop && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  t->Close();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  // The forwarded connection was closed: after what was buffered, its end.
  bool ended = false;
  char buf[65536];
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !ended && std::chrono::steady_clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) ended = ::recv(fd, buf, sizeof buf, 0) <= 0;
  }
  EXPECT_TRUE(ended);
  stop = true;
  if (!ended) ::shutdown(fd, SHUT_RDWR);
  writer.join();
  t->Close();  // second call: nothing
  // The listener is gone.
  EXPECT_LT(Dial(t->LocalAddr()), 0);
  ::close(fd);
}

// A listener of the test's own on loopback, reached through the SSH server.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd); }
  int Accept() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// True when the peer's end arrives within 5 s (no data first).
bool SeesEnd(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

TEST_F(TunnelTest, OneSidesEndClosesBothHalves) {
  Listener server;
  auto t = Tunnel::NewTunnel(host_, port_, user_, password_, "", "127.0.0.1", server.port);
  {
    // The client closes: the far side sees the end.
    int client = Dial(t->LocalAddr());
    ASSERT_GE(client, 0);
    int far = server.Accept();
    ASSERT_GE(far, 0);
    ASSERT_TRUE(WriteAll(client, "abc"));
    EXPECT_EQ(ReadN(far, 3), "abc");
    ::close(client);
    EXPECT_TRUE(SeesEnd(far));
    ::close(far);
  }
  {
    // The client only stops sending: there is no half-close, both halves end,
    // and what the client sent before still arrives.
    int client = Dial(t->LocalAddr());
    int far = server.Accept();
    ASSERT_GE(far, 0);
    ASSERT_TRUE(WriteAll(client, "xyz"));
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(ReadN(far, 3), "xyz");
    EXPECT_TRUE(SeesEnd(far));
    EXPECT_TRUE(SeesEnd(client));
    ::close(client);
    ::close(far);
  }
  {
    // The far side closes: the client sees the end after the data.
    int client = Dial(t->LocalAddr());
    int far = server.Accept();
    ASSERT_GE(far, 0);
    ASSERT_TRUE(WriteAll(far, "bye"));
    ::close(far);
    EXPECT_EQ(ReadN(client, 3), "bye");
    EXPECT_TRUE(SeesEnd(client));
    ::close(client);
  }
  auto start = std::chrono::steady_clock::now();
  t->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(TunnelTest, RefusedForwardClosesTheLocalConnection) {
  auto t = Tunnel::NewTunnel(host_, port_, user_, password_, "", "127.0.0.1", 1);
  int fd = Dial(t->LocalAddr());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadN(fd, 1), "");  // closed without data
  ::close(fd);
}

}  // namespace
}  // namespace ostrel::ssh
