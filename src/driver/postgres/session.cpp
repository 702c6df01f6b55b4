#include "driver/postgres/session.h"

#include <poll.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "driver/socket_wait.h"

namespace ostrel::driver::postgres {
namespace {

using Clock = std::chrono::steady_clock;

// What a connect may take, as libpq's connect_timeout would allow it.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// How long a cancelled statement's end is waited for once the cancel
// request is on its way, before the session is given up.
constexpr auto kCancelGrace = std::chrono::seconds(2);

}  // namespace

Session::Session(const ConnSettings& s, const Context& ctx) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", s.host);
  add("hostaddr", s.hostaddr);
  add("port", s.port);
  add("user", s.user);
  add("password", s.password);
  add("dbname", s.dbname);
  // TLS is either off or verified against the CA for the host name; there is
  // no mode in between that could fall back to clear text.
  static const std::string kDisable = "disable", kVerifyFull = "verify-full";
  add("sslmode", s.tls ? kVerifyFull : kDisable);
  if (s.tls) {
    add("sslrootcert", s.root_cert);
    add("sslcert", s.client_cert);
    add("sslkey", s.client_key);
  }
  static const std::string
      kGss = "disable",
      kEncoding = "UTF8", kApp = "Ostrel Studio",
      kOptions = "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c extra_float_digits=1";
  add("gssencmode", kGss);
  add("client_encoding", kEncoding);
  add("application_name", kApp);
  add("options", kOptions);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  ctx.ThrowIfDone();
  SocketWait wait(ctx);
  // libpq's non-blocking connect, polled under ctx: a server that never
  // answers ends the connect when ctx ends or the time-out passes.
  conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
  if (!conn_) throw Error("out of memory");
  auto fail = [this](std::string message) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(message);
  };
  if (PQstatus(conn_) == CONNECTION_BAD) fail(ConnError(conn_));
  const auto deadline = Clock::now() + kConnectTimeout;
  for (auto status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;
       status = PQconnectPoll(conn_)) {
    if (status == PGRES_POLLING_FAILED) fail(ConnError(conn_));
    short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (wait.Wait(PQsocket(conn_), events, deadline) == 0) {
      if (ctx.Done()) fail(ctx.Err());
      // libpq's own words for its connect_timeout, after what it has said
      // of this attempt so far.
      fail(std::string(PQerrorMessage(conn_)) + "timeout expired");
    }
  }
  // Server notices ("drop cascades to …") are not errors; libpq would print
  // them on standard error, and the back end writes no log.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

Session::~Session() {
  if (conn_) PQfinish(conn_);
}

std::shared_ptr<SessionPool> NewPool(const ConnSettings& settings, size_t max_open) {
  PoolOptions options;
  options.max_open = max_open;
  options.max_idle = max_open;
  return std::make_shared<SessionPool>(
      options, [settings](const Context& ctx) { return std::make_unique<Session>(settings, ctx); },
      [](Session& s) { return s.Reusable(); });
}

std::string ConnError(PGconn* conn) {
  std::string message = conn ? PQerrorMessage(conn) : "connection lost";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? "connection lost" : message;
}

std::string ResultError(const PGresult* result, PGconn* conn) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) {
    std::string message = result ? PQresultErrorMessage(result) : "";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message.empty() ? ConnError(conn) : message;
  }
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string text = std::string(severity ? severity : "ERROR") + ": " + primary;
  if (code) text += std::string(" (SQLSTATE ") + code + ")";
  return text;
}

