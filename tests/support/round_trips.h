// RoundTripRelay — a TCP relay on 127.0.0.1 between a client and its server
// that counts the round trips the client makes: a client's bytes that
// follow the server's (or open a connection) begin one. Bytes are passed on
// as they are, TLS included. A request a client sends in several pieces
// without waiting for an answer is one trip; so are pipelined requests. Each
// connection the relay takes gets its own connection to the server.
#pragma once

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class RoundTripRelay {
 public:
  RoundTripRelay(const std::string& host, int port) : host_(host), port_(std::to_string(port)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("round-trip relay: cannot listen on 127.0.0.1");
    }
    listen_port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~RoundTripRelay() {
    char one = 1;
    (void)!::write(stop_[1], &one, 1);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : pipes_) t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  RoundTripRelay(const RoundTripRelay&) = delete;
  RoundTripRelay& operator=(const RoundTripRelay&) = delete;

  // The port clients connect to.
  int port() const { return listen_port_; }
  // The round trips of every connection so far.
  int trips() const { return trips_.load(); }

 private:
  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = Dial();
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mu_);
      pipes_.emplace_back([this, client, server] { Pass(client, server); });
    }
  }

  int Dial() const {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(found);
    return fd;
  }

  // Passes bytes both ways until either side closes or the relay stops.
  void Pass(int client, int server) {
    bool server_spoke = true;  // the first bytes of the client open a trip
    char buf[65536];
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents) break;
      bool closed = false;
      for (int side = 0; side < 2 && !closed; ++side) {
        if (!fds[side].revents) continue;
        ssize_t n = ::read(fds[side].fd, buf, sizeof buf);
        if (n <= 0) {
          closed = true;
          break;
        }
        if (side == 0 && server_spoke) ++trips_;
        server_spoke = side == 1;
        if (!WriteAll(fds[1 - side].fd, buf, static_cast<size_t>(n))) closed = true;
      }
      if (closed) break;
    }
    ::close(client);
    ::close(server);
  }

  static bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string host_, port_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int listen_port_ = 0;
  std::atomic<int> trips_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pipes_;
};

}  // namespace ostrel::testing
