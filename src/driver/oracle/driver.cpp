/*
 * Connects to Oracle and runs statements on a pool of sessions. Connect builds the pool, pings
 * through one leased session and only then publishes it under mu_; every later call gets the pool
 * from Sessions, leases a session, and marks it broken when a run leaves it unfit for reuse.
 * RunText runs a text in the requested schema, statement by statement, with only the last
 * statement's rows passing through a RowGate to the sink, then switches back. GroupOn sends a
 * group as one PL/SQL block of EXECUTE IMMEDIATE built by GroupBlock, reading "done rows [error]"
 * from an output bind, and falls back to running each statement through RunText.
 */
#include "driver/oracle/driver.h"

#include <chrono>

#include "base/error.h"
#include "driver/connect_failure.h"
#include "driver/oracle/internal.h"
#include "driver/row_gate.h"
#include "driver/types.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::oracle {
namespace {

using Lease = Driver::SessionPool::Lease;

// The ping of Connect waits at most this long.
constexpr auto kConnectPing = std::chrono::seconds(15);

// A connect failure's text with the address and what happened there, for
// the client's network failures whose text names no address (older
// clients write "ORA-12541: TNS:no listener"; newer ones name the host and
// port themselves, and their text is kept as it is).
std::string ConnectFailureText(const std::string& text, const ConnectionConfig& config) {
  std::optional<Unreached> what;
  // rfind with position 0 tests for a prefix, so only text that starts with one of these codes is
  // rewritten.
  if (text.rfind("ORA-12541:", 0) == 0) {
    what = Unreached::kRefused;
  } else if (text.rfind("ORA-12537:", 0) == 0 || text.rfind("ORA-12547:", 0) == 0) {
    what = Unreached::kClosed;
  } else if (text.rfind("ORA-12170:", 0) == 0) {
    what = Unreached::kTimedOut;
  }
  // An empty host is named localhost and port 0 the default port, so the text names the address
  // the defaults give.
  const std::string host = config.host.empty() ? "localhost" : config.host;
  const int port = config.port == 0 ? DefaultPort(kOracle) : config.port;
  // Text that already contains the host, or an unrecognized code, is returned unchanged.
  if (!what || text.find(host) != std::string::npos) return text;
  return NamingAddress(text, host, port, *what);
}

// A query's rows through the gate to the sink, as cells.
class GateReader : public RowReader {
 public:
  // Keeps references, so the gate and sink must outlive the reader.
  GateReader(RowGate& gate, ResultSink& sink) : gate_(gate), sink_(sink) {}
  void Columns(const std::vector<ColumnInfo>& columns) override {
    std::vector<Column> out;
    // Reset on each result set's columns, along with the cells and scratch buffers sized to them.
    kinds_.clear();
    for (const auto& c : columns) {
      out.push_back({c.name, c.type});
      kinds_.push_back(c.kind);
    }
    cells_.resize(columns.size());
    // One scratch string per column is handed to CellOf with that column's cell.
    scratch_.resize(columns.size());
    sink_.Columns(out);
  }
  bool Row(std::span<const RawValue> values) override {
    // Returning false ends the fetch; returning true past the cap keeps fetching so the rows can
    // be counted.
    if (gate_.Stopped()) return false;
    if (!gate_.Take()) return true;  // past the cap: counted only
    // Bounded by both sizes, so a row wider than its columns cannot run past cells_.
    for (size_t i = 0; i < values.size() && i < cells_.size(); ++i) {
      cells_[i] = CellOf(kinds_[i], values[i], scratch_[i]);
    }
    sink_.Row(cells_);
    // The gate may stop on this very row, and the fetch ends with it.
    return !gate_.Stopped();
  }

