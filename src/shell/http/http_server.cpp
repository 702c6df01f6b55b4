#include "shell/http/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/json.h"

namespace ostrel::shell::http {
namespace {

constexpr uint64_t kListenerId = 0;
constexpr uint64_t kWakerId = 1;
constexpr size_t kReadSize = 64 * 1024;
// How much of an answer the loop takes from its feed at a time.
constexpr size_t kOutLow = 256 * 1024;
// A refused request's body up to this size is read and dropped, so that the
// connection can carry the next request; a larger one closes it.
constexpr size_t kDiscardMax = 64 * 1024;
constexpr int kMaxIov = 16;
// Idle connections closed at once when descriptors run out.
constexpr size_t kEvictWhenOut = 16;

// How often, at most, the descriptors the process holds are counted.
constexpr std::chrono::milliseconds kCountEvery{250};

// The most descriptors the process may hold (0: no limit).
size_t DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

// The descriptors the process holds, or nullopt when they cannot be counted
// (no /proc, or none left to list them with).
std::optional<size_t> HeldDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the listing's own
}

std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The loop's alarm clock: writers name the connection that has news.
class Waker {
 public:
  Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw Error("cannot create an event descriptor: " + Reason(errno));
  }
  ~Waker() { ::close(fd_); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }

  void Notify(uint64_t connection) {
    std::lock_guard lock(mu_);
    pending_.push_back(connection);
    if (!signalled_) {
      signalled_ = true;
      uint64_t one = 1;
      ssize_t n = ::write(fd_, &one, sizeof one);
      (void)n;  // a full counter still wakes the loop
    }
  }

  std::vector<uint64_t> Drain() {
    uint64_t value;
    ssize_t n = ::read(fd_, &value, sizeof value);
    (void)n;
    std::lock_guard lock(mu_);
    signalled_ = false;
    std::vector<uint64_t> out;
    out.swap(pending_);
    return out;
  }

 private:
  int fd_;
  std::mutex mu_;
  bool signalled_ = false;         // guarded by mu_
  std::vector<uint64_t> pending_;  // guarded by mu_
};

// --- Feed ---

Feed::Feed(std::shared_ptr<Waker> waker, uint64_t connection)
    : waker_(std::move(waker)), connection_(connection) {}

bool Feed::Write(std::string bytes, bool wait) {
  if (bytes.empty()) return !gone();
  {
    std::unique_lock lock(mu_);
    if (wait) room_.wait(lock, [&] { return gone_ || queued_ <= kRoom; });
    if (gone_) return false;
    if (!wait && queued_ + bytes.size() > kMaxQueued) {
      // A reader this far behind is not reading: the loop drops it.
      gone_ = true;
      chunks_.clear();
      queued_ = 0;
    } else {
      queued_ += bytes.size();
      chunks_.push_back(std::move(bytes));
    }
  }
  waker_->Notify(connection_);
  return !gone();
}

void Feed::End() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  waker_->Notify(connection_);
}

bool Feed::gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

Feed::State Feed::Take(std::deque<std::string>& out, size_t max) {
  std::lock_guard lock(mu_);
  if (gone_) return State::kGone;
  size_t taken = 0;
  while (!chunks_.empty() && taken < max) {
    taken += chunks_.front().size();
    queued_ -= chunks_.front().size();
    out.push_back(std::move(chunks_.front()));
    chunks_.pop_front();
  }
  if (taken > 0) room_.notify_all();
  return ended_ && chunks_.empty() ? State::kEnded : State::kOpen;
}

bool Feed::peer_closed() const {
  std::lock_guard lock(mu_);
  return peer_closed_;
}

void Feed::PeerClosed() {
  std::lock_guard lock(mu_);
  peer_closed_ = true;
}

void Feed::Cut() {
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    chunks_.clear();
    queued_ = 0;
  }
  room_.notify_all();
}

// --- BodyStream ---

BodyStream::BodyStream(std::shared_ptr<Waker> waker, uint64_t connection)
    : waker_(std::move(waker)), connection_(connection) {}

