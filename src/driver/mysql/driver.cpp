// The MySQL driver: connecting, and the statements of the query tab and of
// every other caller, each on a pooled session.
#include "driver/mysql/driver.h"

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/text.h"
#include "driver/mysql/internal.h"
#include "driver/row_gate.h"
#include "driver/types.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::mysql {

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
    const bool returned_rows = res != nullptr;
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
    }
    const int64_t rows = returned_rows ? 0 : static_cast<int64_t>(mysql_affected_rows(m));
    out.rows_affected += rows;
    if (out.done < statements.size()) {
      ++out.done;
      out.rows_each.push_back(rows);
    }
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
  SessionPool::Lease& lease() { return lease_; }

 private:
  std::shared_ptr<Shared> shared_;
  SessionPool::Lease lease_;
};

}  // namespace

SessionPool::Lease& PinnedLease(driver::Session& session) {
  auto* pinned = dynamic_cast<PinnedSession*>(&session);
  if (!pinned) throw ErrNotSupported();
  return pinned->lease();
}

// ---- the driver

bool IsMariaDBVersion(const std::string& version) {
  return Lower(version).find("mariadb") != std::string::npos;
}

Driver::Driver() : SqlDriver(Sql()) {}

Driver::~Driver() {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(shared_);
  }
  if (s) s->Close();
}

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

std::shared_ptr<Shared> Driver::Get() {
  std::lock_guard lock(mu_);
  if (!shared_) throw ErrNotConnected();
  return shared_;
}

DriverType Driver::Type() {
  std::lock_guard lock(mu_);
  return type_;
}

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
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

void Driver::Disconnect() {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(mu_);
    if (!shared_) throw ErrNotConnected();
    s = std::move(shared_);
  }
  s->Close();
}

void Driver::Ping(const Context& ctx) {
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

ResultSummary Driver::Stream(const Context& ctx, const std::string& statement,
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

GroupResult Driver::RunGroup(const Context& ctx, std::span<const std::string> statements,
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

std::unique_ptr<Session> Driver::Pin(const Context& ctx, const std::string&) {
  auto s = Get();
  auto lease = Take(*s, ctx);
  return std::make_unique<PinnedSession>(s, std::move(lease));
}

std::string Driver::CreateTableSQL(const std::string& database, const TableDefinition& def) {
  return mysql::CreateTableSQL(database, def);
}

int64_t Driver::RunBound(const Context& ctx, const std::string&, const BoundStatement& statement) {
  auto s = Get();
  return OnPooled(*s, ctx, [&](MySession& session) { return ExecBoundOn(session, statement); });
}

}  // namespace ostrel::driver::mysql
