// A small HTTP/1.1 server for ostrel-serve, built so that no client can hold
// it up for the others:
//
// - one thread (the loop) owns every connection and polls them all
//   (epoll); it reads the request line and header fields under caps on
//   their size and number, lets the front door decide on them (Plan) before
//   any byte of the body is read, then reads the body under the cap the
//   plan gives. A request must arrive whole within a deadline; idle
//   keep-alive connections are closed after a while, and at once, longest
//   idle first, when a new connection needs the room (the connection cap is
//   reached, descriptors run out or would eat into the reserve the rest of
//   the program keeps).
// - a client that half-closes its side still gets the answers of every
//   whole request it sent before; the connection then closes.
// - a request that needs work (a bound call) goes to a bounded pool of
//   worker threads only once it is complete, and starts at once while fewer
//   than max_workers calls run (later ones wait in turn); the worker's
//   answer flows back through a Feed, written out by the loop as the socket
//   takes it, with back-pressure, so an answer of any size costs a bounded
//   amount of memory.
// - long-lived streams (Server-Sent Events) are plain connections of the
//   loop: they hold no thread.
//
// The listening socket is bound without SO_REUSEPORT: a port another
// process listens on is refused ("address already in use").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/http/request.h"

namespace ostrel::shell::http {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The caps and deadlines of the server; the defaults are ostrel-serve's.
struct Limits {
  HeadLimits head;
  // From the first byte of a request to its last.
  std::chrono::milliseconds request_deadline{30000};
  // A connection with no request in progress is closed after this.
  std::chrono::milliseconds idle_timeout{60000};
  // A connection whose pending answer makes no progress this long is dropped.
  std::chrono::milliseconds write_stall{30000};
  // After a refusal, how long the rest of an unread body is still drained
  // (so that the client reads the answer rather than a reset).
  std::chrono::milliseconds linger{2000};
  // At Stop, how long answers still being written may take.
  std::chrono::milliseconds stop_grace{2000};
  // Calls run at once up to this many; more wait for a free worker.
  size_t max_workers = 64;
  size_t max_connections = 4096;
  // Descriptors left to the rest of the program (the store, drivers, dumps):
  // a connection accepted into them closes the longest-idle connection, or
  // itself when none is idle.
  size_t fd_reserve = 128;
};

class Waker;

// The bytes of one answer on their way to its connection, written from any
// thread: a worker writing a call's answer, or the front door fanning an
// event out to its streams. Bytes are sent as they are, framing included.
class Feed {
 public:
  // Above this many bytes waiting, a waiting Write blocks until the
  // connection has taken them.
  static constexpr size_t kRoom = 1 << 20;
  // A stream that lets this many bytes pile up unread is dropped.
  static constexpr size_t kMaxQueued = 16 << 20;

  Feed(std::shared_ptr<Waker> waker, uint64_t connection);
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Queues bytes. With wait, blocks while more than kRoom bytes are waiting;
  // without, never blocks. Returns false once the connection has gone: the
  // bytes are dropped and the writer should stop.
  bool Write(std::string bytes, bool wait = true);
  // The answer is complete.
  void End();
  bool gone() const;
  // Whether the client has sent all it will (a half-close, or a client that
  // has gone but not yet been found out by a write).
  bool peer_closed() const;

  // The loop's side.
  enum class State { kOpen, kEnded, kGone };
  // Moves queued chunks to out until about max bytes were taken; kEnded once
  // the answer has ended and nothing is left, kGone once the feed was cut.
  State Take(std::deque<std::string>& out, size_t max);
  // The connection has gone: wakes a waiting writer, drops what is queued.
  void Cut();
  // The client's side of the connection was closed.
  void PeerClosed();

 private:
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::string> chunks_;  // guarded by mu_
  size_t queued_ = 0;               // guarded by mu_
  bool ended_ = false;              // guarded by mu_
  bool gone_ = false;               // guarded by mu_
  bool peer_closed_ = false;        // guarded by mu_
  const std::shared_ptr<Waker> waker_;
  const uint64_t connection_;
};

// The body of a request read by its worker while it arrives
// (Plan::stream_body): the loop puts the bytes in as they come and stops
// reading the socket while kRoom bytes wait for the worker.
class BodyStream : public Input {
 public:
  static constexpr size_t kRoom = 1 << 20;

  BodyStream(std::shared_ptr<Waker> waker, uint64_t connection);
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // The worker's side: waits for bytes; 0 once the whole body was read.
  // Throws Error("the request was cut off before its end") when the
  // connection went, timed out or the server stops first.
  size_t Read(char* buffer, size_t max) override;