 private:
  RowGate& gate_;
  ResultSink& sink_;
  std::vector<ValueKind> kinds_;
  std::vector<Cell> cells_;
  std::vector<std::string> scratch_;
};

// For statements whose rows nobody reads.
class NoRows : public RowReader {
 public:
  void Columns(const std::vector<ColumnInfo>&) override {}
  // Returns false for every row, asking Run to stop fetching.
  bool Row(std::span<const RawValue>) override { return false; }
};

std::string SwitchSQL(const std::string& schema) {
  // The schema is quoted as an identifier, since ALTER SESSION takes no bind.
  return "ALTER SESSION SET CURRENT_SCHEMA = " + Sql().QuoteIdent(schema);
}

struct Ran {
  ResultSummary summary;
  bool broken = false;  // the session is not to be reused
};

// Runs a whole text on one session: in options.database's schema when it
// names another than the login's, statement by statement until one is
// refused, the last one's rows to the sink.
Ran RunText(Connection& c, const Context& ctx, const std::string& text, const ExecOptions& options,
            ResultSink& sink) {
  // One gate for the whole text, finished once with the final summary.
  RowGate gate(options);
  Ran ran;
  NoRows none;
  const std::string schema = Upper(options.database);
  // An empty database or the login's own schema means no switch and no switch back.
  const bool switched = !schema.empty() && schema != c.HomeSchema();
  if (switched) {
    Outcome o = c.Run(ctx, SwitchSQL(schema), {}, none);
    // A refused switch runs nothing and needs no switch back.
    if (!o.error.empty()) {
      ran.broken = o.broken;
      ResultSummary failed;
      failed.error = o.error;
      ran.summary = gate.Finish(std::move(failed));
      return ran;
    }
  }
  ResultSummary summary;
  std::string error;
  const std::vector<std::string> statements = Statements(text);
  for (size_t i = 0; i < statements.size(); ++i) {
    const bool last = i + 1 == statements.size();
    GateReader reader(gate, sink);
    // Earlier statements go to none, so only the last one's rows reach the sink.
    Outcome o = c.Run(ctx, statements[i], {}, last ? static_cast<RowReader&>(reader) : none);
    ran.broken = ran.broken || o.broken;
    if (!o.error.empty()) {
      error = o.error;
      // The first refused statement stops the text; later ones are not run.
      break;
    }
    summary.rows_affected += o.rows_affected;
    // A statement that returns no rows set may still take the row path by
    // its first word (EXPLAIN PLAN among them), which sets isSelect.
    if (last) {
      summary.is_select = o.query || sqlscript::ReadRowStatement(statements[i], Sql().LexRules(),
                                                                 sqlscript::Reading::kFirstWord)
                                         .returns_rows;
    }
  }
  // Back to the login's schema; a session that cannot go back is closed.
  if (switched && !ran.broken) {
    // Done even after a refused statement; a failed switch back marks the session broken, so it is
    // not reused in the wrong schema.
    Outcome o = c.Run(ctx, SwitchSQL(c.HomeSchema()), {}, none);
    if (!o.error.empty()) ran.broken = true;
  }
  if (!error.empty()) {
    // On error the counts of the statements that ran are dropped and only the error is reported.
    summary = ResultSummary();
    summary.error = error;
  }
  ran.summary = gate.Finish(std::move(summary));
  return ran;
}

struct GroupRan {
  GroupResult result;
  bool broken = false;  // the session is not to be reused
};

// The statements one by one, each a text of its own as Stream runs it:
// the default RunGroup on the session.
GroupRan OneByOne(Connection& c, const Context& ctx, std::span<const std::string> statements,
                  const ExecOptions& options) {
  // Adapts the connection to StatementRunner: each Stream runs through RunText on this one session
  // and keeps broken sticky across the group.
  class OnSession final : public StatementRunner {
   public:
    explicit OnSession(Connection& c) : c_(c) {}
    ResultSummary Stream(const Context& ctx, const std::string& statement,
                         const ExecOptions& options, ResultSink& sink) override {
      Ran one = RunText(c_, ctx, statement, options, sink);
      broken = broken || one.broken;
      return one.summary;
    }
    bool broken = false;

   private:
    Connection& c_;
  } session(c);
  GroupRan ran;
  ran.result = session.RunGroup(ctx, statements, options);
  ran.broken = session.broken;
  return ran;
}

// "<done> <rows>[ <error>]" as the group's block hands it back; false for
// any other text.
bool ReadGroupOutput(const std::string& text, GroupResult& out) {
  // For example "3 10" gives done 3 and rows 10; "1 0 ORA-00942: …" also sets the error; "3" or "a
  // 1" gives false.
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  size_t second = text.find(' ', blank + 1);
  const std::string done = text.substr(0, blank);
  const std::string rows =
      text.substr(blank + 1, second == std::string::npos ? std::string::npos : second - blank - 1);
  if (done.empty() || rows.empty() || done.find_first_not_of("0123456789") != std::string::npos ||
      rows.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out.done = std::stoull(done);
  out.rows_affected = std::stoll(rows);
  if (second != std::string::npos) {
    out.error = text.substr(second + 1);
    // Only the error's first line is kept.
    out.error = out.error.substr(0, out.error.find('\n'));
  }
  return true;
}

// Runs statements on one session as Driver::RunGroup describes.
GroupRan GroupOn(Connection& c, const Context& ctx, std::span<const std::string> statements,
                 const ExecOptions& options) {
  GroupRan ran;
  if (ctx.Done()) {
    ran.result.error = ctx.Err();
    return ran;
  }
  // An empty group touches no session.
  if (statements.empty()) return ran;
  std::vector<std::string> each;
  for (const std::string& st : statements) {
    std::vector<std::string> parts = Statements(st);
    // EXECUTE IMMEDIATE would not run a query that hands it no INTO: a
    // statement that returns rows goes as Stream runs it.
    if (parts.size() != 1 ||
        sqlscript::ReadRowStatement(parts[0], Sql().LexRules(), sqlscript::Reading::kFirstWord)
            .returns_rows) {
      return OneByOne(c, ctx, statements, options);
    }
    each.push_back(std::move(parts[0]));
  }
  NoRows none;
  const std::string schema = Upper(options.database);
  const bool switched = !schema.empty() && schema != c.HomeSchema();
  if (switched) {
    Outcome o = c.Run(ctx, SwitchSQL(schema), {}, none);
    if (!o.error.empty()) {
      ran.broken = o.broken;
      ran.result.error = ctx.Done() ? ctx.Err() : o.error;
      return ran;
    }
  }
  // The single binary bind of kOutputText is the block's :1, returned in o.outputs.
  Outcome o = c.Run(ctx, GroupBlock(each), {Json::binary({}, kOutputText)}, none);
  ran.broken = o.broken;
  // A result counts only with no error, exactly one output, and text ReadGroupOutput accepts.
  const bool told =
      o.error.empty() && o.outputs.size() == 1 && ReadGroupOutput(o.outputs[0], ran.result);
  if (!told && o.error.empty()) {
    ran.result = GroupResult{.error = "the group's block gave no result"};
  }
  // Switched back even when the block failed, unless the session is broken.
  if (switched && !ran.broken) {
    Outcome back = c.Run(ctx, SwitchSQL(c.HomeSchema()), {}, none);
    if (!back.error.empty()) ran.broken = true;
  }
  if (!o.error.empty()) {
    // Refused whole, the block ran nothing.
    if (!ctx.Done() && !ran.broken) return OneByOne(c, ctx, statements, options);
    ran.result = GroupResult{.error = ctx.Done() ? ctx.Err() : o.error};
  } else if (ctx.Done()) {
    // A cancel the block's handler caught: what ran is kept; the session
    // took a break mid-call.
    ran.result.error = ctx.Err();
    ran.broken = true;
  }
  return ran;
}

// A session of the pool held by one caller.
class PinnedSession : public driver::Session {
 public:
  // Holds one lease for the object's life, so every call runs on the same session.
  explicit PinnedSession(Lease lease) : lease_(std::move(lease)) {}
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    Ran ran = RunText(*lease_, ctx, statement, options, sink);
    if (ran.broken) lease_.MarkBroken();
    return ran.summary;
  }
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override {
    GroupRan ran = GroupOn(*lease_, ctx, statements, options);
    if (ran.broken) lease_.MarkBroken();
    return ran.result;
  }
  // Marks the lease broken, as a run that breaks the session does.
  void Discard() override { lease_.MarkBroken(); }

 private:
  Lease lease_;
};

}  // namespace

