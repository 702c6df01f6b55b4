// Connecting, the per-database pools, Ping and Stream.
#include "driver/postgres/driver.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "base/hex.h"
#include "driver/postgres/internal.h"
#include "driver/postgres/values.h"
#include "driver/row_gate.h"
#include "driver/types.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::postgres {
namespace {

constexpr size_t kMainPoolSize = 10;
constexpr size_t kDatabasePoolSize = 5;

// The system's CA bundle, for verify-full when no CA file is configured.
std::string SystemCaBundle() {
  // The variable OpenSSL names for its default CA file wins when it is set and non-empty; an empty
  // value falls through to OpenSSL's own default file.
  if (const char* env = std::getenv(X509_get_default_cert_file_env())) {
    if (*env) return env;
  }
  std::string path = X509_get_default_cert_file();
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable or absent default counts as not
  // existing and the fixed path below is used, without any check that it exists.
  if (std::filesystem::exists(path, ec)) return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// The name of each column's type: from the fixed table, else the server's
// own (pg_type) as this driver has seen it for the database. Unseen types
// are looked up on another session of the pool, since this one is busy
// with the rows; when none comes within two seconds, the fixed table's
// "unknown(<oid>)" stands.
std::vector<std::string> TypeNames(Pools& pools, const std::string& database,
                                   const std::shared_ptr<SessionPool>& pool, const Context& ctx,
                                   const std::vector<Oid>& types) {
  // names stays index-aligned with types; missing collects each unresolved oid once.
  std::vector<std::string> names;
  std::vector<Oid> missing;
  {
    std::lock_guard lock(pools.names_mu);
    // operator[] creates an empty cache the first time a database is seen, so later lookups always
    // find a map.
    auto& known = pools.type_names[database];
    for (Oid oid : types) {
      std::string name = TypeOidName(oid);
      // Only oids outside the fixed table come back as "unknown(<oid>)"; only those consult the
      // per-database cache.
      if (name.rfind("unknown(", 0) == 0) {
        auto it = known.find(oid);
        if (it != known.end()) {
          name = it->second;
        } else if (std::find(missing.begin(), missing.end(), oid) == missing.end()) {
          missing.push_back(oid);
        }
      }
      names.push_back(name);
    }
  }
  if (missing.empty()) return names;
  std::map<Oid, std::string> found;
  try {
    // The two-second limit covers only the wait for a second session; cancel() drops that deadline
    // once one is held, and the lookup itself then runs under the caller's ctx.
    auto [wait, cancel] = ctx.WithTimeout(std::chrono::seconds(2));
    auto other = Borrow(pool, wait);
    cancel();
    other->Use(ctx);
    std::string list;
    // Builds an array literal passed as one text parameter cast to oid[]; missing {16400, 16401}
    // gives "{16400,16401}".
    for (Oid oid : missing) list += (list.empty() ? "" : ",") + std::to_string(oid);
    auto rows = Query(other, "SELECT oid, typname FROM pg_type WHERE oid = ANY($1::oid[])",
                      {"{" + list + "}"});
    for (auto& r : rows.rows) {
      // Rows with a null oid or name are skipped.
      if (r[0] && r[1]) found[Oid(std::stoul(*r[0]))] = *r[1];
    }
  } catch (const std::exception&) {
    // On any failure, whether timeout, borrow or query error, the "unknown(<oid>)" names stand and
    // nothing is cached, so a later result asks again.
    return names;
  }
  // names_mu is not held during the query, so other callers are not blocked on it; it is taken
  // again only to merge. Oids that pg_type did not return are not cached and stay unknown.
  std::lock_guard lock(pools.names_mu);
  auto& known = pools.type_names[database];
  known.insert(found.begin(), found.end());
  // Every position with a found oid is patched, repeats included.
  for (size_t i = 0; i < types.size(); ++i) {
    auto it = found.find(types[i]);
    if (it != found.end()) names[i] = it->second;
  }
  return names;
}

}  // namespace

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

// Pools is shared so that pinned sessions can keep using it after they are handed out.
Driver::Driver() : SqlDriver(Sql()), pools_(std::make_shared<Pools>()) {}

// Closes every pool under the exclusive lock; unlike Disconnect it does not throw when never
// connected.
Driver::~Driver() {
  std::unique_lock lock(pools_->mu);
  if (pools_->main) pools_->main->Close();
  for (auto& [name, pool] : pools_->by_database) pool->Close();
}

DriverType Driver::Type() { return kPostgreSQL; }

ConnSettings Pools::Settings(const std::string& db) const {
  ConnSettings s;
  s.host = config.host;
  if (!config.tls_server_name.empty()) {
    // Through a tunnel: connect to its address, verify the saved host's name.
    s.host = config.tls_server_name;
    s.hostaddr = config.host;
  }
  // Connect has already rejected ports outside 0..65535, so only 0 reaches DefaultPort here.
  s.port = std::to_string(config.port > 0 ? config.port : DefaultPort(kPostgreSQL));
  s.user = config.username;
  s.password = config.password;
  s.dbname = db;
  s.tls = config.use_ssl;
  if (s.tls) {
    // An empty ca_cert falls back to the system bundle, so TLS never runs without a root
    // certificate file.
    s.root_cert = config.ca_cert.empty() ? SystemCaBundle() : config.ca_cert;
    s.client_cert = config.client_cert;
    s.client_key = config.client_key;
  }
  return s;
}

std::shared_ptr<SessionPool> Pools::Main() const {
  std::shared_lock lock(mu);
  // Throws instead of returning null, so callers use the result directly.
  if (!main) throw ErrNotConnected();
  return main;
}

std::shared_ptr<SessionPool> Pools::For(const std::string& db) {
  // The connection string would cut the name at a NUL and reach another
  // database.
  CheckName(db);
  ConnSettings settings;
  {
    std::shared_lock lock(mu);
    if (!main) throw ErrNotConnected();
    // "" or the main database's own name reuses the main pool, so that database never gets a
    // second pool in by_database.
    if (db.empty() || db == database) return main;
    auto it = by_database.find(db);
    if (it != by_database.end()) return it->second;
    settings = Settings(db);
  }
  // The pool connects on first use: a database that does not exist or
  // refuses the login shows as the error of the first statement run on it.
  auto pool = NewPool(settings, kDatabasePoolSize);
  std::unique_lock lock(mu);
  // Disconnect may have run while the pool was made; the new pool is closed rather than left
  // behind.
  if (!main) {
    pool->Close();
    throw ErrNotConnected();
  }
  auto [it, inserted] = by_database.emplace(db, pool);
  // Another caller may have inserted the same database first; the loser's pool is closed and the
  // winner's returned, so each database keeps one pool.
  if (!inserted) pool->Close();
  return it->second;
}

// Also drops that database's cached type names, since oids are only meaningful within one
// database.
void Pools::CloseFor(const std::string& db) {
  std::shared_ptr<SessionPool> pool;
  {
    std::unique_lock lock(mu);
    auto it = by_database.find(db);
    if (it == by_database.end()) return;
    pool = it->second;
    by_database.erase(it);
  }
  {
    // names_mu is taken only after mu is released, here and in Disconnect, so the two locks are
    // never held together in this file.
    std::lock_guard names_lock(names_mu);
    type_names.erase(db);
  }
  pool->Close();
}

size_t Driver::DatabasePoolCount() const {
  std::shared_lock lock(pools_->mu);
  return pools_->by_database.size();
}

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  {
    std::shared_lock lock(pools_->mu);
    // An early check avoids dialling when already connected; it is repeated under the exclusive
    // lock below because two Connect calls can race.
    if (pools_->main) throw ErrAlreadyConnected();
  }
  if (config.port < 0 || config.port > 65535) {
    throw Error("failed to parse config: invalid port " + std::to_string(config.port));
  }
  // A local Pools is used only to build settings; pools_ changes only after the ping succeeds, so
  // a failed Connect leaves the driver unconnected.
  Pools draft;
  draft.config = config;
  draft.database = FirstDatabase(config.database);
  auto pool = NewPool(draft.Settings(draft.database), kMainPoolSize);
  // The first session connects under ctx (and within its own time-out) and pings.
  try {
    auto lease = Borrow(pool, ctx);
    // An empty statement is a round trip that proves the login and database.
    Exec(lease, "");
  } catch (const std::exception& e) {
    pool->Close();
    // When ctx ended, its own error is reported instead of the wrapped ping failure.
    if (ctx.Done()) throw Error(ctx.Err());
    throw Wrap("failed to ping", e);
  }
  std::unique_lock lock(pools_->mu);
  if (pools_->main) {
    pool->Close();
    throw ErrAlreadyConnected();
  }
  pools_->main = pool;
  pools_->config = config;
  pools_->database = draft.database;
}

