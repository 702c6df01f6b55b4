// Connecting, sessions, the pool and the running of statements.
#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "driver/connect_failure.h"
#include "driver/mysql/internal.h"
#include "driver/mysql/mysql_driver.h"
#include "driver/mysql/sql_text.h"
#include "driver/mysql/tls_probe.h"
#include "driver/row_gate.h"
#include "driver/socket_wait.h"
#include "driver/types.h"
#include "sqlscript/rows.h"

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

bool ConnectionLost(unsigned int err) {
  return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_COMMANDS_OUT_OF_SYNC ||
         err == CR_CONNECTION_ERROR || err == CR_SERVER_LOST_EXTENDED ||
         err == ER_CONNECTION_KILLED;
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

// Reads and drops every further result of a multi-statement text; returns
// the error of a later statement, if any.
std::string DrainResults(MYSQL* m, int64_t* last_affected = nullptr) {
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

}  // namespace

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

Json MySQLDriver::EditValue(const std::string& type, const Json& value) const {
  return mysql::EditValue(type, value);
}

int64_t MySQLDriver::RunBound(const Context& ctx, const std::string&,
                              const BoundStatement& statement) {
  auto s = Get();
  return OnPooled(*s, ctx, [&](MySession& session) { return ExecBoundOn(session, statement); });
}

int64_t Exec(Shared& s, const Context& ctx, const std::string& sql, const std::vector<Json>& args,
             std::string* info) {
  return OnPooled(s, ctx, [&](MySession& session) { return ExecOn(session, sql, args, info); });
}

// ---- result values

namespace {

// What MariaDB's extended metadata says of a column: its type's own name
// ("point", "uuid", "inet6") or its format ("json"); "" when it says nothing.
std::string FieldAttribute(const MYSQL_FIELD& f, enum mariadb_field_attr_t which) {
  MARIADB_CONST_STRING attr{nullptr, 0};
  if (mariadb_field_attr(&attr, &f, which) != 0 || !attr.str) return "";
  std::string out(attr.str, attr.length);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// TINY, "", MEDIUM or LONG, by the most characters the column holds: the
// client reports every TEXT and BLOB as one type with its length in bytes.
std::string BlobSize(const MYSQL_FIELD& f) {
  unsigned int per_char = 1;
  if (f.charsetnr != 63) {
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr))
      per_char = std::max(1u, cs->char_maxlen);
  }
  unsigned long chars = f.length / per_char;
  if (chars <= 255) return "TINY";
  if (chars <= 65535) return "";
  if (chars <= 16777215) return "MEDIUM";
  return "LONG";
}

}  // namespace

std::string FieldTypeName(const MYSQL_FIELD& f) {
  bool binary = f.charsetnr == 63;
  bool unsig = (f.flags & UNSIGNED_FLAG) != 0;
  // MariaDB names the types it builds on others: the geometries, UUID, INET4/6.
  if (std::string own = FieldAttribute(f, MARIADB_FIELD_ATTR_DATA_TYPE_NAME); !own.empty())
    return own;
  // MariaDB's JSON is a LONGTEXT in JSON format.
  if (FieldAttribute(f, MARIADB_FIELD_ATTR_FORMAT_NAME) == "JSON") return "JSON";
  auto integer = [&](const char* name) { return std::string(unsig ? "UNSIGNED " : "") + name; };
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      return integer("TINYINT");
    case MYSQL_TYPE_SHORT:
      return integer("SMALLINT");
    case MYSQL_TYPE_INT24:
      return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG:
      return integer("INT");
    case MYSQL_TYPE_LONGLONG:
      return integer("BIGINT");
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return BlobSize(f) + (binary ? "BLOB" : "TEXT");
    default:
      return "";
  }
}