size_t BodyStream::Read(char* buffer, size_t max) {
  bool wake = false;
  size_t n = 0;
  {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return cut_ || finished_ || queued_ > 0; });
    if (queued_ == 0) {
      if (cut_ && !finished_) throw Error("the request was cut off before its end");
      return 0;
    }
    const bool was_full = queued_ >= kRoom;
    n = std::min(max, queued_);
    size_t part = std::min(n, ring_.size() - first_);
    std::memcpy(buffer, ring_.data() + first_, part);
    std::memcpy(buffer + part, ring_.data(), n - part);
    first_ = (first_ + n) % ring_.size();
    queued_ -= n;
    wake = was_full && queued_ < kRoom;
  }
  // The loop reads the socket again.
  if (wake) waker_->Notify(connection_);
  return n;
}

void BodyStream::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return;
    if (queued_ + bytes.size() > ring_.size()) {
      // Made at first use, and again only when the bytes would not fit.
      std::vector<char> bigger(std::max(queued_ + bytes.size(), kRoom + (kRoom >> 2)));
      size_t part = std::min(queued_, ring_.size() - first_);
      if (queued_ > 0) {
        std::memcpy(bigger.data(), ring_.data() + first_, part);
        std::memcpy(bigger.data() + part, ring_.data(), queued_ - part);
      }
      ring_.swap(bigger);
      first_ = 0;
    }
    size_t at = (first_ + queued_) % ring_.size();
    size_t part = std::min(bytes.size(), ring_.size() - at);
    std::memcpy(ring_.data() + at, bytes.data(), part);
    std::memcpy(ring_.data(), bytes.data() + part, bytes.size() - part);
    queued_ += bytes.size();
  }
  ready_.notify_one();
}

void BodyStream::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  ready_.notify_all();
}

void BodyStream::Cut() {
  {
    std::lock_guard lock(mu_);
    cut_ = true;
  }
  ready_.notify_all();
}

bool BodyStream::full() const {
  std::lock_guard lock(mu_);
  return queued_ >= kRoom;
}

void BodyStream::Abandon() {
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    std::vector<char>().swap(ring_);
    first_ = 0;
    queued_ = 0;
  }
  waker_->Notify(connection_);
}

// --- answers ---

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string ResponseHead(int status, const Headers& headers, std::optional<size_t> length,
                         bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += StatusText(status);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (length) {
    head += "Content-Length: " + std::to_string(*length) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

Plan ErrorPlan(int status, const std::string& text) {
  Plan plan;
  plan.response.status = status;
  plan.response.headers = {{"X-Content-Type-Options", "nosniff"},
                           {"Cache-Control", "no-store"},
                           {"Content-Type", "application/json"}};
  plan.response.body = DumpJson(Json{{"error", text}});
  return plan;
}

std::string Chunk(std::string_view bytes) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string out;
  out.reserve(static_cast<size_t>(n) + bytes.size() + 2);
  out.append(size, static_cast<size_t>(n));
  out.append(bytes);
  out.append("\r\n");
  return out;
}

// --- workers ---

// Threads made as calls need them, up to a maximum; jobs beyond wait in turn.
class HttpServer::Workers {
 public:
  explicit Workers(size_t max) : max_(max == 0 ? 1 : max) {}
  ~Workers() { Join(); }

  // Starts job on a waiting thread, or on a new one while there are fewer
  // than the maximum; else it waits for the first thread to come free.
  void Post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // A thread woken for an earlier job counts as waiting until it has
    // taken one: only as many queued jobs as there are waiting threads
    // start at once, the rest need threads of their own.
    if (jobs_.size() > idle_ && threads_.size() < max_) {
      threads_.emplace_back([this] { Loop(); });
    } else {
      cv_.notify_one();
    }
  }

  // Runs what is queued to its end, then ends the threads.
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::thread> threads_;        // guarded by mu_
  size_t idle_ = 0;                         // guarded by mu_: threads waiting in Loop
  bool stop_ = false;                       // guarded by mu_
};

// --- connections ---

struct HttpServer::Connection {
  enum class State {
    kHead,        // reading a request line and header fields
    kBody,        // reading the body of a request that a worker will answer
    kWorking,     // a worker writes the answer
    kResponding,  // the answer is complete in out, being written
    kStreaming,   // an endless answer (events)
    kLinger,      // answered and closing: what the client still sends is dropped
  };
  struct Piece {
    std::string owned;
    std::string_view view;  // used when owned is empty
  };

  int fd = -1;
  uint64_t id = 0;
  State state = State::kHead;
  bool closed = false;