void Driver::Disconnect() {
  std::shared_ptr<SessionPool> main;
  std::map<std::string, std::shared_ptr<SessionPool>> others;
  {
    std::unique_lock lock(pools_->mu);
    if (!pools_->main) throw ErrNotConnected();
    // The pools are swapped out under the lock and closed outside it, so closing does not block
    // other callers on mu.
    main.swap(pools_->main);
    others.swap(pools_->by_database);
  }
  {
    std::lock_guard names_lock(pools_->names_mu);
    pools_->type_names.clear();
  }
  main->Close();
  for (auto& [name, pool] : others) pool->Close();
}

void Driver::Ping(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  Exec(lease, "");
}

// One statement on a borrowed session of pool (that of options.database).
ResultSummary RunOn(Pools& pools, const std::shared_ptr<SessionPool>& pool, Lease& lease,
                    const Context& ctx, const std::string& statement, const ExecOptions& options,
                    ResultSink& sink);

ResultSummary Driver::Stream(const Context& ctx, const std::string& statement,
                             const ExecOptions& options, ResultSink& sink) {
  auto pool = pools_->Main();
  if (!options.database.empty()) {
    try {
      pool = pools_->For(options.database);
    } catch (const Error& e) {
      // Only a lost connection is thrown; any other failure opening that database's pool, such as
      // a bad name, becomes the result's error.
      if (e.Is(ErrorKind::kNotConnected)) throw;
      ResultSummary result;
      result.error = e.what();
      return result;
    }
  }
  Lease lease;
  try {
    lease = Borrow(pool, ctx);
  } catch (const std::exception& e) {
    // A borrow failure goes through a RowGate so it is finished the same way as a failure inside
    // RunOn.
    RowGate gate(options);
    ResultSummary failed;
    failed.error = e.what();
    return gate.Finish(std::move(failed));
  }
  return RunOn(*pools_, pool, lease, ctx, statement, options, sink);
}