namespace {

// The next result of the statement sent last, waited for under the
// session's context; null after the last. Once the context has ended (the
// hook's cancel request then being on its way) the server's answer is
// waited for kCancelGrace more, then the session is given up and the
// context's error thrown.
PGresult* NextResult(Lease& lease, CancelHook& hook, SocketWait& wait) {
  PGconn* conn = lease->conn();
  std::optional<Clock::time_point> give_up;
  while (PQisBusy(conn)) {
    if (!give_up && wait.Done()) give_up = Clock::now() + kCancelGrace;
    if (give_up && Clock::now() >= *give_up) {
      hook.Finish();
      lease.MarkBroken();
      throw Error(lease->ctx().Err());
    }
    short ready =
        give_up ? PollFor(PQsocket(conn), POLLIN, *give_up) : wait.Wait(PQsocket(conn), POLLIN);
    if (ready != 0 && !PQconsumeInput(conn)) break;  // lost: PQgetResult says so
  }
  return PQgetResult(conn);
}

// Reads every result of the statement sent last under the session's
// context; the first failure is thrown after the connection has been
// drained, as the context's error when the context ended.
Rows Collect(Lease& lease, CancelHook& hook) {
  PGconn* conn = lease->conn();
  SocketWait wait(lease->ctx());
  Rows out;
  std::string error;
  bool got_columns = false;
  while (PGresult* raw = NextResult(lease, hook, wait)) {
    ResultPtr result(raw);
    auto status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      ServeCopy(conn, status, std::nullopt);
      continue;
    }
    if (status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE || status == PGRES_COMMAND_OK) {
      if (!got_columns && status != PGRES_COMMAND_OK) {
        got_columns = true;
        int n = PQnfields(raw);
        for (int i = 0; i < n; ++i) {
          out.names.push_back(PQfname(raw, i));
          out.types.push_back(PQftype(raw, i));
        }
      }
      int n = PQnfields(raw);
      for (int r = 0; r < PQntuples(raw); ++r) {
        std::vector<Text> row(n);
        for (int c = 0; c < n; ++c) {
          if (!PQgetisnull(raw, r, c))
            row[c] = std::string(PQgetvalue(raw, r, c), PQgetlength(raw, r, c));
        }
        out.rows.push_back(std::move(row));
      }
      out.command_status = PQcmdStatus(raw);
    } else if (status != PGRES_EMPTY_QUERY && error.empty()) {
      error = ResultError(raw, conn);
    }
  }
  if (hook.Finish()) lease.MarkBroken();
  if (lease->Broken()) lease.MarkBroken();
  if (!error.empty()) {
    if (lease->ctx().Done()) throw Error(lease->ctx().Err());
    throw Error(error);
  }
  return out;
}

}  // namespace

void ServeCopy(PGconn* conn, ExecStatusType status, const std::optional<std::string_view>& data) {
  if (status == PGRES_COPY_IN) {
    if (!data) {
      PQputCopyEnd(conn, std::string(kNoCopyData).c_str());
      return;
    }
    constexpr size_t kPiece = 1 << 16;
    for (std::string_view rest = *data; !rest.empty();) {
      const size_t n = std::min(rest.size(), kPiece);
      // A lost connection: the result that follows says so.
      if (PQputCopyData(conn, rest.data(), int(n)) != 1) return;
      rest.remove_prefix(n);
    }
    PQputCopyEnd(conn, nullptr);
  } else if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    if (status == PGRES_COPY_BOTH) PQputCopyEnd(conn, std::string(kNoCopyData).c_str());
    char* row = nullptr;
    while (PQgetCopyData(conn, &row, 0) > 0) PQfreemem(row);
  }
}

