/*
 * Carries one connection's traffic: Encode turns a command into RESP bytes, Connect dials TCP
 * (then TLS when asked) and Handshake settles protocol 3 or 2, while Write and Fill move bytes
 * through the non-blocking socket, polling through SocketWait. Replies are parsed from buf_ by
 * ReadLine and ReadBulk inside ReadHeader, with Read and ReadElements recursing for aggregates,
 * and ReadReply setting aside pushes that do not answer the command. Each public call installs a
 * Scope that sets ctx_, wait_, held_ and close_after_ for its duration, and Charge counts what the
 * call holds against the budget. Every failure goes through Fail, which closes the connection
 * before throwing, so the next call reopens it; Track updates the database and protocol after
 * successful commands.
 */
#include "driver/redis/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/error.h"
#include "driver/connect_failure.h"

namespace ostrel::driver::redis {
namespace {

using Clock = std::chrono::steady_clock;

// Replies nest this deep at most; deeper is taken for a broken stream.
constexpr int kMaxDepth = 64;
// The longest bulk string a server sends (its own proto-max-bulk-len cap).
constexpr int64_t kMaxBulk = int64_t{512} << 20;
// The most elements an aggregate holds; a list holds at most 2^32 - 1.
constexpr int64_t kMaxCount = int64_t{1} << 32;
// A read buffer grown past this by a large reply is shrunk after the call.
constexpr size_t kKeepBuffer = size_t{1} << 20;
// A header line (type byte to CRLF) longer than this is a protocol error.
constexpr size_t kMaxLine = 64 * 1024;
// Bytes asked of the socket at a time.
constexpr size_t kReadChunk = 64 * 1024;

// Takes the oldest queued OpenSSL error and empties the rest of the queue, so a later call does
// not report a stale one; an empty queue yields fallback.
std::string OpenSslError(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Only word is upper-cased, so upper must already be upper case: "subscribe" matches "SUBSCRIBE".
bool EqualsUpper(const std::string& word, const char* upper) {
  size_t n = std::strlen(upper);
  if (word.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
  return true;
}

// The commands whose reply under protocol 3 is a push naming the command.
bool IsSubscription(const std::string& word) {
  for (const char* name :
       {"SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE", "PUNSUBSCRIBE", "SUNSUBSCRIBE"})
    if (EqualsUpper(word, name)) return true;
  return false;
}

// Both sides are upper-cased, because a push names its command in lower case ("subscribe") while
// the command word is as the caller wrote it.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Whether the push answers command: the confirmation of a subscription
// command names it as its first element ("subscribe", …).
bool Answers(const Command& command, const Reply& push) {
  // No push answers an empty command, a command that is not a subscription, or a push without
  // elements.
  if (command.empty() || !IsSubscription(command[0]) || push.elements.empty()) return false;
  const Reply& first = push.elements[0];
  return (first.kind == Reply::Kind::kBulk || first.kind == Reply::Kind::kStatus) &&
         SameWord(first.text, command[0]);
}

// Whole mebibytes only when exact: 1 << 30 gives "1024 MiB", 1500000 gives "1500000 bytes".
std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The whole text must be a decimal number: from_chars takes a leading '-' but no '+' or blanks,
// and "12x" or "" give none.
std::optional<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Lengths are byte counts, so any byte of a word passes unchanged: {"GET", "k"} becomes
// "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n".
std::string Encode(const Command& command) {
  std::string out = '*' + std::to_string(command.size()) + "\r\n";
  for (const auto& w : command) {
    out += '$';
    out += std::to_string(w.size());
    out += "\r\n";
    out += w;
    out += "\r\n";
  }
  return out;
}

// Owns the socket and its OpenSSL objects; the session is freed before its context and the
// descriptor closed last, so resetting conn_ is the whole close.
struct Client::Conn {
  int fd = -1;
  SSL_CTX* ssl_ctx = nullptr;
  SSL* ssl = nullptr;
  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (ssl_ctx) SSL_CTX_free(ssl_ctx);
    if (fd >= 0) ::close(fd);
  }
};

// Sets the call's Context and socket wait for the duration of one public
// call, unless an outer call already did.
class Client::Scope {
 public:
  // A nested call (Do calling Open) finds wait_ already set and changes nothing, so the outer call
  // keeps its budget count and close flag.
  Scope(Client& c, const Context& ctx) : c_(c) {
    if (c_.wait_) return;
    wait_.emplace(ctx);
    c_.ctx_ = &ctx;
    c_.wait_ = &*wait_;
    c_.held_ = 0;
    c_.close_after_ = false;
  }
  // Only the Scope that set things up ends the call, also while an exception unwinds.
  ~Scope() {
    if (!wait_) return;
    c_.EndCall();
    c_.ctx_ = nullptr;
    c_.wait_ = nullptr;
  }

 private:
  Client& c_;
  std::optional<SocketWait> wait_;
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), database_(options_.database) {}

Client::~Client() = default;

bool Client::IsOpen() const { return conn_ != nullptr; }

// The database is kept, so that a reopened connection selects it again; buffered unread bytes are
// dropped with the socket.
void Client::Close() {
  conn_.reset();
  buf_.clear();
  pos_ = 0;
  protocol_ = 0;
}

void Client::Fail(const std::string& message) {
  Close();
  throw Error(message);
}

// With close_after_ the Close already empties the buffer; otherwise only the unread tail is copied
// into a fresh string, which releases the capacity a large reply grew.
void Client::EndCall() {
  if (close_after_) {
    Close();
    return;
  }
  if (buf_.capacity() > kKeepBuffer) {
    std::string rest(buf_, pos_);
    buf_.swap(rest);
    pos_ = 0;
  }
  held_ = 0;
}

// held_ adds up over the whole call (a pipeline's replies together) until a Scope resets it or a
// reader restores an earlier value.
void Client::Charge(size_t bytes) {
  held_ += bytes;
  if (held_ > options_.reply_budget)
    Fail("redis: reply too large: over " + SizeText(options_.reply_budget) + " in memory");
}

// A zero result means no event came: the Context's end reports its own error, anything else is the
// deadline passing, named with host and port.
void Client::Wait(short events, Clock::time_point deadline, const char* what) {
  short got = wait_->Wait(conn_->fd, events, deadline);
  if (got != 0) return;
  if (wait_->Done()) Fail(ctx_->Err());
  Fail(std::string(what) + " " + options_.host + ":" + std::to_string(options_.port) +
       ": i/o timeout");
}

// Returns at once when open; peer_closed_ is reset so only a failure of this attempt can turn into
// the address-naming message.
void Client::Open(const Context& ctx) {
  if (conn_) return;
  Scope scope(*this, ctx);
  ctx.ThrowIfDone();
  peer_closed_ = false;
  try {
    Connect();
    Handshake();
  } catch (const Error& e) {
    // A port where something else listens and hangs up says only "EOF".
    if (!peer_closed_) throw;
    throw Error(NamingAddress(e.what(), options_.host, options_.port, Unreached::kClosed),
                e.kind());
  }
}

// Tries the resolved addresses in order until one connects; a single deadline covers all of them
// and the TLS handshake too.
void Client::Connect() {
  const std::string addr = options_.host + ":" + std::to_string(options_.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(options_.host.c_str(), std::to_string(options_.port).c_str(), &hints, &res);
  if (rc != 0 || !res)
    throw Error("dial tcp " + addr + ": lookup " + options_.host + ": " + gai_strerror(rc));
  const auto deadline = Clock::now() + options_.connect_timeout;
  std::string last = "no address";
  auto conn = std::make_unique<Conn>();
  for (addrinfo* a = res; a && conn->fd < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      // A non-blocking connect reports EINPROGRESS; its outcome is read from SO_ERROR once the
      // socket becomes writable.
      if (err == EINPROGRESS) {
        short got = wait_->Wait(fd, POLLOUT, deadline);
        // A time-out or cancel ends the whole dial instead of moving to the next address.
        if (got == 0) {
          ::close(fd);
          freeaddrinfo(res);
          if (wait_->Done()) throw Error(ctx_->Err());
          throw Error("dial tcp " + addr + ": i/o timeout");
        }
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err != 0) {
      last = std::strerror(err);
      ::close(fd);
      continue;
    }
    int one = 1;
    // Disables Nagle's delay so that small commands go out at once; a failure here is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn->fd = fd;
  }
  freeaddrinfo(res);
  if (conn->fd < 0) throw Error("dial tcp " + addr + ": connect: " + last);
  // conn_ is set only after a socket connected, so a Fail during TLS setup below closes that
  // socket through Close.
  conn_ = std::move(conn);
  buf_.clear();
  pos_ = 0;

  if (!options_.tls) return;
  // TLS: the server's certificate is checked against the CA file, or the
  // system's store (which honours SSL_CERT_FILE), and against the host name.
  Conn& c = *conn_;
  c.ssl_ctx = SSL_CTX_new(TLS_client_method());
  if (!c.ssl_ctx) Fail("tls: " + OpenSslError("cannot make a TLS context"));
  SSL_CTX_set_min_proto_version(c.ssl_ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(c.ssl_ctx, SSL_VERIFY_PEER, nullptr);
  if (!options_.ca_cert.empty()) {
    if (SSL_CTX_load_verify_locations(c.ssl_ctx, options_.ca_cert.c_str(), nullptr) != 1)
      Fail("tls: cannot read the CA certificate " + options_.ca_cert + ": " +
           OpenSslError("unreadable"));
  } else if (SSL_CTX_set_default_verify_paths(c.ssl_ctx) != 1) {
    Fail("tls: " + OpenSslError("cannot read the system's certificates"));
  }
  if (!options_.client_cert.empty() &&
      SSL_CTX_use_certificate_chain_file(c.ssl_ctx, options_.client_cert.c_str()) != 1)
    Fail("tls: cannot read the client certificate: " + OpenSslError("unreadable"));
  if (!options_.client_key.empty() &&
      SSL_CTX_use_PrivateKey_file(c.ssl_ctx, options_.client_key.c_str(), SSL_FILETYPE_PEM) != 1)
    Fail("tls: cannot read the client key: " + OpenSslError("unreadable"));
  c.ssl = SSL_new(c.ssl_ctx);
  if (!c.ssl) Fail("tls: " + OpenSslError("cannot make a TLS session"));
  // Partial writes let SSL_write_ex return after part of the bytes, which Write's loop continues,
  // and the moving buffer allows the retried pointer to advance with sent.
  SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const std::string& name =
      options_.tls_server_name.empty() ? options_.host : options_.tls_server_name;
  X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
  in6_addr ip{};
  // in6_addr is large enough for either family; an address is matched against the certificate's IP
  // entries without SNI, a name against its host names and sent as SNI.
  if (inet_pton(AF_INET, name.c_str(), &ip) == 1 || inet_pton(AF_INET6, name.c_str(), &ip) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    SSL_set_tlsext_host_name(c.ssl, name.c_str());
  }
  SSL_set_fd(c.ssl, c.fd);
  // On the non-blocking socket the handshake is retried after each wait it asks for; other errors
  // check the verification result first, since it explains a refused certificate better than the
  // OpenSSL queue.
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(c.ssl);
    if (r == 1) break;
    int e = SSL_get_error(c.ssl, r);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events) {
      short got = wait_->Wait(c.fd, events, deadline);
      if (got == 0) {
        if (wait_->Done()) Fail(ctx_->Err());
        Fail("tls: handshake with " + addr + ": i/o timeout");
      }
      continue;
    }
    long v = SSL_get_verify_result(c.ssl);
    if (v != X509_V_OK)
      Fail(std::string("tls: certificate verification failed: ") +
           X509_verify_cert_error_string(v));
    Fail("tls: handshake with " + addr +
         " failed: " + OpenSslError("the server closed the connection"));
  }
}

// HELLO carries the credentials when a password is set, with the user "default" when no username
// is given.
void Client::Handshake() {
  Command hello = {"HELLO", "3"};
  if (!options_.password.empty()) {
    hello.insert(hello.end(), {"AUTH", options_.username.empty() ? "default" : options_.username,
                               options_.password});
  }
  Write(Encode(hello));
  Reply r = ReadReply(hello);
  if (r.IsError()) {
    // Only a server without HELLO or without protocol 3 takes the RESP2
    // path; a refused login stays a refused login.
    bool unknown = r.text.rfind("NOPROTO", 0) == 0 || r.text.rfind("ERR unknown command", 0) == 0;
    if (!unknown) Fail(r.text);
    // Under protocol 2 AUTH takes only the password when no username is set.
    protocol_ = 2;
    if (!options_.password.empty()) {
      Command auth = {"AUTH"};
      if (!options_.username.empty()) auth.push_back(options_.username);
      auth.push_back(options_.password);
      Write(Encode(auth));
      Reply a = ReadReply(auth);
      if (a.IsError()) Fail(a.text);
    }
  } else {
    protocol_ = 3;
  }
  // database_ rather than the option, so a reconnect returns to the database last selected.
  if (database_ != 0) {
    const Command select = {"SELECT", std::to_string(database_)};
    Write(Encode(select));
    Reply s = ReadReply(select);
    if (s.IsError()) Fail(s.text);
  }
}

// Sends until every byte is out; each wait gets a fresh write_timeout, so the limit bounds each
// stall rather than the whole write.
void Client::Write(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (conn_->ssl) {
      ERR_clear_error();
      size_t n = 0;
      int r = SSL_write_ex(conn_->ssl, bytes.data() + sent, bytes.size() - sent, &n);
      if (r == 1) {
        sent += n;
        continue;
      }
      int e = SSL_get_error(conn_->ssl, r);
      // A TLS write may need the socket readable before it can go on, hence a wait for POLLIN too.
      if (e == SSL_ERROR_WANT_WRITE)
        Wait(POLLOUT, Clock::now() + options_.write_timeout, "write");
      else if (e == SSL_ERROR_WANT_READ)
        Wait(POLLIN, Clock::now() + options_.write_timeout, "write");
      else {
        // Open uses this to tell a peer that hung up from other failures.
        peer_closed_ = e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL;
        Fail("write: " + OpenSslError("connection closed"));
      }
    } else {
      // MSG_NOSIGNAL makes a broken pipe an EPIPE error instead of a SIGPIPE.
      ssize_t n = ::send(conn_->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Wait(POLLOUT, Clock::now() + options_.write_timeout, "write");
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        const int err = errno;
        peer_closed_ = err == EPIPE || err == ECONNRESET;
        Fail(std::string("write: ") + std::strerror(err));
      }
    }
  }
}

// Appends at most kReadChunk bytes and returns after one successful read; every wait uses
// reply_deadline_, set once per reply, so the reply must be whole by then.
void Client::Fill() {
  // Compacts once half the buffer is consumed: with 100 bytes and pos_ 60, the first 60 are erased
  // and pos_ becomes 0.
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  for (;;) {
    if (conn_->ssl) {
      ERR_clear_error();
      size_t n = 0;
      int r = SSL_read_ex(conn_->ssl, buf_.data() + old, kReadChunk, &n);
      if (r == 1) {
        buf_.resize(old + n);
        return;
      }
      int e = SSL_get_error(conn_->ssl, r);
      if (e == SSL_ERROR_WANT_READ) {
        Wait(POLLIN, reply_deadline_, "read");
      } else if (e == SSL_ERROR_WANT_WRITE) {
        Wait(POLLOUT, reply_deadline_, "read");
      } else {
        // The buffer is cut back to the bytes actually received before failing.
        buf_.resize(old);
        peer_closed_ = e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL;
        Fail(e == SSL_ERROR_ZERO_RETURN ? "EOF" : "read: " + OpenSslError("EOF"));
      }
    } else {
      ssize_t n = ::recv(conn_->fd, buf_.data() + old, kReadChunk, 0);
      if (n > 0) {
        buf_.resize(old + static_cast<size_t>(n));
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Wait(POLLIN, reply_deadline_, "read");
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        int err = errno;
        buf_.resize(old);
        // A zero-byte read is an orderly close, reported as "EOF".
        peer_closed_ = n == 0 || err == ECONNRESET;
        Fail(n == 0 ? "EOF" : std::string("read: ") + std::strerror(err));
      }
    }
  }
}

// Returns the line without its CRLF; the search restarts one byte before the old end, so a CR and
// LF split across two reads are still found.
std::string Client::ReadLine() {
  size_t from = pos_;
  for (;;) {
    size_t cr = buf_.find("\r\n", from);
    if (cr != std::string::npos) {
      std::string line = buf_.substr(pos_, cr - pos_);
      pos_ = cr + 2;
      return line;
    }
    // The limit counts unread bytes that still hold no CRLF.
    if (buf_.size() - pos_ > kMaxLine) Fail("redis: protocol error: line too long");
    from = buf_.size() > pos_ ? buf_.size() - 1 : pos_;
    size_t before = pos_;
    Fill();
    // Fill may have moved the unread bytes to the front.
    from -= before - pos_;
  }
}

// The length is charged before any byte is awaited, so an oversized bulk fails without being
// buffered; then it waits until payload and CRLF are all in.
std::string Client::ReadBulk(int64_t n) {
  if (n < 0) Fail("redis: protocol error: bad length");
  if (n > kMaxBulk)
    Fail("redis: protocol error: bulk length " + std::to_string(n) + " over 512 MiB");
  Charge(static_cast<size_t>(n));
  size_t need = static_cast<size_t>(n) + 2;
  while (buf_.size() - pos_ < need) Fill();
  // The two bytes right after the payload must be CRLF, or the stream is out of step.
  if (buf_.compare(pos_ + n, 2, "\r\n") != 0) Fail("redis: protocol error: bulk without CRLF");
  std::string out = buf_.substr(pos_, static_cast<size_t>(n));
  pos_ += need;
  return out;
}

// The loop repeats only after an attribute, to read the header that follows it.
Reply Client::ReadHeader(int64_t& count, int depth) {
  count = 0;
  for (;;) {
    std::string line = ReadLine();
    if (line.empty()) Fail("redis: protocol error: empty line");
    char type = line[0];
    std::string_view rest(line.data() + 1, line.size() - 1);
    Reply r;
    auto number = [&]() -> int64_t {
      auto v = ParseInt(rest);
      if (!v) Fail("redis: protocol error: bad number " + std::string(rest));
      return *v;
    };
    // An aggregate's count: -1 for nil, else at most kMaxCount.
    auto elements = [&]() -> int64_t {
      int64_t n = number();
      if (n > kMaxCount) Fail("redis: protocol error: count " + std::to_string(n) + " too large");
      return n;
    };
    switch (type) {
      case '+':
        r.kind = Reply::Kind::kStatus;
        Charge(rest.size());
        r.text = rest;
        return r;
      case '-':
        r.kind = Reply::Kind::kError;
        Charge(rest.size());
        r.text = rest;
        return r;
      case ':':
        r.kind = Reply::Kind::kInteger;
        r.integer = number();
        return r;
      case '$':
      case '!':
      case '=': {
        int64_t n = number();
        if (n < 0) {
          r.kind = Reply::Kind::kNil;
          return r;
        }
        r.kind = type == '!' ? Reply::Kind::kError : Reply::Kind::kBulk;
        r.text = ReadBulk(n);
        // A verbatim string starts with its format ("txt:").
        if (type == '=' && r.text.size() >= 4 && r.text[3] == ':') r.text.erase(0, 4);
        return r;
      }
      case '_':
        r.kind = Reply::Kind::kNil;
        return r;
      case ',': {
        r.kind = Reply::Kind::kDouble;
        Charge(rest.size());
        r.text = rest;
        // Infinity and NaN are matched by spelling; from_chars would reject "+inf" for its plus
        // sign.
        if (rest == "inf" || rest == "+inf") {
          r.real = HUGE_VAL;
        } else if (rest == "-inf") {
          r.real = -HUGE_VAL;
        } else if (rest == "nan") {
          r.real = NAN;
        } else {
          auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), r.real);
          if (ec != std::errc() || end != rest.data() + rest.size())
            Fail("redis: protocol error: bad double " + std::string(rest));
        }
        return r;
      }
      case '#':
        if (rest != "t" && rest != "f") Fail("redis: protocol error: bad boolean");
        r.kind = Reply::Kind::kBoolean;
        r.boolean = rest == "t";
        return r;
      case '(':
        r.kind = Reply::Kind::kBigNumber;
        Charge(rest.size());
        r.text = rest;
        return r;
      case '*':
      case '~':
      case '>':
      case '%': {
        int64_t n = elements();
        if (n < 0) {
          r.kind = Reply::Kind::kNil;
          return r;
        }
        r.kind = type == '*'   ? Reply::Kind::kArray
                 : type == '~' ? Reply::Kind::kSet
                 : type == '>' ? Reply::Kind::kPush
                               : Reply::Kind::kMap;
        // A map counts keys and values apart: "%2" gives 4 elements.
        count = type == '%' ? 2 * n : n;
        return r;
      }
      case '|': {
        // Attributes describe the reply that follows; they are read, a level
        // below it, and dropped.
        int64_t n = elements();
        if (n < 0) Fail("redis: protocol error: bad attribute count");
        // The dropped attribute's bytes are given back to the budget once it is read.
        const size_t held = held_;
        for (int64_t i = 0; i < 2 * n; ++i) Read(depth + 1);
        held_ = held;
        continue;
      }
      default:
        Fail("redis: protocol error: unknown reply type '" + std::string(1, type) + "'");
    }
  }
}