GroupResult Driver::RunGroup(const Context& ctx, std::span<const std::string> statements,
                             const ExecOptions& options) {
  auto pool = pools_->Main();
  Lease lease;
  try {
    if (!options.database.empty()) pool = pools_->For(options.database);
    lease = Borrow(pool, ctx);
  } catch (const Error& e) {
    // As in Stream, errors from For or Borrow become the group's error; only kNotConnected
    // propagates.
    if (e.Is(ErrorKind::kNotConnected)) throw;
    return GroupResult{.error = e.what()};
  } catch (const std::exception& e) {
    return GroupResult{.error = e.what()};
  }
  return RunGroupOn(lease, statements);
}

// A session of one database's pool held by one caller; its statements run
// in that database whatever their options name.
class PinnedSession : public driver::Session {
 public:
  PinnedSession(std::shared_ptr<Pools> pools, std::shared_ptr<SessionPool> pool,
                std::string database, Lease lease)
      : pools_(std::move(pools)),
        pool_(std::move(pool)),
        database_(std::move(database)),
        lease_(std::move(lease)) {}
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    // The held session is handed this call's ctx before each run, since the lease outlives the ctx
    // it was borrowed under.
    lease_->Use(ctx);
    ExecOptions on = options;
    // The pinned database overrides the options so that RunOn caches type names under the database
    // the session is really on.
    on.database = database_;
    return RunOn(*pools_, pool_, lease_, ctx, statement, on, sink);
  }
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions&) override {
    lease_->Use(ctx);
    return RunGroupOn(lease_, statements);
  }
  void Discard() override { lease_.MarkBroken(); }
  Lease& lease() { return lease_; }

 private:
  std::shared_ptr<Pools> pools_;
  std::shared_ptr<SessionPool> pool_;
  std::string database_;
  Lease lease_;
};