  std::string in;
  size_t scanned = 0;
  bool request_started = false;
  Clock::time_point deadline{};
  size_t discard = 0;
  bool unread_body = false;  // the request announced a body that was not read
  bool read_closed = false;
  bool keep_alive = true;

  Request request;
  std::function<void(Request&, Feed&)> work;
  // A body the worker reads as it arrives, and how many of its bytes are
  // still to come.
  std::shared_ptr<BodyStream> body;
  size_t body_left = 0;

  std::shared_ptr<Feed> feed;
  std::function<void(const std::shared_ptr<Feed>&)> on_close;
  std::string idle_bytes;
  std::chrono::milliseconds idle_every{0};
  std::string end_bytes;

  std::deque<Piece> out;
  size_t out_offset = 0;  // into out.front()
  size_t out_bytes = 0;
  Clock::time_point last_write{};
  uint32_t mask = 0;

  bool idle = false;  // in the server's idle_, at idle_at
  std::list<uint64_t>::iterator idle_at;
};

HttpServer::HttpServer(Router router, Limits limits)
    : router_(std::move(router)),
      limits_(limits),
      waker_(std::make_shared<Waker>()),
      read_buffer_(kReadSize),
      workers_(std::make_unique<Workers>(limits.max_workers)) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw Error("cannot create an epoll descriptor: " + Reason(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakerId;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, waker_->fd(), &ev);
}

HttpServer::~HttpServer() {
  Stop();
  workers_->Join();
  for (auto& [id, c] : connections_) {
    if (c->feed) c->feed->Cut();
    if (c->body) c->body->Cut();
    ::close(c->fd);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(epoll_fd_);
}

int HttpServer::Listen(int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("cannot listen on " + address + ": " + Reason(errno));
  // SO_REUSEADDR lets a restart bind while old connections linger in
  // TIME_WAIT; on Linux it never lets two sockets listen on one port.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    int err = errno;
    ::close(fd);
    throw Error("cannot listen on " + address + ": " + Reason(err));
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (listen_fd_ >= 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    ::close(listen_fd_);
  }
  listen_fd_ = fd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenerId;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  return ntohs(addr.sin_port);
}

void HttpServer::Stop() {
  stop_requested_ = true;
  waker_->Notify(0);
}

HttpServer::Connection* HttpServer::Find(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second->closed) return nullptr;
  return it->second.get();
}

void HttpServer::Run() {
  std::vector<epoll_event> events(256);
  Clock::time_point last_tick = Clock::now();
  while (true) {
    if (stop_requested_ && !stopping_) BeginStop(Clock::now());
    if (stopping_ && connections_.empty()) break;
    int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 250);
    if (n < 0 && errno != EINTR) break;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      uint64_t id = events[i].data.u64;
      if (id == kListenerId) {
        Accept(now);
      } else if (id == kWakerId) {
        for (uint64_t news : waker_->Drain()) {
          if (Connection* c = Find(news)) Pump(*c);
        }
      } else if (Connection* c = Find(id)) {
        OnEvent(*c, events[i].events);
      }
    }
    while (!ready_.empty()) {
      std::vector<uint64_t> ready;
      ready.swap(ready_);
      for (uint64_t id : ready) {
        if (Connection* c = Find(id)) Advance(*c);
      }
    }
    if (now - last_tick >= std::chrono::milliseconds(250)) {
      Tick(now);
      last_tick = now;
    }
    for (uint64_t id : closed_) connections_.erase(id);
    closed_.clear();
  }
  workers_->Join();
}