// No session is opened until Connect.
Driver::Driver(Connector connector) : SqlDriver(Sql()), connector_(std::move(connector)) {}

Driver::~Driver() {
  std::lock_guard lock(mu_);
  if (pool_) pool_->Close();
}

DriverType Driver::Type() { return kOracle; }

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  {
    std::lock_guard lock(mu_);
    // Checked under the lock, but the dial runs unlocked, so a second Connect can get this far
    // too; the check before publishing catches it.
    if (pool_) throw ErrAlreadyConnected();
    config_ = config;
  }
  ConnectParams params{ConnectString(config), config.username, config.password};
  auto pool = std::make_shared<SessionPool>(
      PoolOptions{},
      [connector = connector_, params](const Context& c) { return connector(c, params); });
  {
    std::optional<Lease> opened;
    try {
      opened.emplace(pool->Acquire(ctx));
    } catch (const Error& e) {
      // Only the text is rewritten; the error's kind is kept.
      throw Error(ConnectFailureText(e.what(), config), e.kind());
    }
    Lease& lease = *opened;
    // The ping is bounded by kConnectPing; cancel is called on both paths to release the timeout.
    auto [ping_ctx, cancel] = ctx.WithTimeout(kConnectPing);
    try {
      lease->Ping(ping_ctx);
    } catch (...) {
      cancel();
      // After a failed ping the session is marked broken, the pool closed, and the ping's error
      // rethrown as it is.
      lease.MarkBroken();
      pool->Close();
      throw;
    }
    cancel();
  }
  std::lock_guard lock(mu_);
  // Another Connect finished first: this pool is closed and the call fails.
  if (pool_) {
    pool->Close();
    throw ErrAlreadyConnected();
  }
  pool_ = std::move(pool);
}

