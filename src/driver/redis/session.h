// The Redis client: one connection speaking RESP3 (HELLO 3), or RESP2 when
// the server does not know HELLO or the protocol, in clear text or over TLS.
//
// Commands are argument vectors, each word one bulk string, so no byte of a
// key or value can become part of another command. Several commands may be
// written at once and their replies read in order (pipelining).
//
// Limits: opening a connection may take connect_timeout; writing a command
// may wait write_timeout for the socket; a reply must arrive whole within
// read_timeout from the moment its reading starts (a blocking command that
// waits longer fails with the time-out error, and so does a reply dribbled
// slowly); the replies one call holds in memory at once may take
// reply_budget. Replies nest at most 64 levels (an attribute counts as a
// level), a bulk string is at most 512 MiB and an aggregate holds at most
// 2^32 elements. All waits are polls under the caller's Context: a cancel or
// a passed deadline ends them at once. A time-out, a cancel, a reply past a
// limit or a broken connection in the middle of an exchange closes the
// connection, since its remaining replies can no longer be matched to their
// commands; the next command opens it again (HELLO, AUTH, SELECT of the
// database last selected).
//
// Push messages (RESP3 '>': invalidations after CLIENT TRACKING, messages of
// a subscription) that arrive while a reply is awaited are set aside, never
// taken for a command's reply; the push that confirms a (P|S)(UN)SUBSCRIBE
// is that command's reply. A connection that took such a command, or
// MONITOR, is closed after its reply, since the server would go on sending
// what no command asked for.
//
// Not safe for concurrent use: the owner serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/socket_wait.h"

namespace ostrel::driver::redis {

// One reply, of either protocol.
struct Reply {
  enum class Kind {
    kStatus,     // +OK
    kError,      // -ERR …, !<bulk error>
    kInteger,    // :42
    kBulk,       // $…, also =verbatim (its text without the format prefix)
    kNil,        // $-1, *-1, _
    kArray,      // *…
    kSet,        // ~…
    kPush,       // >…
    kMap,        // %…: elements hold key, value, key, value…
    kDouble,     // ,1.5
    kBoolean,    // #t / #f
    kBigNumber,  // (123…
  };
  Kind kind = Kind::kNil;
  std::string text;  // status, error, bulk, big number; a double's text as sent
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<Reply> elements;

  bool IsError() const { return kind == Kind::kError; }
  bool IsAggregate() const {
    return kind == Kind::kArray || kind == Kind::kSet || kind == Kind::kPush || kind == Kind::kMap;
  }
};

using Command = std::vector<std::string>;

struct ClientOptions {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string username;  // "" : the default user
  std::string password;  // "" : no AUTH
  int database = 0;      // selected after connecting when not 0
  bool tls = false;
  // The name the server's certificate must carry; "" : host.
  std::string tls_server_name;
  std::string ca_cert;  // PEM file; "" : the system's trusted certificates
  std::string client_cert;
  std::string client_key;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds write_timeout{3000};
  std::chrono::milliseconds read_timeout{3000};  // one reply, whole
  // What the replies of one call may hold in memory at once: the reply
  // objects and their texts. A stream's elements count while they are in
  // the caller's hands, a map's all together.
  size_t reply_budget = size_t{1} << 30;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens the connection when it is not open: TCP, TLS, HELLO 3 (with the
  // credentials) or, when the server answers an unknown command or NOPROTO,
  // AUTH under protocol 2; then SELECT of the database. Throws Error; a
  // refused login throws the server's text (WRONGPASS …) and never falls
  // back; a peer that closes the connection before the handshake is done
  // throws a text naming its address ("EOF: 127.0.0.1:6379 closed the
  // connection").
  void Open(const Context& ctx);
  // Closes the connection, waiting for nothing.
  void Close();
  bool IsOpen() const;
  // 3 or 2, once open.
  int protocol() const { return protocol_; }
  // The database commands run in: the last SELECT that succeeded through
  // this client (Do, Pipeline or Stream), which a reopened connection
  // selects again.
  int database() const { return database_; }
  // The capacity of the read buffer, which shrinks again after a large
  // reply (for tests).
  size_t buffer_capacity() const { return buf_.capacity(); }

  // Sends one command and reads its reply (an error reply is a Reply, not
  // an exception). Throws Error for the connection's failures, the time-out,
  // a reply past a limit ("redis: protocol error: …", "redis: reply too
  // large: …") and the Context's end.
  Reply Do(const Context& ctx, const Command& command);
  // Sends every command at once, then reads their replies in order.
  std::vector<Reply> Pipeline(const Context& ctx, const std::vector<Command>& commands);
  // Sends one command and reads its reply, handing the elements of a
  // top-level aggregate to element as each is read (a map's as key, value,
  // key, value…) with the aggregate's header, so that a long reply is never
  // held whole. Returns the reply, without its elements when it is an
  // aggregate (their count in integer). The time element takes does not
  // count against the reply's deadline.
  Reply Stream(const Context& ctx, const Command& command,
               const std::function<void(const Reply& head, Reply&& element)>& element);

 private:
  struct Conn;
  class Scope;
  void Connect();
  void Handshake();
  void Write(const std::string& bytes);
  // The reply of command: pushes that do not answer it are read and set
  // aside; the reply's deadline starts here.
  Reply ReadReply(const Command& command);
  Reply Read(int depth);
  // Reads the count elements of an aggregate into r, at depth.
  void ReadElements(Reply& r, int64_t count, int depth);
  // A reply's header, with the payload of a simple reply; for an aggregate
  // its kind and, in count, its number of elements (a map's keys and values
  // counted apart), -1 for a nil one. Attributes before it are read and
  // dropped, each a level below depth.
  Reply ReadHeader(int64_t& count, int depth);
  std::string ReadLine();
  std::string ReadBulk(int64_t n);
  void Fill();
  // Counts bytes against the call's reply budget; past it, the connection
  // is closed and the call fails.
  void Charge(size_t bytes);
  // Waits for events on the socket until deadline; a time-out or the
  // Context's end closes the connection and throws.
  void Wait(short events, std::chrono::steady_clock::time_point deadline, const char* what);
  void Track(const Command& command, const Reply& reply);
  // At the end of a call: closes a connection left subscribing or
  // monitoring, and shrinks a read buffer a large reply grew.
  void EndCall();
  [[noreturn]] void Fail(const std::string& message);

  ClientOptions options_;
  std::unique_ptr<Conn> conn_;
  int protocol_ = 0;
  int database_ = 0;
  std::string buf_;
  size_t pos_ = 0;
  const Context* ctx_ = nullptr;  // of the call under way
  SocketWait* wait_ = nullptr;    // of the call under way
  // Of the call under way: what its replies hold, when the reply being read
  // must be whole, and whether the connection must close at the end.
  size_t held_ = 0;
  std::chrono::steady_clock::time_point reply_deadline_;
  bool close_after_ = false;
  // Whether the last failure was the peer closing the connection (an end
  // of stream, a reset, a broken pipe).
  bool peer_closed_ = false;
};

// The RESP encoding of a command: an array of bulk strings.
std::string Encode(const Command& command);

}  // namespace ostrel::driver::redis
