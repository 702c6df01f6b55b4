// Pieces shared by the files of the MySQL driver: sessions, the pool, the
// connection's shared state and the helpers that run SQL on a session.
#pragma once

#include <mysql.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "driver/driver.h"
#include "driver/pool.h"
#include "driver/records.h"

namespace ostrel::driver::mysql {

// How every session of one connection is opened.
struct ConnectSettings {
  std::string host;  // the TCP address: the server's, or a tunnel's
  int port = 0;
  std::string user, password, database;
  bool use_ssl = false;
  std::string ca_cert, client_cert, client_key;
  bool verify_host = true;  // check the certificate's name against host
  std::string fingerprint;  // through a tunnel: the certificate checked beforehand
};

class Killer;

// One client session, and, while a call holds it from the pool, that call's
// context and the connection's Killer, under which the statement helpers
// below run it.
struct MySession {
  MYSQL* m = nullptr;
  unsigned long id = 0;  // the server's thread id, for KILL QUERY
  Context ctx;
  std::shared_ptr<Killer> killer;
  bool unfit = false;  // a kill of one of its statements may still be on its way
  ~MySession() {
    if (m) mysql_close(m);
  }
};

// Opens a session with the client's non-blocking connect, polled under ctx:
// a server that never answers ends the connect when ctx ends
// (Error(ctx.Err())) or when the ten-second connect time-out passes (the
// client's own error). Throws Error with the client's message.
std::unique_ptr<MySession> OpenSession(const ConnectSettings& cs, const Context& ctx);

// Runs KILL QUERY on its own session, away from the cancelling thread.
class Killer {
 public:
  struct Ticket {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
  };
  explicit Killer(ConnectSettings cs);
  ~Killer() { Stop(); }
  // Queues a kill of the query running on session id; never blocks.
  std::shared_ptr<Ticket> Kill(unsigned long id);
  // Ends the worker without waiting on the server: a connect of its own
  // session is cancelled, a KILL under way cut off (mariadb_cancel).
  void Stop();

 private:
  void Run();
  ConnectSettings cs_;
  std::mutex mu_;
  std::condition_variable cv_;
  // guarded by mu_; once stop_ is set, Kill leaves both alone and Stop, after
  // the worker has ended, is the only one to touch them
  std::deque<std::pair<unsigned long, std::shared_ptr<Ticket>>> queue_;
  std::thread worker_;
  bool stop_ = false;      // guarded by mu_
  MYSQL* busy_ = nullptr;  // guarded by mu_: the worker's session while it sends a KILL
  Context stop_ctx_;       // ended by Stop, under which the worker connects
  Context::CancelFunc cancel_stop_;
};

// Queues KILL QUERY (through killer) for the statement running on session id
// when ctx is cancelled. A cancel may come after the statement ended: Settle
// then keeps the kill from reaching the session's next statement.
class KillHook {
 public:
  KillHook(const std::shared_ptr<Killer>& killer, unsigned long id, const Context& ctx);
  ~KillHook() { Settle(); }
  KillHook(const KillHook&) = delete;
  KillHook& operator=(const KillHook&) = delete;
  // Stops killing and waits (up to ten seconds) for a kill already queued to
  // land; returns false when it did not, and the session must then be closed.
  bool Settle();

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
  CancelRegistration registration_;
  bool settled_ = false;
  bool landed_ = true;
};

// One statement on a session under the session's context: made before the
// statement is sent, it throws Error(ctx.Err()) when the context has ended
// already, and otherwise kills the statement (KILL QUERY) when the context
// ends while it runs. On the way out a kill that did not land marks the
// session unfit, so that the pool closes it.
class StatementGuard {
 public:
  explicit StatementGuard(MySession& session);
  ~StatementGuard();
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