Cell ReadCell(const MYSQL_FIELD& f, const char* data, unsigned long len, std::string& scratch) {
  if (!data) return Cell();
  // Numbers are read from a copy ended by a NUL, as the C library wants it:
  // on the stack for the short texts numbers are.
  char small[64];
  auto terminated = [&]() -> const char* {
    if (len < sizeof small) {
      std::memcpy(small, data, len);
      small[len] = '\0';
      return small;
    }
    scratch.assign(data, len);
    return scratch.c_str();
  };
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_YEAR:
      return Cell::Int(static_cast<int64_t>(std::strtoll(terminated(), nullptr, 10)));
    case MYSQL_TYPE_LONGLONG:
      if (f.flags & UNSIGNED_FLAG)
        return Cell::UInt(static_cast<uint64_t>(std::strtoull(terminated(), nullptr, 10)));
      return Cell::Int(static_cast<int64_t>(std::strtoll(terminated(), nullptr, 10)));
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return DecimalCell(std::string_view(data, len));
    case MYSQL_TYPE_BIT: {
      // BIT(n) as its unsigned number (b'101' is 5): the server sends up to
      // eight bytes, the most significant first.
      uint64_t bits = 0;
      for (unsigned long i = 0; i < len; ++i)
        bits = bits << 8 | static_cast<unsigned char>(data[i]);
      return Cell::UInt(bits);
    }
    case MYSQL_TYPE_GEOMETRY:
      return Cell::Bytes(std::string_view(data, len));
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // The binary character set marks BINARY, VARBINARY and the BLOBs.
      if (f.charsetnr == 63) return Cell::Bytes(std::string_view(data, len));
      return Cell::Text(std::string_view(data, len));
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      Rfc3339FromServer(std::string_view(data, len), scratch);
      return Cell::Text(scratch);
    default:
      return Cell::Text(std::string_view(data, len));
  }
}

// ---- statements for the query tab and every other caller

namespace {

// Runs one statement text on a session the caller holds, its rows through
// gate (the call's options); sets broken when the session must not be reused.
ResultSummary RunOn(Shared& shared, MySession& session, const Context& ctx,
                    const std::string& statement, ResultSink& sink, RowGate& gate, bool& broken) {
  ResultSummary r;
  MYSQL* m = session.m;
  auto fail = [&](const std::string& text) {
    ResultSummary e;
    e.error = text;
    if (ConnectionLost(mysql_errno(m))) broken = true;
    return gate.Finish(std::move(e));
  };
  if (ctx.Done()) return fail(ctx.Err());

  KillHook hook(shared.killer, session.id, ctx);
  // A kill queued for this call must land before the session serves anyone else.
  auto settle = [&] {
    if (!hook.Settle()) broken = true;
  };

  if (mysql_real_query(m, statement.data(), statement.size()) != 0) {
    auto e = fail(mysql_error(m));
    settle();
    return e;
  }
  if (sqlscript::ReadRowStatement(statement, Sql().LexRules(), sqlscript::Reading::kFirstWord)
          .returns_rows) {
    MYSQL_RES* res = mysql_use_result(m);
    if (!res) {
      if (mysql_field_count(m) != 0) {
        auto e = fail(mysql_error(m));
        settle();
        return e;
      }
      sink.Columns({});
    } else {
      unsigned int n = mysql_num_fields(res);
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      std::vector<Column> cols;
      for (unsigned int i = 0; i < n; ++i)
        cols.push_back(
            {std::string(fields[i].name, fields[i].name_length), FieldTypeName(fields[i])});
      sink.Columns(cols);
      // use-result: each row is read from the connection when fetched and
      // handed to the sink before the next.
      std::vector<Cell> cells(n);
      std::vector<std::string> scratch(n);
      // Once the row limit is reached, no further row is fetched
      // (mysql_free_result drains the rest).
      while (MYSQL_ROW row = gate.Stopped() ? nullptr : mysql_fetch_row(res)) {
        if (!gate.Take()) continue;  // counted, not read
        unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned int i = 0; i < n; ++i)
          cells[i] = ReadCell(fields[i], row[i], lengths[i], scratch[i]);
        sink.Row(cells);
      }
      bool failed = mysql_errno(m) != 0;
      std::string err = failed ? mysql_error(m) : "";
      mysql_free_result(res);
      if (failed) {
        DrainResults(m);
        auto e = fail(err);
        settle();
        return e;
      }
    }
    // Only the first result set is shown; the later statements still run,
    // and the first of them that fails fails the text.
    std::string later = DrainResults(m);
    if (!later.empty()) {
      auto e = fail(later);
      settle();
      return e;
    }
    r.is_select = true;
  } else {
    int64_t affected = 0;
    for (;;) {
      MYSQL_RES* res = mysql_use_result(m);
      if (res) {
        while (mysql_fetch_row(res)) {
        }
        mysql_free_result(res);
        affected = 0;
      } else if (mysql_field_count(m) != 0) {
        auto e = fail(mysql_error(m));
        settle();
        return e;
      } else {
        affected = static_cast<int64_t>(mysql_affected_rows(m));
      }
      if (!mysql_more_results(m)) break;
      int st = mysql_next_result(m);
      if (st > 0) {
        auto e = fail(mysql_error(m));
        settle();
        return e;
      }
      if (st < 0) break;
    }
    r.rows_affected = affected;
  }
  settle();
  return gate.Finish(std::move(r));
}

}  // namespace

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

