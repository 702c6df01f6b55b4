// The MariaDB client library's seam: opening sessions, the pool's state,
// KILL QUERY on a side session, the statements the other files run on a
// session, and the TLS probe of a server reached through a tunnel.
#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "driver/connect_failure.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"
#include "driver/socket_wait.h"
#include "driver/tls_check.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::mysql {

namespace {

void LibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Authentication plugins allowed without TLS: none of them sends the password in clear.
constexpr const char* kPlainAuth =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// Drives the client's non-blocking connect of m to its end under ctx, as
// mysql_real_connect would connect (the connect time-out set on m is the
// client's own: it asks to be woken when it passes). Once ctx has ended the
// client is told, at each step, that its time ran out, so that it ends the
// connect by itself. Returns whether the connect succeeded; timed_out tells
// whether a wait of the client's ran out of its time.
bool ConnectUnder(MYSQL* m, const ConnectSettings& cs, const Context& ctx, bool& timed_out) {
  SocketWait wait(ctx);
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(
      &connected, m, cs.host.c_str(), cs.user.c_str(), cs.password.c_str(),
      cs.database.empty() ? nullptr : cs.database.c_str(), static_cast<unsigned int>(cs.port),
      nullptr, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
  while (status != 0) {
    int ready = MYSQL_WAIT_TIMEOUT;
    if (!ctx.Done()) {
      short events = static_cast<short>((status & MYSQL_WAIT_READ ? POLLIN : 0) |
                                        (status & MYSQL_WAIT_WRITE ? POLLOUT : 0) |
                                        (status & MYSQL_WAIT_EXCEPT ? POLLPRI : 0));
      std::optional<SocketWait::Clock::time_point> deadline;
      if (status & MYSQL_WAIT_TIMEOUT) {
        deadline =
            SocketWait::Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
      }
      short seen = wait.Wait(static_cast<int>(mysql_get_socket(m)), events, deadline);
      if (seen == 0) {
        // The client's own time-out, with the errno its blocking wait sets
        // (its error text names it).
        errno = ETIMEDOUT;
        timed_out = true;
      } else {
        // A failed or closed socket is handed on as ready: the client's next
        // read or write then finds out.
        bool broken = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        ready = (seen & POLLIN || broken ? MYSQL_WAIT_READ : 0) |
                (seen & POLLOUT || broken ? MYSQL_WAIT_WRITE : 0) |
                (seen & POLLPRI ? MYSQL_WAIT_EXCEPT : 0);
      }
    }
    status = mysql_real_connect_cont(&connected, m, ready);
  }
  return connected != nullptr;
}

// The client's text for a connect that failed, with the address and what
// happened there when the network failed it: the connect refused (the
// client's text names the host and the errno, not the port), the
// connection closed before or during the handshake (the text names
// neither), or no answer within the connect time-out.
std::string ConnectFailureText(MYSQL* m, const ConnectSettings& cs, bool timed_out,
                               std::chrono::seconds limit) {
  std::string text = mysql_error(m);
  const unsigned int err = mysql_errno(m);
  std::optional<Unreached> what;
  if (timed_out) {
    what = Unreached::kTimedOut;
  } else if (err == CR_CONN_HOST_ERROR || err == CR_CONNECTION_ERROR) {
    // "Can't connect to server on '<host>' (<errno>)"
    int os_error = 0;
    const size_t open = text.rfind('(');
    if (open != std::string::npos && text.back() == ')') {
      os_error = std::atoi(text.c_str() + open + 1);
    }
    what = UnreachedBy(os_error).value_or(Unreached::kUnreachable);
  } else if (err == CR_SERVER_LOST || err == CR_SERVER_LOST_EXTENDED ||
             err == CR_SERVER_GONE_ERROR) {
    what = Unreached::kClosed;
  }
  if (!what) return text;
  // An empty host is the client's "localhost".
  return NamingAddress(text, cs.host.empty() ? "localhost" : cs.host, cs.port, *what, limit);
}

}  // namespace

std::unique_ptr<MySession> OpenSession(const ConnectSettings& cs, const Context& ctx) {
  ctx.ThrowIfDone();
  LibraryInit();
  auto s = std::make_unique<MySession>();
  s->m = mysql_init(nullptr);
  if (!s->m) throw Error("out of memory");
  MYSQL* m = s->m;
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  unsigned int timeout = 10;
  unsigned int no_local = 0;
  my_bool cleartext = cs.use_ssl ? 1 : 0;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
  mysql_optionsv(m, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  // The non-blocking calls, for the connect (the default stack size).
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
  if (!cs.use_ssl) {
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kPlainAuth);
  } else {
    my_bool on = 1;
    my_bool verify = cs.verify_host ? 1 : 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    if (!cs.ca_cert.empty()) {
      mysql_optionsv(m, MYSQL_OPT_SSL_CA, cs.ca_cert.c_str());
    } else {
      mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, "/etc/ssl/certs");
    }
    if (!cs.client_cert.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CERT, cs.client_cert.c_str());
    if (!cs.client_key.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_KEY, cs.client_key.c_str());
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (!cs.fingerprint.empty()) mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, cs.fingerprint.c_str());
  }
  bool timed_out = false;
  if (!ConnectUnder(m, cs, ctx, timed_out)) {
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(ConnectFailureText(m, cs, timed_out, std::chrono::seconds(timeout)));
  }
  if (cs.use_ssl && !mysql_get_ssl_cipher(m)) throw Error("the server did not start TLS");
  s->id = mysql_thread_id(m);
  return s;
}