void Driver::Disconnect() {
  std::shared_ptr<SessionPool> pool;
  {
    std::lock_guard lock(mu_);
    if (!pool_) throw ErrNotConnected();
    // The pool is taken out under the lock and closed outside it; callers still holding it from
    // Sessions keep it alive.
    pool = std::move(pool_);
  }
  pool->Close();
}

std::shared_ptr<Driver::SessionPool> Driver::Sessions() {
  // A shared copy lets a call keep using the pool while Disconnect runs.
  std::lock_guard lock(mu_);
  if (!pool_) throw ErrNotConnected();
  return pool_;
}

std::string Driver::SchemaOf(const std::string& database) {
  if (!database.empty()) return Upper(database);
  // config_ is read under mu_, as Connect writes it.
  std::lock_guard lock(mu_);
  return Upper(config_.username);
}

void Driver::Ping(const Context& ctx) {
  auto pool = Sessions();
  Lease lease = pool->Acquire(ctx);
  try {
    lease->Ping(ctx);
  } catch (...) {
    // A failed ping marks the session broken before the error is rethrown.
    lease.MarkBroken();
    throw;
  }
}

ResultSummary Driver::Stream(const Context& ctx, const std::string& statement,
                             const ExecOptions& options, ResultSink& sink) {
  auto pool = Sessions();
  Lease lease;
  try {
    lease = pool->Acquire(ctx);
  } catch (const std::exception& e) {
    RowGate gate(options);
    ResultSummary failed;
    failed.error = e.what();
    return gate.Finish(std::move(failed));
  }
  Ran ran = RunText(*lease, ctx, statement, options, sink);
  if (ran.broken) lease.MarkBroken();
  return ran.summary;
}