// The depth check comes before any byte is read, so a deep nesting fails at its first header past
// the limit.
Reply Client::Read(int depth) {
  if (depth > kMaxDepth) Fail("redis: protocol error: replies nested too deep");
  int64_t count = 0;
  Reply r = ReadHeader(count, depth);
  if (r.IsAggregate()) ReadElements(r, count, depth);
  return r;
}

void Client::ReadElements(Reply& r, int64_t count, int depth) {
  // The elements are held: their objects count before they are read, so
  // that a count the budget cannot hold fails at once.
  Charge(static_cast<size_t>(count) * sizeof(Reply));
  r.elements.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) r.elements.push_back(Read(depth + 1));
}

// The deadline is set once, so pushes read while waiting use up the reply's time; a skipped push's
// bytes are given back.
Reply Client::ReadReply(const Command& command) {
  reply_deadline_ = Clock::now() + options_.read_timeout;
  for (;;) {
    const size_t held = held_;
    Reply r = Read(0);
    if (r.kind != Reply::Kind::kPush || Answers(command, r)) return r;
    // Out of band: no command's reply, and nothing of it is kept.
    held_ = held;
  }
}

// Only successful replies change state: a subscription or MONITOR marks the connection for closing
// at the call's end, SELECT with a number sets the database, RESET returns to 0, HELLO 2 or 3 sets
// the protocol.
void Client::Track(const Command& command, const Reply& reply) {
  if (command.empty() || reply.IsError()) return;
  if (IsSubscription(command[0]) || EqualsUpper(command[0], "MONITOR")) {
    close_after_ = true;
  } else if (EqualsUpper(command[0], "SELECT") && command.size() == 2) {
    // A SELECT whose argument is no number leaves database_ unchanged.
    if (auto v = ParseInt(command[1])) database_ = static_cast<int>(*v);
  } else if (EqualsUpper(command[0], "RESET")) {
    database_ = 0;
  } else if (EqualsUpper(command[0], "HELLO") && command.size() >= 2) {
    if (auto v = ParseInt(command[1]); v && (*v == 2 || *v == 3)) protocol_ = static_cast<int>(*v);
  }
}

