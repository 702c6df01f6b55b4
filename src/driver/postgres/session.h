// Session — one libpq connection, and the small helpers every PostgreSQL
// operation runs its statements through. Internal to the PostgreSQL driver.
//
// A Session is used by one thread at a time (the pool hands it to one caller),
// under that caller's context (Use). Query helpers throw Error with the
// server's message, or the context's error when it ends first; they report a
// failure at the connection level through Session::Broken so the caller's
// lease can drop the session instead of returning it to the pool.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/dialect.h"
#include "driver/driver.h"
#include "driver/pool.h"

namespace ostrel::driver::postgres {

// The values libpq is opened with; empty values are left out.
struct ConnSettings {
  std::string host;      // the server's name, which TLS verifies
  std::string hostaddr;  // the address to connect to instead of host's (a tunnel's)
  std::string port;
  std::string user;
  std::string password;
  std::string dbname;
  bool tls = false;
  std::string root_cert;  // CA file for verify-full
  std::string client_cert;
  std::string client_key;
};

class Session {
 public:
  // Connects under ctx, within ten seconds; throws Error with libpq's
  // message when it cannot ("… failed: timeout expired" when the ten seconds
  // pass), Error(ctx.Err()) when ctx ends first.
  Session(const ConnSettings& settings, const Context& ctx);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PGconn* conn() const { return conn_; }
  // The context of the call that holds the session, under which Query and
  // Exec run; Borrow sets it.
  void Use(const Context& ctx) { ctx_ = ctx; }
  const Context& ctx() const { return ctx_; }
  // True once the connection itself failed (not just a statement).
  bool Broken() const { return PQstatus(conn_) != CONNECTION_OK; }
  // Idle, healthy and outside any transaction: fit to go back to the pool.
  bool Reusable() const {
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

 private:
  PGconn* conn_ = nullptr;
  Context ctx_;
};

using SessionPool = Pool<Session>;
using Lease = SessionPool::Lease;

// A pool over sessions made from settings (each connecting under the context
// of the call that needs it), with the given limit.
std::shared_ptr<SessionPool> NewPool(const ConnSettings& settings, size_t max_open);

// Owns a PGresult.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// The text of a failed result: "ERROR: message (SQLSTATE code)"; libpq's own
// message when the server sent none (a lost connection).
std::string ResultError(const PGresult* result, PGconn* conn);
// libpq's connection message, trimmed of its final line feed.
std::string ConnError(PGconn* conn);

// A text value or NULL, as parameters go to and values come from the server.
using Text = std::optional<std::string>;

struct Rows {
  std::vector<std::string> names;
  std::vector<Oid> types;
  std::vector<std::vector<Text>> rows;
  std::string command_status;
};

// Runs one statement with text parameters ($1, $2, …) through the extended
// protocol, under the session's context, and reads every row in text form.
// Throws Error on failure. When the context ends, the statement is cancelled
// (PQcancel) and Error(ctx.Err()) thrown once the server has stopped it; a
// server that does not answer the cancel within a moment costs the session
// (it is closed, never handed back inside the statement).
Rows Query(Lease& lease, const std::string& sql, const std::vector<Text>& params = {});
// Runs text through the simple protocol (several statements allowed), as
// Query does; throws on failure.
void Exec(Lease& lease, const std::string& sql);

// Serves the copy protocol that the statement sent last entered (status, a
// result's PGRES_COPY_IN, PGRES_COPY_OUT or PGRES_COPY_BOTH; anything else
// is left alone): COPY … FROM STDIN gets data and its end, or, without data,
// is failed by the client with kNoCopyData; the rows of COPY … TO STDOUT are
// read and dropped. The statement's own result follows through PQgetResult
// (a loop that met the copy state would otherwise get it back for ever).
void ServeCopy(PGconn* conn, ExecStatusType status, const std::optional<std::string_view>& data);

// The number at the end of a command tag ("UPDATE 3" → 3, "INSERT 0 5" → 5).
int64_t TagCount(const std::string& tag);

// Runs statements as driver::StatementRunner::RunGroup promises, under the
// session's context, as one simple query of all of them (one round trip;
// the server stops at the first that fails). Outside a transaction each
// statement runs in a transaction of its own (BEGIN and COMMIT around it in
// the text), so that those before a failure stay, as they would run one by
// one; inside one they run in it, which a failure leaves failed. A cancel is
// the context's error; a server that does not answer the cancel within a
// moment costs the session.
GroupResult RunGroupOn(Lease& lease, std::span<const std::string> statements);

// Calls PQcancel for a running statement when the context is cancelled. The
// request is sent from a thread of its own so the cancelling thread never
// waits on the network. Ends (and stops cancelling) when destroyed, after a
// request under way has been sent.
class CancelHook {
 public:
  CancelHook(PGconn* conn, const Context& ctx);
  ~CancelHook();
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;
  // Sends the cancel request now, on this thread, while the hook is active.
  void CancelNow();
  // Stops cancelling without waiting for a request under way; returns true
  // when one is (it may still reach the session's next statement, so the
  // caller gives the session up).
  bool Finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  CancelRegistration registration_;
  bool finished_ = false;
};

}  // namespace ostrel::driver::postgres
