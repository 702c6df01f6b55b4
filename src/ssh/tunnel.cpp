#include "ssh/tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace ostrel::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes buffered per direction and connection before reading pauses.
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr size_t kChunk = 64 * 1024;

std::string Errno(int err) { return std::strerror(err); }

struct Conn {
  int fd = -1;
  ssh_channel channel = nullptr;
  bool opened = false;
  bool local_eof = false;
  bool remote_eof = false;
  bool dead = false;
  std::string to_remote;
  std::string to_local;
};

void CloseConn(Conn& c) {
  if (c.channel) {
    if (c.opened) ssh_channel_close(c.channel);
    ssh_channel_free(c.channel);
    c.channel = nullptr;
  }
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// Refuses every passphrase prompt: only unencrypted keys are read, and no
// library asks on the terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

std::string KnownHostsPath() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result) home = pw.pw_dir;
  }
  return home + "/.ssh/known_hosts";
}

struct Tunnel::Impl {
  ssh_session session = nullptr;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::string local_addr;
  std::string remote_host;
  int remote_port = 0;
  std::thread io;
  std::mutex mu;
  bool closed = false;  // guarded by mu

  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }

  void Loop();
};

void Tunnel::Impl::Loop() {
  std::list<Conn> conns;
  auto accept_resume = Clock::time_point::min();
  auto backoff = std::chrono::milliseconds(50);
  std::vector<char> buf(kChunk);
  bool progress = false;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake[0], POLLIN, 0});
    auto now = Clock::now();
    bool accepting = now >= accept_resume;
    if (accepting) fds.push_back({listen_fd, POLLIN, 0});
    bool pending = false;
    bool want_session = false;
    for (auto& c : conns) {
      short ev = 0;
      if (c.opened && !c.local_eof && c.to_remote.size() < kMaxBuffered) ev |= POLLIN;
      if (!c.to_local.empty()) ev |= POLLOUT;
      fds.push_back({c.fd, ev, 0});
      if (!c.opened || !c.to_remote.empty()) pending = true;
      if (!c.opened || c.to_local.size() < kMaxBuffered) want_session = true;
    }
    if (want_session) fds.push_back({ssh_get_fd(session), POLLIN, 0});
    int timeout = progress ? 0 : pending ? 5 : 500;
    if (!accepting) {
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(accept_resume - now).count();
      timeout = std::min<int>(timeout, static_cast<int>(std::max<int64_t>(wait, 1)));
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    {
      std::lock_guard lock(mu);
      if (closed) break;
    }
    progress = false;

    if (accepting && (fds[1].revents & POLLIN)) {
      for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Out of descriptors or similar: wait before accepting again
            // instead of spinning on a listener that stays readable.
            accept_resume = Clock::now() + backoff;
            backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
          }
          break;
        }
        backoff = std::chrono::milliseconds(50);
        Conn c;
        c.fd = fd;
        c.channel = ssh_channel_new(session);
        if (!c.channel) c.dead = true;
        conns.push_back(std::move(c));
        progress = true;
      }
    }

    for (auto& c : conns) {
      if (c.dead) continue;
      if (!c.opened) {
        int rc =
            ssh_channel_open_forward(c.channel, remote_host.c_str(), remote_port, "127.0.0.1", 0);
        if (rc == SSH_OK) {
          c.opened = true;
          progress = true;
        } else if (rc != SSH_AGAIN) {
          c.dead = true;  // the forward was refused: the client sees its connection closed
          continue;
        } else {
          continue;
        }
      }
      // local → remote
      if (!c.local_eof && c.to_remote.size() < kMaxBuffered) {
        ssize_t r =
            ::recv(c.fd, buf.data(), std::min(buf.size(), kMaxBuffered - c.to_remote.size()), 0);
        if (r > 0) {
          c.to_remote.append(buf.data(), static_cast<size_t>(r));
          progress = true;
        } else if (r == 0) {
          c.local_eof = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          c.dead = true;
          continue;
        }
      }
      if (!c.to_remote.empty()) {
        size_t len = std::min<size_t>(c.to_remote.size(), ssh_channel_window_size(c.channel));
        len = std::min(len, kChunk);
        if (len > 0) {
          int w = ssh_channel_write(c.channel, c.to_remote.data(), static_cast<uint32_t>(len));
          if (w == SSH_ERROR) {
            c.dead = true;
            continue;
          }
          if (w > 0) {
            c.to_remote.erase(0, static_cast<size_t>(w));
            progress = true;
          }
        }
      }
      // remote → local
      if (!c.remote_eof && c.to_local.size() < kMaxBuffered) {
        int r = ssh_channel_read_nonblocking(
            c.channel, buf.data(),
            static_cast<uint32_t>(std::min(buf.size(), kMaxBuffered - c.to_local.size())), 0);
        if (r > 0) {
          c.to_local.append(buf.data(), static_cast<size_t>(r));
          progress = true;
        } else if (r == SSH_EOF || (r == 0 && (ssh_channel_is_eof(c.channel) ||
                                               ssh_channel_is_closed(c.channel)))) {
          c.remote_eof = true;
        } else if (r == SSH_ERROR) {
          c.dead = true;
          continue;
        }
      }
      if (!c.to_local.empty()) {
        ssize_t w = ::send(c.fd, c.to_local.data(), c.to_local.size(), MSG_NOSIGNAL);
        if (w > 0) {
          c.to_local.erase(0, static_cast<size_t>(w));
          progress = true;
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          c.dead = true;
          continue;
        }
      }
      // One side's end closes both halves once what it sent is delivered.
      if ((c.local_eof && c.to_remote.empty()) || (c.remote_eof && c.to_local.empty()))
        c.dead = true;
    }
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->dead) {
        CloseConn(*it);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
    }
  }
  for (auto& c : conns) CloseConn(c);
  ::close(listen_fd);
  listen_fd = -1;
}