// Scope comes first so that Open's own Scope reuses this call's; Open reconnects after an earlier
// Fail.
Reply Client::Do(const Context& ctx, const Command& command) {
  Scope scope(*this, ctx);
  ctx.ThrowIfDone();
  Open(ctx);
  Write(Encode(command));
  Reply r = ReadReply(command);
  Track(command, r);
  return r;
}

// All commands go out in one write; each reply gets its own read deadline, and Track runs in order
// so a SELECT partway through counts. An empty list writes nothing and returns nothing.
std::vector<Reply> Client::Pipeline(const Context& ctx, const std::vector<Command>& commands) {
  Scope scope(*this, ctx);
  ctx.ThrowIfDone();
  Open(ctx);
  std::string bytes;
  for (const auto& c : commands) bytes += Encode(c);
  Write(bytes);
  std::vector<Reply> out;
  out.reserve(commands.size());
  for (const auto& c : commands) {
    out.push_back(ReadReply(c));
    Track(c, out.back());
  }
  return out;
}

// Reads only the top-level header; pushes before it are read whole, set aside unless they answer
// the command, whose push elements are then handed over from read.
Reply Client::Stream(const Context& ctx, const Command& command,
                     const std::function<void(const Reply& head, Reply&& element)>& element) {
  Scope scope(*this, ctx);
  ctx.ThrowIfDone();
  Open(ctx);
  Write(Encode(command));
  reply_deadline_ = Clock::now() + options_.read_timeout;
  int64_t count = 0;
  Reply head;
  std::vector<Reply> read;  // the elements of a push, read whole
  for (;;) {
    const size_t held = held_;
    head = ReadHeader(count, 0);
    if (head.kind != Reply::Kind::kPush) break;
    ReadElements(head, count, 0);
    if (Answers(command, head)) {
      read = std::move(head.elements);
      head.elements.clear();
      break;
    }
    held_ = held;  // out of band, set aside
  }
  if (head.IsAggregate()) {
    // With the elements not kept, integer carries their count for the caller.
    head.integer = count;
    // A map's entries stay in the caller's hands until its end; any other
    // element is let go once handed over.
    const bool kept = head.kind == Reply::Kind::kMap;
    for (int64_t i = 0; i < count; ++i) {
      const size_t held = held_;
      // Map entries are charged and stay charged until the call ends; any other element's bytes
      // are given back after the callback.
      if (kept) Charge(sizeof(Reply));
      // Elements of a confirming push come from read; all others are read from the wire one at a
      // time, a level below the top.
      Reply e = i < static_cast<int64_t>(read.size()) ? std::move(read[i]) : Read(1);
      const auto handed = Clock::now();
      try {
        element(head, std::move(e));
      } catch (...) {
        // The rest of the reply is still on the wire.
        Close();
        throw;
      }
      // The caller's time is not the server's.
      reply_deadline_ += Clock::now() - handed;
      if (!kept) held_ = held;
    }
  }
  // Track sees the head without its elements, which is all its checks need.
  Track(command, head);
  return head;
}

}  // namespace ostrel::driver::redis