namespace {

ResultSummary RunWithDatabase(Shared& shared, MySession& session, const Context& ctx,
                              const std::string& statement, const ExecOptions& options,
                              ResultSink& sink, RowGate& gate, bool& broken) {
  // A session already in the database (the caller selected it on this very
  // session, or an earlier call did) is not asked again.
  if (!options.database.empty()) {
    try {
      UseDatabase(session, options.database);
    } catch (const std::exception& err) {
      ResultSummary e;
      e.error = err.what();
      if (ConnectionLost(mysql_errno(session.m))) broken = true;
      return gate.Finish(std::move(e));
    }
  }
  return RunOn(shared, session, ctx, statement, sink, gate, broken);
}

// Runs statements as one multi-statement text on a session the caller holds:
// the server runs them in order and stops at the first that fails, whose
// place is the number of results read before its error. Sets broken when
// the session must not be reused.
GroupResult GroupOn(Shared& shared, MySession& session, const Context& ctx,
                    std::span<const std::string> statements, const ExecOptions& options,
                    bool& broken) {
  GroupResult out;
  MYSQL* m = session.m;
  auto fail = [&](const std::string& text) {
    out.error = ctx.Done() ? ctx.Err() : text;
    if (ConnectionLost(mysql_errno(m))) broken = true;
    return out;
  };
  if (ctx.Done()) return fail(ctx.Err());
  if (statements.empty()) return out;
  if (!options.database.empty()) {
    try {
      UseDatabase(session, options.database);
    } catch (const std::exception& err) {
      return fail(err.what());
    }
  }
  // One statement per line group: the line break ends a comment at a
  // statement's end before the ";" that separates it from the next. A final
  // ";" of a statement would make an empty statement, which the server
  // refuses.
  std::string text;
  size_t size = 0;
  for (const std::string& s : statements) size += s.size() + 2;
  text.reserve(size);
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string& s = statements[i];
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ';' || std::isspace(static_cast<unsigned char>(s[end - 1]))))
      --end;
    if (i > 0) text += "\n;";
    text.append(s, 0, end);
  }

  KillHook hook(shared.killer, session.id, ctx);
  auto settle = [&] {
    if (!hook.Settle()) broken = true;
  };
  if (mysql_real_query(m, text.data(), text.size()) != 0) {
    fail(mysql_error(m));
    settle();
    return out;
  }
  for (;;) {
    MYSQL_RES* res = mysql_use_result(m);
    if (res) {
      while (mysql_fetch_row(res)) {
      }
      bool failed = mysql_errno(m) != 0;
      std::string err = failed ? mysql_error(m) : "";
      mysql_free_result(res);
      if (failed) {
        DrainResults(m);
        fail(err);
        settle();
        return out;
      }
    } else if (mysql_field_count(m) != 0) {
      fail(mysql_error(m));
      settle();
      return out;
    } else {
      out.rows_affected += static_cast<int64_t>(mysql_affected_rows(m));
    }
    if (out.done < statements.size()) ++out.done;
    if (!mysql_more_results(m)) break;
    int st = mysql_next_result(m);
    if (st > 0) {
      fail(mysql_error(m));
      settle();
      return out;
    }
    if (st < 0) break;
  }
  settle();
  return out;
}

class PinnedSession : public Session {
 public:
  PinnedSession(std::shared_ptr<Shared> shared, SessionPool::Lease lease)
      : shared_(std::move(shared)), lease_(std::move(lease)) {}
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    RowGate gate(options);
    bool broken = false;
    auto r = RunWithDatabase(*shared_, *lease_, ctx, statement, options, sink, gate, broken);
    if (broken) lease_.MarkBroken();
    return r;
  }
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override {
    bool broken = false;
    auto r = GroupOn(*shared_, *lease_, ctx, statements, options, broken);
    if (broken) lease_.MarkBroken();
    return r;
  }
  void Discard() override { lease_.MarkBroken(); }

 private:
  std::shared_ptr<Shared> shared_;
  SessionPool::Lease lease_;
};

}  // namespace

// ---- the driver

MySQLDriver::MySQLDriver() : SqlDriver(Sql()) {}

MySQLDriver::~MySQLDriver() {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(shared_);
  }
  if (s) s->Close();
}

std::shared_ptr<Driver> New() { return std::make_shared<MySQLDriver>(); }

std::shared_ptr<Shared> MySQLDriver::Get() {
  std::lock_guard lock(mu_);
  if (!shared_) throw ErrNotConnected();
  return shared_;
}

DriverType MySQLDriver::Type() {
  std::lock_guard lock(mu_);
  return type_;
}

std::vector<Feature> MySQLDriver::Features() { return FeaturesOf(kMySQL); }