Rows Query(Lease& lease, const std::string& sql, const std::vector<Text>& params) {
  lease->ctx().ThrowIfDone();
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  CancelHook hook(lease->conn(), lease->ctx());
  if (!PQsendQueryParams(lease->conn(), sql.c_str(), int(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0)) {
    lease.MarkBroken();
    throw Error(ConnError(lease->conn()));
  }
  return Collect(lease, hook);
}

void Exec(Lease& lease, const std::string& sql) {
  lease->ctx().ThrowIfDone();
  CancelHook hook(lease->conn(), lease->ctx());
  if (!PQsendQuery(lease->conn(), sql.c_str())) {
    lease.MarkBroken();
    throw Error(ConnError(lease->conn()));
  }
  Collect(lease, hook);
}

GroupResult RunGroupOn(Lease& lease, std::span<const std::string> statements) {
  GroupResult out;
  const Context& ctx = lease->ctx();
  if (ctx.Done()) {
    out.error = ctx.Err();
    return out;
  }
  if (statements.empty()) return out;
  PGconn* conn = lease->conn();
  const bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
  // One simple query of all of them: the server runs a text's statements
  // in order and stops at the first that fails. A line break ends a comment
  // at a statement's end before the ";" that follows it; a final ";" of a
  // statement would add an empty one.
  enum class Step { kBegin, kStatement, kCommit };
  std::vector<Step> steps;
  steps.reserve(statements.size() * (own ? 3 : 1));
  std::string text;
  size_t size = 0;
  for (const std::string& st : statements) size += st.size() + (own ? 18 : 2);
  text.reserve(size);
  for (const std::string& st : statements) {
    size_t end = st.size();
    while (end > 0 && (st[end - 1] == ';' || std::isspace(static_cast<unsigned char>(st[end - 1]))))
      --end;
    if (own) {
      text += "BEGIN;\n";
      steps.push_back(Step::kBegin);
    }
    text.append(st, 0, end);
    text += "\n;";
    steps.push_back(Step::kStatement);
    if (own) {
      text += "COMMIT;\n";
      steps.push_back(Step::kCommit);
    }
  }
  {
    CancelHook hook(conn, ctx);
    if (!PQsendQuery(conn, text.c_str())) {
      hook.Finish();
      lease.MarkBroken();
      out.error = ConnError(conn);
      return out;
    }
    SocketWait wait(ctx);
    size_t next = 0;      // the step the next result answers
    int64_t counted = 0;  // rows of the statement whose COMMIT is awaited
    for (;;) {
      PGresult* raw = nullptr;
      try {
        raw = NextResult(lease, hook, wait);
      } catch (const std::exception& e) {  // the cancel went unanswered: the session is gone
        out.error = e.what();
        return out;
      }
      if (!raw) break;
      ResultPtr result(raw);
      auto status = PQresultStatus(raw);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        ServeCopy(conn, status, std::nullopt);  // no rows travel in a group
        continue;
      }
      if (!out.error.empty()) continue;  // drained
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        if (next >= steps.size()) continue;  // more results than statements: not counted
        Step step = steps[next++];
        if (step == Step::kStatement) counted = TagCount(PQcmdStatus(raw));
        // A statement is done once it ran, or in its own transaction once
        // that committed.
        if ((step == Step::kStatement && !own) || step == Step::kCommit) {
          out.rows_affected += counted;
          out.rows_each.push_back(counted);
          ++out.done;
        }
      } else {
        out.error = ResultError(raw, conn);
      }
    }
    if (hook.Finish()) lease.MarkBroken();
  }
  if (lease->Broken()) {
    lease.MarkBroken();
    if (out.error.empty()) out.error = ConnError(conn);
  }
  // The statement's own transaction that failed is ended, as the statement
  // alone would have left none.
  if (own && !lease->Broken() && PQtransactionStatus(conn) == PQTRANS_INERROR) {
    try {
      Exec(lease, "ROLLBACK");
    } catch (const std::exception&) {
      lease.MarkBroken();
    }
  }
  if (!out.error.empty() && ctx.Done()) out.error = ctx.Err();
  return out;
}

// The request is sent with the lock released, so that Finish never waits on
// the network; whoever ends last frees the libpq object.
struct CancelHook::State {
  std::mutex mu;
  std::condition_variable cv;
  PGcancel* cancel = nullptr;  // guarded by mu
  bool active = true;          // guarded by mu
  bool sending = false;        // guarded by mu

  ~State() {
    if (cancel) PQfreeCancel(cancel);
  }
  void Send() {
    std::unique_lock lock(mu);
    if (!active || !cancel || sending) return;
    sending = true;
    PGcancel* c = cancel;
    lock.unlock();
    char buf[256];
    PQcancel(c, buf, sizeof buf);
    lock.lock();
    sending = false;
    cv.notify_all();
  }
};

CancelHook::CancelHook(PGconn* conn, const Context& ctx) : state_(std::make_shared<State>()) {
  state_->cancel = PQgetCancel(conn);
  registration_ =
      ctx.OnCancel([state = state_] { std::thread([state] { state->Send(); }).detach(); });
}

CancelHook::~CancelHook() {
  if (finished_) return;
  registration_.Reset();
  std::unique_lock lock(state_->mu);
  state_->active = false;
  state_->cv.wait(lock, [&] { return !state_->sending; });
}

bool CancelHook::Finish() {
  finished_ = true;
  registration_.Reset();
  std::lock_guard lock(state_->mu);
  state_->active = false;
  return state_->sending;
}

void CancelHook::CancelNow() { state_->Send(); }

int64_t TagCount(const std::string& tag) {
  size_t end = tag.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(tag[start - 1]))) --start;
  if (start == end) return 0;
  return std::stoll(tag.substr(start, std::min<size_t>(end - start, 18)));
}

}  // namespace ostrel::driver::postgres
