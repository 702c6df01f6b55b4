#include "driver/postgres/session.h"

#include <mutex>
#include <thread>

#include "base/error.h"

namespace ostrel::driver::postgres {

Session::Session(const ConnSettings& s) {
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
      kTimeout = "10", kEncoding = "UTF8", kApp = "Ostrel Studio",
      kOptions = "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c extra_float_digits=1";
  add("gssencmode", kGss);
  add("connect_timeout", kTimeout);
  add("client_encoding", kEncoding);
  add("application_name", kApp);
  add("options", kOptions);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn_) throw Error("out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message = ConnError(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(message);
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
      options, [settings](const Context&) { return std::make_unique<Session>(settings); },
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

// Reads every result of the statement sent last; the first failure is thrown
// after the connection has been drained.
Rows Collect(Lease& lease) {
  PGconn* conn = lease->conn();
  Rows out;
  std::string error;
  bool got_columns = false;
  while (PGresult* raw = PQgetResult(conn)) {
    ResultPtr result(raw);
    auto status = PQresultStatus(raw);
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
  if (lease->Broken()) lease.MarkBroken();
  if (!error.empty()) throw Error(error);
  return out;
}

}  // namespace

Rows Query(Lease& lease, const std::string& sql, const std::vector<Text>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(lease->conn(), sql.c_str(), int(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0)) {
    lease.MarkBroken();
    throw Error(ConnError(lease->conn()));
  }
  return Collect(lease);
}

void Exec(Lease& lease, const std::string& sql) {
  if (!PQsendQuery(lease->conn(), sql.c_str())) {
    lease.MarkBroken();
    throw Error(ConnError(lease->conn()));
  }
  Collect(lease);
}

struct CancelHook::State {
  std::mutex mu;
  PGcancel* cancel = nullptr;  // guarded by mu
  bool active = true;          // guarded by mu

  void Send() {
    std::lock_guard lock(mu);
    if (!active || !cancel) return;
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
  }
};

CancelHook::CancelHook(PGconn* conn, const Context& ctx) : state_(std::make_shared<State>()) {
  state_->cancel = PQgetCancel(conn);
  registration_ =
      ctx.OnCancel([state = state_] { std::thread([state] { state->Send(); }).detach(); });
}

CancelHook::~CancelHook() {
  registration_.Reset();
  std::lock_guard lock(state_->mu);
  state_->active = false;
  if (state_->cancel) PQfreeCancel(state_->cancel);
  state_->cancel = nullptr;
}

void CancelHook::CancelNow() { state_->Send(); }

const Dialect& Sql() { return *DialectFor(kPostgreSQL); }

std::pair<std::string, std::string> CatalogTable(const std::string& table,
                                                 const std::string& default_schema) {
  TableName t = Sql().SplitTable("", table);
  return {t.schema.empty() ? default_schema : t.schema, t.name};
}

}  // namespace ostrel::driver::postgres