// ---- Killer

Killer::Killer(ConnectSettings cs) : cs_(std::move(cs)) {
  std::tie(stop_ctx_, cancel_stop_) = Context::Background().WithCancel();
}

std::shared_ptr<Killer::Ticket> Killer::Kill(unsigned long id) {
  auto ticket = std::make_shared<Ticket>();
  std::lock_guard lock(mu_);
  if (stop_) {
    ticket->done = true;
    return ticket;
  }
  queue_.emplace_back(id, ticket);
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  cv_.notify_one();
  return ticket;
}

void Killer::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    if (busy_) mariadb_cancel(busy_);
  }
  cancel_stop_();
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  for (auto& [id, t] : queue_) {
    std::lock_guard lock(t->mu);
    t->done = true;
    t->cv.notify_all();
  }
  queue_.clear();
}

void Killer::Run() {
  std::unique_ptr<MySession> session;
  for (;;) {
    std::pair<unsigned long, std::shared_ptr<Ticket>> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (!session) session = OpenSession(cs_, stop_ctx_);
        std::string sql = "KILL QUERY " + std::to_string(job.first);
        {
          std::lock_guard lock(mu_);
          if (stop_) break;
          busy_ = session->m;
        }
        int failed = mysql_real_query(session->m, sql.data(), sql.size());
        {
          std::lock_guard lock(mu_);
          busy_ = nullptr;
        }
        if (failed == 0) break;
        if (!ConnectionLost(mysql_errno(session->m))) break;
        session.reset();
      } catch (const std::exception&) {
        session.reset();
      }
    }
    std::lock_guard lock(job.second->mu);
    job.second->done = true;
    job.second->cv.notify_all();
  }
}

void Shared::Close() {
  if (pool) pool->Close();
  if (killer) killer->Stop();
}

// The cancel callback may still run after the hook is gone: it holds what it uses.
struct KillHook::Pending {
  std::mutex mu;
  std::shared_ptr<Killer::Ticket> ticket;  // guarded by mu
  bool finished = false;                   // guarded by mu: later cancels kill nothing
};