void HttpServer::Accept(Clock::time_point now) {
  // Connections may hold the descriptors the limit allows less the reserve
  // and less those the rest of the process holds, counted now and then.
  const size_t fd_limit = DescriptorLimit();
  if (fd_limit > 0 && now - counted_at_ >= kCountEvery) {
    if (std::optional<size_t> held = HeldDescriptors()) {
      others_ = *held > open_ ? *held - open_ : 0;
      counted_at_ = now;
    }
  }
  while (listen_fd_ >= 0) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: idle connections make room for the one waiting.
      if ((errno == EMFILE || errno == ENFILE) && !stopping_ && Evict(kEvictWhenOut) > 0) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Nothing to close: stop listening for a moment rather than spin.
        epoll_event ev{};
        ev.data.u64 = kListenerId;
        epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
        listening_paused_ = true;
        accept_paused_until_ = now + std::chrono::milliseconds(100);
      }
      return;
    }
    // Descriptors are taken lowest first: all below a new one are held, by
    // connections or by the rest of the process.
    const size_t below = static_cast<size_t>(fd);
    const size_t others = std::max(others_, below > open_ ? below - open_ : 0);
    const bool full = open_ >= limits_.max_connections ||
                      (fd_limit > 0 && open_ + 1 + others + limits_.fd_reserve > fd_limit);
    if (stopping_ || (full && Evict(1) == 0)) {
      ::close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = next_id_++;
    c->deadline = now + limits_.idle_timeout;
    c->last_write = now;
    c->mask = EPOLLIN | EPOLLRDHUP;
    epoll_event ev{};
    ev.events = c->mask;
    ev.data.u64 = c->id;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    ++open_;
    MarkIdle(*c);
    connections_.emplace(c->id, std::move(c));
  }
}

void HttpServer::MarkIdle(Connection& c) {
  if (c.idle) return;
  c.idle_at = idle_.insert(idle_.end(), c.id);
  c.idle = true;
}

void HttpServer::MarkBusy(Connection& c) {
  if (!c.idle) return;
  idle_.erase(c.idle_at);
  c.idle = false;
}

// Closes up to count idle connections, longest idle first; returns how many.
size_t HttpServer::Evict(size_t count) {
  size_t closed = 0;
  while (closed < count && !idle_.empty()) {
    Connection* c = Find(idle_.front());
    if (c == nullptr) {
      idle_.pop_front();  // not expected: a closed connection leaves the list
      continue;
    }
    Close(*c);
    ++closed;
  }
  return closed;
}

void HttpServer::OnEvent(Connection& c, uint32_t events) {
  using S = Connection::State;
  if (events & (EPOLLERR | EPOLLHUP)) {
    Close(c);
    return;
  }
  bool reading = c.state == S::kHead || c.state == S::kBody || c.state == S::kStreaming ||
                 c.state == S::kLinger;
  if (reading && (events & (EPOLLIN | EPOLLRDHUP))) {
    Read(c);
  } else if (events & EPOLLRDHUP) {
    // The client has sent all it will; its answer is still written.
    c.read_closed = true;
    if (c.feed) c.feed->PeerClosed();
    Watch(c);
  }
  if (!c.closed && (events & EPOLLOUT)) Pump(c);
}

void HttpServer::Read(Connection& c) {
  using S = Connection::State;
  // A bounded amount per round, so that one fast sender cannot hold the loop.
  for (int round = 0; round < 16 && !c.closed; ++round) {
    bool reading = c.state == S::kHead || c.state == S::kBody || c.state == S::kStreaming ||
                   c.state == S::kLinger;
    if (!reading) return;
    if (c.body && c.body->full()) return;  // the waker resumes once it has room
    ssize_t n = ::recv(c.fd, read_buffer_.data(), read_buffer_.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Close(c);
      return;
    }
    if (n == 0) {
      // The client closed its side: a request it did not finish is dropped.
      c.read_closed = true;
      Close(c);
      return;
    }
    if (c.state == S::kStreaming || c.state == S::kLinger) continue;  // dropped
    c.in.append(read_buffer_.data(), static_cast<size_t>(n));
    if (c.state == S::kHead && !c.request_started) {
      c.request_started = true;
      c.deadline = Clock::now() + limits_.request_deadline;
      MarkBusy(c);
    }
    Advance(c);
  }
}