// For statements A and B the block runs EXECUTE IMMEDIATE 'A', adds SQL%ROWCOUNT to r and 1 to n,
// does the same for B, and sets :1 to "2 r"; a failure in B gives "1 r SQLERRM", so n counts only
// the statements that finished.
std::string GroupBlock(std::span<const std::string> statements) {
  // A PL/SQL literal holds at most 32,767 bytes: a piece of 16,000 stays
  // under it with every quote doubled.
  constexpr size_t kPiece = 16000;
  // Each quote is doubled: it's becomes 'it''s'.
  auto literal = [](std::string_view piece) {
    std::string out = "'";
    for (char ch : piece) {
      if (ch == '\'') out += '\'';
      out += ch;
    }
    return out + "'";
  };
  std::string text = "DECLARE\n  n PLS_INTEGER := 0;\n  r NUMBER := 0;\nBEGIN\n";
  for (const std::string& st : statements) {
    std::string_view rest = st;
    text += "  EXECUTE IMMEDIATE ";
    if (rest.size() <= kPiece) {
      text += literal(rest);
    } else {
      bool first = true;
      while (!rest.empty()) {
        size_t n = std::min(rest.size(), kPiece);
        // Not inside a UTF-8 character.
        while (n < rest.size() && n > 1 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) {
          --n;
        }
        text += first ? "TO_CLOB(" + literal(rest.substr(0, n)) + ")"
                      : " || " + literal(rest.substr(0, n));
        first = false;
        rest.remove_prefix(n);
      }
    }
    // n grows only after a statement succeeds, so the handler reports how many completed.
    text += ";\n  r := r + SQL%ROWCOUNT;\n  n := n + 1;\n";
  }
  text +=
      "  :1 := n || ' ' || r;\n"
      "EXCEPTION\n"
      "  WHEN OTHERS THEN\n"
      "    :1 := n || ' ' || r || ' ' || SQLERRM;\n"
      "END;";
  return text;
}

GroupResult Driver::RunGroup(const Context& ctx, std::span<const std::string> statements,
                             const ExecOptions& options) {
  auto pool = Sessions();
  // A cancel returns before any session is leased.
  if (ctx.Done()) return GroupResult{.error = ctx.Err()};
  Lease lease;
  try {
    lease = pool->Acquire(ctx);
  } catch (const std::exception& e) {
    // An acquire failure is returned as the result, the cancel's error taking precedence.
    return GroupResult{.error = ctx.Done() ? ctx.Err() : e.what()};
  }
  GroupRan ran = GroupOn(*lease, ctx, statements, options);
  if (ran.broken) lease.MarkBroken();
  return ran.result;
}

// The second parameter is ignored; unlike Stream, an acquire failure throws here.
std::unique_ptr<driver::Session> Driver::Pin(const Context& ctx, const std::string&) {
  auto pool = Sessions();
  return std::make_unique<PinnedSession>(pool->Acquire(ctx));
}

int64_t Driver::RunBound(const Context& ctx, const std::string&, const BoundStatement& statement) {
  auto pool = Sessions();
  // An acquire failure throws; a refused statement throws its error, or the cancel's.
  Lease lease = pool->Acquire(ctx);
  NoRows none;
  Outcome o = lease->Run(ctx, statement.sql, statement.args, none);
  if (o.broken) lease.MarkBroken();
  if (!o.error.empty()) {
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(o.error);
  }
  return o.rows_affected;
}

std::vector<std::vector<std::optional<std::string>>> Driver::Query(const Context& ctx,
                                                                   const std::string& sql,
                                                                   const std::vector<Json>& binds) {
  class Collect : public RowReader {
   public:
    std::vector<std::vector<std::optional<std::string>>> rows;
    void Columns(const std::vector<ColumnInfo>&) override {}
    bool Row(std::span<const RawValue> values) override {
      // A NULL becomes nullopt; a value with no text but a nonzero real becomes its JSON number
      // text; anything else, a zero real with no text included, becomes its text, so the latter
      // reads as "".
      auto& row = rows.emplace_back();
      for (const auto& v : values) {
        if (v.null) {
          row.emplace_back();
        } else if (v.data.empty() && v.real != 0) {
          row.emplace_back(Json(v.real).dump());
        } else {
          row.emplace_back(std::string(v.data));
        }
      }
      return true;
    }
  } collect;
  auto pool = Sessions();
  // An acquire failure propagates to the catalogue reads.
  Lease lease = pool->Acquire(ctx);
  Outcome o = lease->Run(ctx, sql, binds, collect);
  if (o.broken) lease.MarkBroken();
  if (!o.error.empty()) {
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(o.error);
  }
  return std::move(collect.rows);
}

// Returns an unconnected driver dialing through OciConnector.
std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(OciConnector()); }

}  // namespace ostrel::driver::oracle