void MySQLDriver::Connect(const Context& ctx, const ConnectionConfig& config) {
  {
    std::lock_guard lock(mu_);
    if (shared_) throw ErrAlreadyConnected();
  }
  auto shared = std::make_shared<Shared>();
  ConnectSettings cs;
  cs.host = config.host;
  cs.port = config.port == 0 ? DefaultPort(kMySQL) : config.port;
  cs.user = config.username;
  cs.password = config.password;
  cs.database = FirstDatabase(config.database);
  cs.use_ssl = config.use_ssl;
  cs.ca_cert = config.ca_cert;
  cs.client_cert = config.client_cert;
  cs.client_key = config.client_key;
  if (!config.tls_server_name.empty() && config.tls_server_name != config.host && cs.use_ssl) {
    // Through a tunnel: the certificate is checked for the name the user
    // saved; the sessions then accept only that very certificate on the
    // tunnel's address.
    try {
      cs.fingerprint = ProbeCertificate(cs.host, cs.port, config.tls_server_name, cs.ca_cert,
                                        cs.client_cert, cs.client_key);
    } catch (const std::exception& e) {
      throw Wrap("failed to ping", e);
    }
    cs.verify_host = false;
  }
  shared->settings = cs;
  PoolOptions options;
  options.max_open = 10;
  options.max_idle = 5;
  options.max_lifetime = std::chrono::seconds(300);
  shared->pool = std::make_unique<SessionPool>(
      options, [cs](const Context& ctx) { return OpenSession(cs, ctx); },
      [](MySession& s) {
        if (s.unfit) return false;
        unsigned int status = 0;
        if (mariadb_get_infov(s.m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
        return (status & SERVER_STATUS_IN_TRANS) == 0;
      });
  shared->killer = std::make_shared<Killer>(cs);
  try {
    auto lease = Take(*shared, ctx);
    StatementGuard guard(*lease);
    if (mysql_ping(lease->m) != 0) throw Error(mysql_error(lease->m));
  } catch (const std::exception& e) {
    shared->Close();
    if (ctx.Done()) throw Error(ctx.Err());
    throw Wrap("failed to ping", e);
  }
  std::string type = kMySQL;
  try {
    auto rows = Query(*shared, ctx, "SELECT VERSION()");
    if (!rows.empty() && rows[0][0] && IsMariaDBVersion(*rows[0][0])) type = kMariaDB;
  } catch (const std::exception&) {
  }
  std::lock_guard lock(mu_);
  if (shared_) {
    shared->Close();
    throw ErrAlreadyConnected();
  }
  if (type == kMariaDB) type_ = kMariaDB;
  shared->type = type_;
  shared_ = std::move(shared);
}

void MySQLDriver::Disconnect() {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(mu_);
    if (!shared_) throw ErrNotConnected();
    s = std::move(shared_);
  }
  s->Close();
}

void MySQLDriver::Ping(const Context& ctx) {
  auto s = Get();
  auto lease = Take(*s, ctx);
  int failed;
  {
    StatementGuard guard(*lease);
    failed = mysql_ping(lease->m);
  }
  if (failed != 0) {
    lease.MarkBroken();
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(mysql_error(lease->m));
  }
}

ResultSummary MySQLDriver::Stream(const Context& ctx, const std::string& statement,
                                  const ExecOptions& options, ResultSink& sink) {
  auto s = Get();
  RowGate gate(options);
  SessionPool::Lease lease;
  try {
    lease = Take(*s, ctx);
  } catch (const std::exception& e) {
    ResultSummary r;
    r.error = e.what();
    return gate.Finish(std::move(r));
  }
  bool broken = false;
  auto r = RunWithDatabase(*s, *lease, ctx, statement, options, sink, gate, broken);
  if (broken) lease.MarkBroken();
  return r;
}

GroupResult MySQLDriver::RunGroup(const Context& ctx, std::span<const std::string> statements,
                                  const ExecOptions& options) {
  auto s = Get();
  SessionPool::Lease lease;
  try {
    lease = Take(*s, ctx);
  } catch (const std::exception& e) {
    return GroupResult{.error = e.what()};
  }
  bool broken = false;
  auto r = GroupOn(*s, *lease, ctx, statements, options, broken);
  if (broken) lease.MarkBroken();
  return r;
}

std::unique_ptr<Session> MySQLDriver::Pin(const Context& ctx, const std::string&) {
  auto s = Get();
  auto lease = Take(*s, ctx);
  return std::make_unique<PinnedSession>(s, std::move(lease));
}

std::string MySQLDriver::CreateTableSQL(const std::string& database, const TableDefinition& def) {
  return mysql::CreateTableSQL(database, def);
}

}  // namespace ostrel::driver::mysql