void HttpServer::Advance(Connection& c) {
  using S = Connection::State;
  while (!c.closed) {
    if (c.state == S::kHead) {
      if (c.discard > 0) {
        size_t drop = std::min(c.discard, c.in.size());
        c.in.erase(0, drop);
        c.discard -= drop;
        if (c.discard > 0) return;
      }
      if (c.in.empty()) return;
      if (!c.request_started) {
        c.request_started = true;
        c.deadline = Clock::now() + limits_.request_deadline;
        MarkBusy(c);
      }
      HeadResult r = ParseHead(c.in, limits_.head, c.scanned, c.request);
      if (r.state == HeadResult::State::kNeedMore) return;
      if (r.state == HeadResult::State::kBad) {
        Refuse(c, r.status, r.error);
        return;
      }
      c.in.erase(0, r.consumed);
      c.scanned = 0;
      StartRequest(c);
    } else if (c.state == S::kBody && c.body) {
      size_t take = std::min(c.body_left, c.in.size());
      if (take > 0) {
        c.body->Put(std::string_view(c.in).substr(0, take));
        c.in.erase(0, take);
        c.body_left -= take;
        // A streamed body has to keep coming, not to come whole in time.
        c.deadline = Clock::now() + limits_.request_deadline;
      }
      if (c.body_left > 0) {
        Watch(c);
        return;
      }
      c.body->Finish();
      c.body.reset();
      c.state = S::kWorking;
      Pump(c);
      return;
    } else if (c.state == S::kBody) {
      size_t need = c.request.content_length - c.request.body.size();
      size_t take = std::min(need, c.in.size());
      c.request.body.append(c.in, 0, take);
      c.in.erase(0, take);
      if (c.request.body.size() == c.request.content_length) Dispatch(c, nullptr);
      return;
    } else {
      return;
    }
  }
}

void HttpServer::StartRequest(Connection& c) {
  using S = Connection::State;
  Plan plan;
  try {
    plan = router_(c.request);
  } catch (const std::exception& e) {
    Refuse(c, 500, e.what());
    return;
  }
  Request& req = c.request;
  c.keep_alive = req.keep_alive && !stopping_;
  const std::string* expect = req.Header("expect");
  switch (plan.kind) {
    case Plan::Kind::kRespond: {
      if (req.content_length > 0) {
        if (expect || req.content_length > kDiscardMax) {
          c.keep_alive = false;
          c.unread_body = true;
        } else {
          c.discard = req.content_length;
        }
      }
      Response& res = plan.response;
      size_t length = res.body_view ? res.body_view->size() : res.body.size();
      Queue(c, ResponseHead(res.status, res.headers, length, c.keep_alive));
      if (req.method != "HEAD") {
        if (res.body_view) {
          QueueView(c, *res.body_view);
        } else {
          Queue(c, std::move(res.body));
        }
      }
      c.state = S::kResponding;
      Pump(c);
      return;
    }
    case Plan::Kind::kWork: {
      if (req.content_length > plan.body_limit) {
        c.unread_body = true;
        Refuse(c, 413, "request body too large");
        return;
      }
      if (req.minor_version == 0 || plan.close_after) c.keep_alive = false;  // HTTP/1.0: no chunks
      if (expect && req.minor_version >= 1) Queue(c, "HTTP/1.1 100 Continue\r\n\r\n");
      c.work = std::move(plan.work);
      if (plan.stream_body) {
        c.body_left = req.content_length;
        c.state = S::kBody;
        Dispatch(c, std::make_shared<BodyStream>(waker_, c.id));
        return;  // Advance goes on with the body, into the stream
      }
      c.request.body.clear();
      c.request.body.reserve(req.content_length);
      c.state = S::kBody;
      Pump(c);
      return;  // Advance goes on with the body
    }
    case Plan::Kind::kStream: {
      if (req.content_length > 0) c.unread_body = true;
      Queue(c, ResponseHead(plan.response.status, plan.response.headers, std::nullopt, true));
      c.feed = std::make_shared<Feed>(waker_, c.id);
      c.on_close = std::move(plan.close);
      c.idle_bytes = std::move(plan.idle_bytes);
      c.idle_every = plan.idle_every;
      c.end_bytes = std::move(plan.end_bytes);
      c.state = S::kStreaming;
      c.in.clear();
      Watch(c);
      if (plan.open) plan.open(c.feed);
      Pump(c);
      return;
    }
  }
}

// Hands the request to a worker: once its body is complete, or at once with
// body, which the loop then goes on filling.
void HttpServer::Dispatch(Connection& c, std::shared_ptr<BodyStream> body) {
  if (!body) c.state = Connection::State::kWorking;
  c.feed = std::make_shared<Feed>(waker_, c.id);
  c.body = body;
  Request request = std::move(c.request);
  request.keep_alive = c.keep_alive;
  request.body_stream = body;
  c.request = Request();
  workers_->Post([work = std::move(c.work), request = std::move(request), feed = c.feed,
                  body = std::move(body)]() mutable {
    work(request, *feed);
    if (body) body->Abandon();
    feed->End();
  });
  c.work = nullptr;
  Watch(c);
}