  // The loop's side.
  void Put(std::string_view bytes);  // dropped once abandoned
  void Finish();                     // the last byte was put
  void Cut();                        // no more bytes will come
  bool full() const;
  // The worker has returned: what still comes is dropped.
  void Abandon();

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  // The bytes waiting, in a ring that is made once (and grows only past
  // kRoom and one read), so that a body of any size costs no allocation
  // per piece.
  std::vector<char> ring_;  // guarded by mu_
  size_t first_ = 0;        // guarded by mu_: where the waiting bytes start
  size_t queued_ = 0;       // guarded by mu_
  bool finished_ = false;   // guarded by mu_
  bool cut_ = false;        // guarded by mu_
  bool abandoned_ = false;  // guarded by mu_
  const std::shared_ptr<Waker> waker_;
  const uint64_t connection_;
};

// An answer made on the loop thread at once. body_view, when set, is sent
// instead of body and must outlive the connection (embedded files).
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<std::string_view> body_view;
};

// What to do with a request, decided from its line and header fields.
struct Plan {
  enum class Kind {
    kRespond,  // send response now; a body the request announced is not read
    kWork,     // read the body (at most body_limit bytes), then run work on a worker
    kStream,   // send response's head and keep the connection as a stream
  };
  Kind kind = Kind::kRespond;
  Response response;

  size_t body_limit = 0;
  // kWork: the worker starts at once and reads the body as it arrives from
  // request.body_stream (request.body stays empty). It should read it to
  // its end before it writes more than Feed::kRoom of its answer; what it
  // leaves unread is dropped.
  bool stream_body = false;
  // Runs on a worker with the whole request; writes the answer, head
  // included (see ResponseHead), to the feed. The server ends the feed
  // after it returns. Must not throw.
  std::function<void(Request& request, Feed& feed)> work;
  // kWork: the connection closes after this answer (request.keep_alive is
  // then false), so that an answer the worker cuts short shows as cut.
  bool close_after = false;

  // kStream: called on the loop once the head is queued, and when the
  // stream ends (the client left, or Stop). Bytes the feed receives follow
  // the head as they are.
  std::function<void(const std::shared_ptr<Feed>& feed)> open;
  std::function<void(const std::shared_ptr<Feed>& feed)> close;
  // Written when the stream has been quiet for idle_every (keep-alive), and
  // once at its end when the server stops.
  std::string idle_bytes;
  std::chrono::milliseconds idle_every{15000};
  std::string end_bytes;
};

// The status line and header fields of an answer, with Content-Length when
// length is given and chunked transfer coding otherwise, and
// "Connection: close" unless keep_alive.
std::string ResponseHead(int status, const Headers& headers, std::optional<size_t> length,
                         bool keep_alive);
// The reason phrase of a status ("OK", "Not Found", …).
std::string_view StatusText(int status);
// An answer of status with the body {"error": text}, as refusals are made.
Plan ErrorPlan(int status, const std::string& text);
// One chunk of chunked transfer coding around bytes (non-empty).
std::string Chunk(std::string_view bytes);

class HttpServer {
 public:
  // Decides on a request from its line and header fields, on the loop thread;
  // must not block.
  using Router = std::function<Plan(const Request& request)>;

  HttpServer(Router router, Limits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and returns the port. Throws
  // Error naming the address and the system's reason.
  int Listen(int port);
  // Serves until Stop; returns once every connection has ended and every
  // worker is done.
  void Run();
  // Safe from any thread, before, during or after Run.
  void Stop();

 private:
  struct Connection;
  class Workers;

  void Accept(Clock::time_point now);
  void MarkIdle(Connection& c);
  void MarkBusy(Connection& c);
  size_t Evict(size_t count);
  void OnEvent(Connection& c, uint32_t events);
  void Read(Connection& c);
  void Advance(Connection& c);
  void StartRequest(Connection& c);
  void Dispatch(Connection& c, std::shared_ptr<BodyStream> body);
  void Refuse(Connection& c, int status, const std::string& text);
  void Queue(Connection& c, std::string bytes);
  void QueueView(Connection& c, std::string_view bytes);
  void Pump(Connection& c);
  bool Flush(Connection& c);
  void Finish(Connection& c);
  void Linger(Connection& c);
  void Close(Connection& c);
  void Watch(Connection& c);
  void Tick(Clock::time_point now);
  void BeginStop(Clock::time_point now);
  Connection* Find(uint64_t id);

  Router router_;
  Limits limits_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  std::shared_ptr<Waker> waker_;
  std::atomic<bool> stop_requested_{false};
  bool stopping_ = false;
  Clock::time_point stop_deadline_{};
  Clock::time_point accept_paused_until_{};
  bool listening_paused_ = false;
  uint64_t next_id_ = 2;  // 0: the listening socket, 1: the waker
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  size_t open_ = 0;  // connections not yet closed
  // Descriptors the rest of the process held when last counted, and when.
  size_t others_ = 0;
  Clock::time_point counted_at_{};
  // Connections waiting for a request, with nothing of one received and
  // nothing to write: longest idle first.
  std::list<uint64_t> idle_;
  std::vector<uint64_t> closed_;  // erased after each round of events
  std::vector<uint64_t> ready_;   // answered; their next request may be waiting
  std::vector<char> read_buffer_;
  std::unique_ptr<Workers> workers_;
};

}  // namespace ostrel::shell::http