KillHook::KillHook(const std::shared_ptr<Killer>& killer, unsigned long id, const Context& ctx)
    : pending_(std::make_shared<Pending>()) {
  if (!killer) return;
  registration_ = ctx.OnCancel([pending = pending_, killer, id] {
    std::lock_guard lock(pending->mu);
    if (!pending->finished) pending->ticket = killer->Kill(id);
  });
}

bool KillHook::Settle() {
  if (settled_) return landed_;
  settled_ = true;
  registration_.Reset();
  std::shared_ptr<Killer::Ticket> t;
  {
    std::lock_guard lock(pending_->mu);
    pending_->finished = true;
    t = pending_->ticket;
  }
  if (t) {
    std::unique_lock lock(t->mu);
    landed_ = t->cv.wait_for(lock, std::chrono::seconds(10), [&] { return t->done; });
  }
  return landed_;
}

namespace {
MySession& Checked(MySession& session) {
  session.ctx.ThrowIfDone();
  return session;
}
}  // namespace

StatementGuard::StatementGuard(MySession& session)
    : session_(Checked(session)), hook_(session.killer, session.id, session.ctx) {}

StatementGuard::~StatementGuard() {
  if (!hook_.Settle()) session_.unfit = true;
}

// ---- text queries for the catalogue and the administration

namespace {

std::string EscapeFor(MYSQL* m, const std::string& v) {
  std::string out(v.size() * 2 + 1, '\0');
  unsigned long n =
      mysql_real_escape_string(m, out.data(), v.data(), static_cast<unsigned long>(v.size()));
  out.resize(n);
  return out;
}

std::string Bind(MySession& session, const std::string& sql, const std::vector<Json>& args) {
  if (args.empty()) return sql;
  return Interpolate(sql, args, [&](const std::string& v) { return EscapeFor(session.m, v); });
}

}  // namespace

std::string DrainResults(MYSQL* m, int64_t* last_affected) {
  while (mysql_more_results(m)) {
    int st = mysql_next_result(m);
    if (st > 0) return mysql_error(m);
    if (st < 0) break;
    MYSQL_RES* res = mysql_use_result(m);
    if (res) {
      while (mysql_fetch_row(res)) {
      }
      mysql_free_result(res);
      if (last_affected) *last_affected = 0;
    } else if (last_affected) {
      *last_affected = static_cast<int64_t>(mysql_affected_rows(m));
    }
  }
  return "";
}

std::vector<TextRow> QueryOn(MySession& session, const std::string& sql,
                             const std::vector<Json>& args) {
  StatementGuard guard(session);
  MYSQL* m = session.m;
  std::string text = Bind(session, sql, args);
  if (mysql_real_query(m, text.data(), text.size()) != 0) throw Error(mysql_error(m));
  MYSQL_RES* res = mysql_store_result(m);
  std::vector<TextRow> rows;
  if (!res) {
    if (mysql_field_count(m) != 0) throw Error(mysql_error(m));
  } else {
    unsigned int n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      TextRow r(n);
      for (unsigned int i = 0; i < n; ++i)
        if (row[i]) r[i] = std::string(row[i], lengths[i]);
      rows.push_back(std::move(r));
    }
    mysql_free_result(res);
  }
  std::string later = DrainResults(m);
  if (!later.empty()) throw Error(later);
  return rows;
}

int64_t ExecOn(MySession& session, const std::string& sql, const std::vector<Json>& args,
               std::string* info) {
  StatementGuard guard(session);
  MYSQL* m = session.m;
  std::string text = Bind(session, sql, args);
  if (mysql_real_query(m, text.data(), text.size()) != 0) throw Error(mysql_error(m));
  int64_t affected = 0;
  MYSQL_RES* res = mysql_use_result(m);
  if (res) {
    while (mysql_fetch_row(res)) {
    }
    mysql_free_result(res);
  } else {
    if (mysql_field_count(m) != 0) throw Error(mysql_error(m));
    affected = static_cast<int64_t>(mysql_affected_rows(m));
    if (info) {
      const char* i = mysql_info(m);
      *info = i ? i : "";
    }
  }
  std::string later = DrainResults(m, &affected);
  if (!later.empty()) throw Error(later);
  return affected;
}