// Only sessions made by Pin carry a lease; any other Session throws ErrNotSupported.
Lease& PinnedLease(driver::Session& session) {
  auto* pinned = dynamic_cast<PinnedSession*>(&session);
  if (!pinned) throw ErrNotSupported();
  return pinned->lease();
}

std::unique_ptr<driver::Session> Driver::Pin(const Context& ctx, const std::string& database) {
  // For rejects a name holding a NUL before any pool is touched.
  auto pool = database.empty() ? pools_->Main() : pools_->For(database);
  Lease lease = Borrow(pool, ctx);
  return std::make_unique<PinnedSession>(pools_, std::move(pool), database, std::move(lease));
}

ResultSummary RunOn(Pools& pools, const std::shared_ptr<SessionPool>& pool, Lease& lease,
                    const Context& ctx, const std::string& statement, const ExecOptions& options,
                    ResultSink& sink) {
  ResultSummary result;
  RowGate gate(options);
  auto fail = [&](const std::string& message) {
    ResultSummary failed;
    failed.error = message;
    return gate.Finish(std::move(failed));
  };
  PGconn* conn = lease->conn();
  // Only the first word decides the path. The extended protocol with no parameters takes a single
  // statement and is what this path pairs with single-row mode; the simple protocol below can
  // carry several statements.
  bool rows_path =
      sqlscript::ReadRowStatement(statement, Sql().LexRules(), sqlscript::Reading::kFirstWord)
          .returns_rows;
  CancelHook hook(conn, ctx);
  if (ctx.Done()) return fail(ctx.Err());
  int sent = rows_path ? PQsendQueryParams(conn, statement.c_str(), 0, nullptr, nullptr, nullptr,
                                           nullptr, 0)
                       : PQsendQuery(conn, statement.c_str());
  // A failed send leaves the connection in an unknown state, so the lease is marked broken and not
  // reused.
  if (!sent) {
    lease.MarkBroken();
    return fail(ConnError(conn));
  }
  // A cancel that came while the statement was being sent.
  if (ctx.Done()) hook.CancelNow();

  std::string error;
  // PQsetSingleRowMode has to follow the send directly, before the first PQgetResult.
  if (rows_path) {
    // Single-row mode: each row is its own PGresult, handed to the sink and
    // freed before the next is read.
    PQsetSingleRowMode(conn);
    std::vector<Oid> types;
    std::vector<Cell> cells;
    std::vector<CellScratch> scratch;
    bool have_columns = false;
    // The loop runs until PQgetResult returns null, draining every result even after an error or
    // past the row limit, which libpq needs before the connection takes another query.
    while (PGresult* raw = PQgetResult(conn)) {
      ResultPtr res(raw);
      auto status = PQresultStatus(raw);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        ServeCopy(conn, status, options.copy_data);
        continue;
      }
      if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        // Columns are taken from the first result with tuples; later single-row results and the
        // closing PGRES_TUPLES_OK carry the same fields.
        if (!have_columns) {
          have_columns = true;
          for (int i = 0; i < PQnfields(raw); ++i) types.push_back(PQftype(raw, i));
          auto names = TypeNames(pools, options.database, pool, ctx, types);
          std::vector<Column> columns;
          for (int i = 0; i < PQnfields(raw); ++i) {
            columns.push_back(Column{PQfname(raw, i), names[size_t(i)]});
          }
          cells.resize(types.size());
          scratch.resize(types.size());
          sink.Columns(columns);
        }
        for (int r = 0; r < PQntuples(raw); ++r) {
          // Rows the gate refuses are still fetched from the server but not decoded or passed on.
          if (!gate.Take()) continue;  // past the cap (counted) or the limit: not read
          for (int c = 0; c < int(types.size()); ++c) {
            // Each column keeps its own scratch buffer, reused from row to row.
            cells[size_t(c)] =
                PQgetisnull(raw, r, c)
                    ? Cell()
                    : ReadCell(types[size_t(c)],
                               std::string_view(PQgetvalue(raw, r, c), PQgetlength(raw, r, c)),
                               scratch[size_t(c)]);
          }
          sink.Row(cells);
        }
      } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && error.empty()) {
        error = ResultError(raw, conn);
      }
    }
    // A session that found its connection broken during the run has its lease marked broken too.
    if (lease->Broken()) lease.MarkBroken();
    if (!error.empty()) return fail(error);
    result.is_select = true;
    return gate.Finish(std::move(result));
  }

  // The tag is that of the last result, so for "INSERT …; UPDATE …" rows_affected is the UPDATE's
  // count, and an empty statement clears it.
  std::string tag;
  while (PGresult* raw = PQgetResult(conn)) {
    ResultPtr res(raw);
    auto status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      ServeCopy(conn, status, options.copy_data);
      continue;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      tag = PQcmdStatus(raw);
    } else if (status == PGRES_EMPTY_QUERY) {
      tag.clear();
    } else if (error.empty()) {
      error = ResultError(raw, conn);
    }
  }
  if (lease->Broken()) lease.MarkBroken();
  if (!error.empty()) return fail(error);
  result.rows_affected = TagCount(tag);
  return gate.Finish(std::move(result));
}