void HttpServer::Refuse(Connection& c, int status, const std::string& text) {
  // Whatever the client sends after a refused head is never read.
  c.keep_alive = false;
  c.unread_body = true;
  c.work = nullptr;
  c.in.clear();
  Plan plan = ErrorPlan(status, text);
  Queue(c, ResponseHead(status, plan.response.headers, plan.response.body.size(), false));
  Queue(c, std::move(plan.response.body));
  c.state = Connection::State::kResponding;
  Pump(c);
}

void HttpServer::Queue(Connection& c, std::string bytes) {
  if (bytes.empty()) return;
  if (c.out_bytes == 0) c.last_write = Clock::now();
  c.out_bytes += bytes.size();
  c.out.push_back(Connection::Piece{std::move(bytes), {}});
}

void HttpServer::QueueView(Connection& c, std::string_view bytes) {
  if (bytes.empty()) return;
  if (c.out_bytes == 0) c.last_write = Clock::now();
  c.out_bytes += bytes.size();
  c.out.push_back(Connection::Piece{{}, bytes});
}

// Moves what the feed holds to the socket as far as it takes it, and
// finishes the answer once everything is written.
void HttpServer::Pump(Connection& c) {
  using S = Connection::State;
  while (!c.closed) {
    bool looked = false;  // whether the feed was asked this round
    bool took = false;
    if (c.feed && c.out_bytes < kOutLow) {
      looked = true;
      std::deque<std::string> taken;
      Feed::State state = c.feed->Take(taken, kOutLow - c.out_bytes);
      took = !taken.empty();
      for (auto& chunk : taken) Queue(c, std::move(chunk));
      if (state == Feed::State::kGone) {
        Close(c);
        return;
      }
      if (state == Feed::State::kEnded && c.state == S::kWorking) {
        c.feed.reset();
        c.state = S::kResponding;
      }
    }
    if (!Flush(c)) break;  // the socket is full (EPOLLOUT brings us back) or gone
    if (c.state == S::kResponding) {
      Finish(c);
      return;
    }
    // Written out: go on while the feed may hold more. One that was asked
    // and had nothing wakes the loop when its writer adds some.
    if (!c.feed || (looked && !took)) break;
  }
  if (!c.closed) Watch(c);
}

// Writes out until it is empty (true) or the socket is full (false).
bool HttpServer::Flush(Connection& c) {
  while (c.out_bytes > 0) {
    iovec iov[kMaxIov];
    int count = 0;
    size_t offset = c.out_offset;
    for (auto it = c.out.begin(); it != c.out.end() && count < kMaxIov; ++it) {
      std::string_view bytes = it->owned.empty() ? it->view : std::string_view(it->owned);
      iov[count].iov_base = const_cast<char*>(bytes.data() + offset);
      iov[count].iov_len = bytes.size() - offset;
      offset = 0;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      Close(c);
      return false;
    }
    c.last_write = Clock::now();
    size_t written = static_cast<size_t>(n);
    c.out_bytes -= written;
    while (written > 0) {
      auto& front = c.out.front();
      size_t size = front.owned.empty() ? front.view.size() : front.owned.size();
      size_t left = size - c.out_offset;
      if (written >= left) {
        written -= left;
        c.out.pop_front();
        c.out_offset = 0;
      } else {
        c.out_offset += written;
        written = 0;
      }
    }
  }
  return true;
}

// The answer is written: the connection waits for its next request, or closes.
// A client that has closed its side may have sent more requests before: they
// are read and answered as usual, and reading finds the end of its bytes.
void HttpServer::Finish(Connection& c) {
  if (!c.keep_alive || stopping_) {
    if (c.unread_body) {
      Linger(c);
    } else {
      Close(c);
    }
    return;
  }
  c.state = Connection::State::kHead;
  c.request = Request();
  c.unread_body = false;
  c.request_started = false;
  c.deadline = Clock::now() + limits_.idle_timeout;
  MarkIdle(c);
  Watch(c);
  if (!c.in.empty() || c.discard > 0) ready_.push_back(c.id);
}