 private:
  MySession& session_;
  KillHook hook_;
};

using SessionPool = Pool<MySession>;

struct Shared {
  ConnectSettings settings;
  std::unique_ptr<SessionPool> pool;
  std::shared_ptr<Killer> killer;
  std::string type;  // "mysql" or "mariadb"
  void Close();
  ~Shared() { Close(); }
};

// Text rows; nullopt for NULL.
using TextRow = std::vector<std::optional<std::string>>;

// Runs one statement ("?" bound to args) on a pooled session under ctx and
// reads every row of its first result as text. Throws Error with the server's
// message, or Error(ctx.Err()) when ctx ends first (the statement killed).
std::vector<TextRow> Query(Shared& s, const Context& ctx, const std::string& sql,
                           const std::vector<Json>& args = {});
// Runs statements on a pooled session under ctx; returns the affected rows
// of the last. info receives mysql_info() of the last statement.
int64_t Exec(Shared& s, const Context& ctx, const std::string& sql,
             const std::vector<Json>& args = {}, std::string* info = nullptr);
// The same on a session the caller holds, under the session's context (a
// pooled session's: the call's; none on the Killer's own).
std::vector<TextRow> QueryOn(MySession& session, const std::string& sql,
                             const std::vector<Json>& args = {});
int64_t ExecOn(MySession& session, const std::string& sql, const std::vector<Json>& args = {},
               std::string* info = nullptr);
// Runs one statement on the session with each "?" bound, in order, to the
// statement's args as a server-side parameter; returns the rows it matched
// (an UPDATE's "Rows matched", else the affected rows). Throws Error with the
// server's message.
int64_t ExecBoundOn(MySession& session, const BoundStatement& statement);
// Whether the client error means the session is unusable.
bool ConnectionLost(unsigned int err);

// The session's current database as the server reported it; "" when unknown.
std::string SessionDatabase(MYSQL* m);
// Makes database the session's current one (USE), unless it is already.
// Throws Error with the server's message.
void UseDatabase(MySession& session, const std::string& database);

// A pooled session, waited for (and connected) under ctx, its statements
// then run under ctx.
inline SessionPool::Lease Take(Shared& s, const Context& ctx) {
  auto lease = s.pool->Acquire(ctx);
  lease->ctx = ctx;
  lease->killer = s.killer;
  return lease;
}

// Runs f on a pooled session under ctx; a session whose connection failed in
// f is not reused.
template <typename F>
auto OnPooled(Shared& s, const Context& ctx, F&& f) {
  auto lease = Take(s, ctx);
  try {
    return f(*lease);
  } catch (...) {
    if (ConnectionLost(mysql_errno(lease->m))) lease.MarkBroken();
    // A statement the cancel killed fails as the context's error.
    if (ctx.Done()) throw Error(ctx.Err());
    throw;
  }
}

// An object's CREATE text as SHOW CREATE gives it, with the session settings
// the server keeps beside it and applies when the object runs.
struct CreateText {
  std::string create;
  std::string sql_mode;              // routines and triggers; empty otherwise
  std::string collation_connection;  // routines, triggers and views; empty otherwise
  bool view = false;                 // SHOW CREATE TABLE named a view
};
// "SHOW CREATE <kind> `database`.`name`" for kind TABLE (also a view), VIEW,
// SEQUENCE, TRIGGER, FUNCTION, PROCEDURE, PACKAGE or PACKAGE BODY, run in
// that database (a view's text then names the objects of its own database
// without the database); nullopt when the server answers without a text (an
// account that may not read a routine's). Throws Error with the server's
// message, or for another kind.
std::optional<CreateText> ShowCreate(MySession& session, const std::string& kind,
                                     const std::string& database, const std::string& name);
// A table's CREATE text (create_table, as SHOW CREATE TABLE gave it) in
// parts that run in any database, an empty one too: the sequences its
// defaults call, CREATE TABLE without its foreign keys, and each foreign key
// as "ALTER TABLE `table` ADD CONSTRAINT …"; calls of the database's own
// sequences name no database. Texts without their ";".
struct TableParts {
  std::vector<std::string> sequences;  // CREATE SEQUENCE
  std::string create;
  std::vector<std::string> foreign_keys;
};
TableParts TableCreateParts(MySession& session, const std::string& database,
                            const std::string& table, const std::string& create_table);

// The column's server type name, upper case, "UNSIGNED " in front of unsigned integers.
std::string FieldTypeName(const MYSQL_FIELD& f);
// A result value by its column's type (NULL, number, RFC 3339 text, bytes),
// referring to data or, for what the driver formats itself, to scratch.
Cell ReadCell(const MYSQL_FIELD& f, const char* data, unsigned long len, std::string& scratch);

}  // namespace ostrel::driver::mysql