// ---- row edits

Json Driver::EditValue(const std::string& type, const Json& value) const {
  // An array cell arrives in the page as a list: written back in the
  // array's input form, each element as its element type writes it.
  if (value.is_array() && type.ends_with("[]")) {
    // Cut at the first '[', so "int4[]" and "int4[][]" both give element type "int4".
    std::string element = type.substr(0, type.find('['));
    return ArrayInput(value, [&](const Json& v) { return EditValue(element, v); });
  }
  // Only string values for bytea columns are rewritten; everything else passes through unchanged.
  if (type != "bytea" || !value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  std::string bytes;
  // Text already in hex form is kept; otherwise its bytes are hex-encoded, so "ab" becomes
  // "\x6162".
  if (BytesFromHexForm(text, bytes)) return value;
  return "\\x" + HexEncode(text);
}

namespace {

// A row-edit value as a text parameter; JSON values (objects, lists) as their text.
Text Param(const Json& v) {
  // null becomes a SQL NULL parameter; numbers, objects and lists go through DumpJson, so 42 is
  // sent as "42".
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  return DumpJson(v);
}

}  // namespace

int64_t Driver::RunBound(const Context& ctx, const std::string& database,
                         const BoundStatement& statement) {
  // Checked first so that an unconnected driver reports ErrNotConnected, even for a database name
  // For's CheckName would reject.
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  std::vector<Text> params;
  for (const auto& value : statement.args) params.push_back(Param(value));
  // The count comes from the command status of the one statement run.
  return TagCount(Query(lease, statement.sql, params).command_status);
}

}  // namespace ostrel::driver::postgres