std::unique_ptr<Tunnel> Tunnel::NewTunnel(const std::string& ssh_host, int ssh_port,
                                          const std::string& user, const std::string& password,
                                          const std::string& key_file,
                                          const std::string& remote_host, int remote_port) {
  ssh_key key = nullptr;
  if (!key_file.empty()) {
    if (ssh_pki_import_privkey_file(key_file.c_str(), nullptr, NoPassphrase, nullptr, &key) !=
        SSH_OK)
      key = nullptr;
  }
  struct KeyGuard {
    ssh_key& k;
    ~KeyGuard() {
      if (k) ssh_key_free(k);
    }
  } key_guard{key};
  if (!key && password.empty())
    throw Error("no SSH authentication method provided (key file or password required)");

  auto impl = std::make_unique<Impl>();
  impl->remote_host = remote_host;
  impl->remote_port = remote_port;
  impl->session = ssh_new();
  if (!impl->session) throw Error("failed to connect to SSH server: cannot create an SSH session");
  ssh_session s = impl->session;
  const std::string prefix = "failed to connect to SSH server: ";
  {
    long timeout = 30;
    bool no = false;
    unsigned int port = static_cast<unsigned int>(ssh_port);
    std::string known = KnownHostsPath();
    if (ssh_options_set(s, SSH_OPTIONS_HOST, ssh_host.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK)
      throw Error(prefix + ssh_get_error(s));
  }
  if (ssh_connect(s) != SSH_OK) throw Error(prefix + ssh_get_error(s));

  std::string where = ssh_port == 22 ? ssh_host : "[" + ssh_host + "]:" + std::to_string(ssh_port);
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
      throw Error(prefix + "host key verification failed: the host key of " + where +
                  " differs from the one in " + KnownHostsPath());
    case SSH_KNOWN_HOSTS_OTHER:
      throw Error(prefix + "host key verification failed: " + KnownHostsPath() +
                  " lists a different kind of key for " + where);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      throw Error(prefix + "host key verification failed: " + where + " is not listed in " +
                  KnownHostsPath());
    default:
      throw Error(prefix + "host key verification failed: " + ssh_get_error(s));
  }

  bool authed = false;
  std::vector<std::string> tried;
  if (key) {
    tried.push_back("publickey");
    authed = ssh_userauth_publickey(s, nullptr, key) == SSH_AUTH_SUCCESS;
  }
  if (!authed && !password.empty()) {
    tried.push_back("password");
    authed = ssh_userauth_password(s, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
  }
  if (!authed) {
    std::string methods;
    for (auto& m : tried) methods += (methods.empty() ? "" : ", ") + m;
    throw Error(prefix + "unable to authenticate as " + user + " (attempted: " + methods + ")");
  }

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("failed to create local listener: " + Errno(errno));
  impl->listen_fd = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw Error("failed to create local listener: " + Errno(errno));
  impl->local_addr = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  if (::pipe2(impl->wake, O_NONBLOCK | O_CLOEXEC) != 0)
    throw Error("failed to create local listener: " + Errno(errno));

  ssh_set_blocking(s, 0);
  Impl* raw = impl.get();
  impl->io = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<Tunnel>(new Tunnel(std::move(impl)));
}

Tunnel::Tunnel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tunnel::~Tunnel() { Close(); }

std::string Tunnel::LocalAddr() const { return impl_->local_addr; }

void Tunnel::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  char one = 1;
  [[maybe_unused]] ssize_t w = ::write(impl_->wake[1], &one, 1);
  if (impl_->io.joinable()) impl_->io.join();
  if (impl_->session) {
    ssh_disconnect(impl_->session);
    ssh_free(impl_->session);
    impl_->session = nullptr;
  }
}

}  // namespace ostrel::ssh