// Closes after a refusal without resetting the connection: the client gets
// to read the answer while what it still sends is drained for a moment.
void HttpServer::Linger(Connection& c) {
  ::shutdown(c.fd, SHUT_WR);
  c.state = Connection::State::kLinger;
  c.in.clear();
  c.in.shrink_to_fit();
  c.deadline = Clock::now() + limits_.linger;
  Watch(c);
}

void HttpServer::Close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  --open_;
  MarkBusy(c);
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  if (c.feed) c.feed->Cut();
  if (c.body) {
    c.body->Cut();
    c.body.reset();
  }
  if (c.on_close) {
    auto on_close = std::move(c.on_close);
    c.on_close = nullptr;
    on_close(c.feed);
  }
  c.feed.reset();
  c.out.clear();
  c.out_bytes = 0;
  closed_.push_back(c.id);
}

void HttpServer::Watch(Connection& c) {
  using S = Connection::State;
  if (c.closed) return;
  uint32_t mask = 0;
  switch (c.state) {
    case S::kHead:
    case S::kBody:
    case S::kStreaming:
    case S::kLinger:
      // Nothing is read while a streamed body's worker is behind.
      mask = c.body && c.body->full() ? 0u : uint32_t{EPOLLIN | EPOLLRDHUP};
      break;
    case S::kWorking:
    case S::kResponding:
      mask = c.read_closed ? 0u : uint32_t{EPOLLRDHUP};
      break;
  }
  if (c.out_bytes > 0) mask |= EPOLLOUT;
  if (mask == c.mask) return;
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = c.id;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.mask = mask;
}

void HttpServer::Tick(Clock::time_point now) {
  using S = Connection::State;
  if (listening_paused_ && now >= accept_paused_until_ && listen_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
    listening_paused_ = false;
  }
  bool give_up = stopping_ && now >= stop_deadline_;
  std::vector<Connection*> all;
  all.reserve(connections_.size());
  for (auto& [id, c] : connections_) {
    if (!c->closed) all.push_back(c.get());
  }
  for (Connection* c : all) {
    if (c->closed) continue;
    if (give_up) {
      Close(*c);
      continue;
    }
    if (c->out_bytes > 0 && now - c->last_write > limits_.write_stall) {
      Close(*c);
      continue;
    }
    switch (c->state) {
      case S::kHead:
        if (now >= c->deadline) {
          if (c->request_started) {
            Refuse(*c, 408, "request timeout");
          } else {
            Close(*c);
          }
        }
        break;
      case S::kBody:
        if (c->body) {
          // A streamed body that stopped coming: its worker is told so.
          // While the worker is behind, the wait is not the client's.
          if (c->body->full()) {
            c->deadline = now + limits_.request_deadline;
          } else if (now >= c->deadline) {
            Close(*c);
          }
        } else if (now >= c->deadline) {
          Refuse(*c, 408, "request timeout");
        }
        break;
      case S::kStreaming:
        if (c->out_bytes == 0 && !c->idle_bytes.empty() && now - c->last_write >= c->idle_every) {
          Queue(*c, c->idle_bytes);
          Pump(*c);
        }
        break;
      case S::kLinger:
        if (now >= c->deadline) Close(*c);
        break;
      case S::kWorking:
      case S::kResponding:
        break;
    }
  }
}

void HttpServer::BeginStop(Clock::time_point now) {
  using S = Connection::State;
  stopping_ = true;
  stop_deadline_ = now + limits_.stop_grace;
  if (listen_fd_ >= 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  for (auto& [id, c] : connections_) {
    if (c->closed) continue;
    switch (c->state) {
      case S::kHead:
      case S::kBody:
      case S::kLinger:
        Close(*c);
        break;
      case S::kStreaming: {
        // Ends the stream properly; the page's EventSource sees it close.
        if (c->on_close) {
          auto on_close = std::move(c->on_close);
          c->on_close = nullptr;
          on_close(c->feed);
        }
        c->feed->Cut();
        c->feed.reset();
        Queue(*c, c->end_bytes);
        c->keep_alive = false;
        c->state = S::kResponding;
        Pump(*c);
        break;
      }
      case S::kWorking:
      case S::kResponding:
        c->keep_alive = false;
        break;
    }
  }
}

}  // namespace ostrel::shell::http
