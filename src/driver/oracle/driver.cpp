#include "driver/oracle/driver.h"

#include <chrono>

#include "base/error.h"
#include "driver/oracle/internal.h"
#include "driver/row_gate.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

using Lease = Driver::SessionPool::Lease;

// The ping of Connect waits at most this long.
constexpr auto kConnectPing = std::chrono::seconds(15);

// A query's rows through the gate to the sink, as cells.
class GateReader : public RowReader {
 public:
  GateReader(RowGate& gate, ResultSink& sink) : gate_(gate), sink_(sink) {}
  void Columns(const std::vector<ColumnInfo>& columns) override {
    std::vector<Column> out;
    kinds_.clear();
    for (const auto& c : columns) {
      out.push_back({c.name, c.type});
      kinds_.push_back(c.kind);
    }
    cells_.resize(columns.size());
    scratch_.resize(columns.size());
    sink_.Columns(out);
  }
  bool Row(std::span<const RawValue> values) override {
    if (gate_.Stopped()) return false;
    if (!gate_.Take()) return true;  // past the cap: counted only
    for (size_t i = 0; i < values.size() && i < cells_.size(); ++i) {
      cells_[i] = CellOf(kinds_[i], values[i], scratch_[i]);
    }
    sink_.Row(cells_);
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
  bool Row(std::span<const RawValue>) override { return false; }
};

std::string SwitchSQL(const std::string& schema) {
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
  RowGate gate(options);
  Ran ran;
  NoRows none;
  const std::string schema = Upper(options.database);
  const bool switched = !schema.empty() && schema != c.HomeSchema();
  if (switched) {
    Outcome o = c.Run(ctx, SwitchSQL(schema), {}, none);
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
    Outcome o = c.Run(ctx, statements[i], {}, last ? static_cast<RowReader&>(reader) : none);
    ran.broken = ran.broken || o.broken;
    if (!o.error.empty()) {
      error = o.error;
      break;
    }
    summary.rows_affected += o.rows_affected;
    if (last) summary.is_select = o.query || IsRowStatement(statements[i]);
  }
  // Back to the login's schema; a session that cannot go back is closed.
  if (switched && !ran.broken) {
    Outcome o = c.Run(ctx, SwitchSQL(c.HomeSchema()), {}, none);
    if (!o.error.empty()) ran.broken = true;
  }
  if (!error.empty()) {
    summary = ResultSummary();
    summary.error = error;
  }
  ran.summary = gate.Finish(std::move(summary));
  return ran;
}

// A session of the pool held by one caller.
class PinnedSession : public driver::Session {
 public:
  explicit PinnedSession(Lease lease) : lease_(std::move(lease)) {}
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    Ran ran = RunText(*lease_, ctx, statement, options, sink);
    if (ran.broken) lease_.MarkBroken();
    return ran.summary;
  }
  void Discard() override { lease_.MarkBroken(); }

 private:
  Lease lease_;
};

}  // namespace

const Dialect& Sql() { return *DialectFor(kOracle); }

Driver::Driver(Connector connector) : SqlDriver(Sql()), connector_(std::move(connector)) {}

Driver::~Driver() {
  std::lock_guard lock(mu_);
  if (pool_) pool_->Close();
}

DriverType Driver::Type() { return kOracle; }

std::vector<Feature> Driver::Features() { return FeaturesOf(kOracle); }

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  {
    std::lock_guard lock(mu_);
    if (pool_) throw ErrAlreadyConnected();
    config_ = config;
  }
  ConnectParams params{ConnectString(config), config.username, config.password};
  auto pool = std::make_shared<SessionPool>(
      PoolOptions{},
      [connector = connector_, params](const Context& c) { return connector(c, params); });
  {
    Lease lease = pool->Acquire(ctx);
    auto [ping_ctx, cancel] = ctx.WithTimeout(kConnectPing);
    try {
      lease->Ping(ping_ctx);
    } catch (...) {
      cancel();
      lease.MarkBroken();
      pool->Close();
      throw;
    }
    cancel();
  }
  std::lock_guard lock(mu_);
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
    pool = std::move(pool_);
  }
  pool->Close();
}

std::shared_ptr<Driver::SessionPool> Driver::Sessions() {
  std::lock_guard lock(mu_);
  if (!pool_) throw ErrNotConnected();
  return pool_;
}

std::string Driver::SchemaOf(const std::string& database) {
  if (!database.empty()) return Upper(database);
  std::lock_guard lock(mu_);
  return Upper(config_.username);
}

void Driver::Ping(const Context& ctx) {
  auto pool = Sessions();
  Lease lease = pool->Acquire(ctx);
  try {
    lease->Ping(ctx);
  } catch (...) {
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

std::unique_ptr<driver::Session> Driver::Pin(const Context& ctx, const std::string&) {
  auto pool = Sessions();
  return std::make_unique<PinnedSession>(pool->Acquire(ctx));
}

int64_t Driver::RunBound(const Context& ctx, const std::string&, const BoundStatement& statement) {
  auto pool = Sessions();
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
  Lease lease = pool->Acquire(ctx);
  Outcome o = lease->Run(ctx, sql, binds, collect);
  if (o.broken) lease.MarkBroken();
  if (!o.error.empty()) {
    if (ctx.Done()) throw Error(ctx.Err());
    throw Error(o.error);
  }
  return std::move(collect.rows);
}

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(OciConnector()); }

}  // namespace ostrel::driver::oracle