std::vector<TextRow> Query(Shared& s, const Context& ctx, const std::string& sql,
                           const std::vector<Json>& args) {
  return OnPooled(s, ctx, [&](MySession& session) { return QueryOn(session, sql, args); });
}

namespace {

// The value of one placeholder, bound for the server to read: the bind
// points into storage that outlives the execution.
struct Param {
  std::string text;
  long long number = 0;
  double real = 0;
};

void BindParam(const Json& v, Param& p, MYSQL_BIND& b) {
  b = MYSQL_BIND{};
  if (v.is_null()) {
    b.buffer_type = MYSQL_TYPE_NULL;
  } else if (v.is_boolean() || v.is_number_integer()) {
    p.number = v.is_boolean()           ? (v.get<bool>() ? 1 : 0)
               : v.is_number_unsigned() ? static_cast<long long>(v.get<uint64_t>())
                                        : v.get<int64_t>();
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = &p.number;
    b.is_unsigned = v.is_number_unsigned();
  } else if (v.is_number_float()) {
    p.real = v.get<double>();
    b.buffer_type = MYSQL_TYPE_DOUBLE;
    b.buffer = &p.real;
  } else if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    p.text.assign(bytes.begin(), bytes.end());
    b.buffer_type = MYSQL_TYPE_BLOB;
    b.buffer = p.text.data();
    b.buffer_length = p.text.size();
  } else {
    p.text = v.is_string() ? v.get<std::string>() : v.dump();  // objects and arrays as JSON text
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = p.text.data();
    b.buffer_length = p.text.size();
  }
}

// "Rows matched: N" of an UPDATE's information text; -1 when it has none.
int64_t RowsMatched(const char* info) {
  if (!info) return -1;
  const char* at = std::strstr(info, "Rows matched: ");
  if (!at) return -1;
  return std::strtoll(at + std::strlen("Rows matched: "), nullptr, 10);
}

}  // namespace

int64_t ExecBoundOn(MySession& session, const BoundStatement& statement) {
  StatementGuard guard(session);
  MYSQL* m = session.m;
  struct Closer {
    MYSQL_STMT* stmt;
    ~Closer() {
      if (stmt) mysql_stmt_close(stmt);
    }
  } st{mysql_stmt_init(m)};
  if (!st.stmt) throw Error(mysql_error(m));
  const std::string& sql = statement.sql;
  if (mysql_stmt_prepare(st.stmt, sql.data(), sql.size()) != 0) {
    throw Error(mysql_stmt_error(st.stmt));
  }
  size_t n = statement.args.size();
  if (mysql_stmt_param_count(st.stmt) != n) throw Error("the statement's parameters do not match");
  std::vector<Param> params(n);
  std::vector<MYSQL_BIND> binds(n);
  for (size_t i = 0; i < n; ++i) BindParam(statement.args[i], params[i], binds[i]);
  if (n > 0 && mysql_stmt_bind_param(st.stmt, binds.data())) {
    throw Error(mysql_stmt_error(st.stmt));
  }
  if (mysql_stmt_execute(st.stmt) != 0) throw Error(mysql_stmt_error(st.stmt));
  // Rows found, not rows changed: an update that writes the same value matched.
  int64_t matched = RowsMatched(mysql_info(m));
  return matched >= 0 ? matched : static_cast<int64_t>(mysql_stmt_affected_rows(st.stmt));
}

int64_t Exec(Shared& s, const Context& ctx, const std::string& sql, const std::vector<Json>& args,
             std::string* info) {
  return OnPooled(s, ctx, [&](MySession& session) { return ExecOn(session, sql, args, info); });
}

// The database the session's statements run in, as the server last told the
// client (after a USE, also one inside the user's own text); "" for none, or
// when the server does not report such changes.
std::string SessionDatabase(MYSQL* m) {
  unsigned long capabilities = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0 ||
      (capabilities & CLIENT_SESSION_TRACKING) == 0) {
    return "";
  }
  const char* schema = nullptr;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SCHEMA, &schema) != 0 || !schema) return "";
  return schema;
}

void UseDatabase(MySession& session, const std::string& database) {
  if (SessionDatabase(session.m) == database) return;
  std::string use = Sql().UseDatabaseSQL(database);
  if (mysql_real_query(session.m, use.data(), use.size()) != 0) throw Error(mysql_error(session.m));
}

// ---- binding arguments on the client

std::string Interpolate(const std::string& sql, const std::vector<Json>& args,
                        const std::function<std::string(const std::string&)>& escape) {
  auto quoted = [&](const std::string& text) { return "'" + escape(text) + "'"; };
  std::string out;
  size_t next = 0;
  sqlscript::Lexer lexer(sql, Sql().LexRules());
  sqlscript::Token t;
  while (lexer.Next(t)) {
    if (!sqlscript::IsPunct(t, '?')) {
      out += t.text;
      continue;
    }
    if (next >= args.size()) throw Error("too few arguments for the statement");
    const Json& v = args[next++];
    if (v.is_null()) {
      out += "NULL";
    } else if (v.is_boolean()) {
      out += v.get<bool>() ? "1" : "0";
    } else if (v.is_number()) {
      out += v.dump();
    } else if (v.is_string()) {
      out += quoted(v.get<std::string>());
    } else {
      out += quoted(v.dump());  // objects and arrays as JSON text
    }
  }
  if (next != args.size()) throw Error("too many arguments for the statement");
  return out;
}

// ---- the certificate of a server reached through a tunnel

namespace {

bool ReadFull(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string ProbeCertificate(const std::string& addr, int port, const std::string& expected_host,
                             const std::string& ca_file, const std::string& client_cert,
                             const std::string& client_key) {
  DialedSocket sock(addr, port);

  // The server's greeting: a packet header, then protocol 10 and the capabilities.
  unsigned char head[4];
  if (!ReadFull(sock.fd(), head, 4)) throw Error("the server closed the connection");
  size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
  std::string body(len, '\0');
  if (!ReadFull(sock.fd(), reinterpret_cast<unsigned char*>(body.data()), len))
    throw Error("the server closed the connection");
  if (len < 1 || static_cast<unsigned char>(body[0]) != 10) {
    // An error packet (0xff) carries the server's message after code and state.
    if (len > 9 && static_cast<unsigned char>(body[0]) == 0xff) throw Error(body.substr(9));
    throw Error("unexpected server greeting");
  }
  size_t p = body.find('\0', 1);
  if (p == std::string::npos || p + 1 + 4 + 8 + 1 + 2 > len)
    throw Error("unexpected server greeting");
  p += 1 + 4 + 8 + 1;
  unsigned caps =
      static_cast<unsigned char>(body[p]) | (static_cast<unsigned char>(body[p + 1]) << 8);
  constexpr unsigned kClientSSL = 0x0800;
  if (!(caps & kClientSSL)) throw Error("the server does not offer TLS");

  // The SSL request: capabilities, max packet, character set, 23 zero bytes.
  unsigned char req[4 + 32] = {32, 0, 0, 1};
  uint32_t mine = 0x0001 | 0x0004 | 0x0200 | kClientSSL | 0x8000;
  for (int i = 0; i < 4; ++i) req[4 + i] = static_cast<unsigned char>(mine >> (8 * i));
  req[8 + 3] = 1;  // 16 MiB
  req[12] = 45;    // utf8mb4
  if (::send(sock.fd(), req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req))
    throw Error("cannot send the TLS request");

  return VerifyServerCertificate(sock.fd(), expected_host, ca_file, client_cert, client_key);
}

}  // namespace ostrel::driver::mysql
