#include "query/executor.h"

#include <algorithm>
#include <memory>

#include "driver/driver.h"
#include "driver/row_gate.h"

namespace ostrel::query {

namespace {

// Passes everything on and counts the rows, for the history.
class CountingSink : public driver::ResultSink {
 public:
  explicit CountingSink(driver::ResultSink& next) : next_(next) {}
  void Columns(const std::vector<driver::Column>& columns) override { next_.Columns(columns); }
  void Row(std::span<const driver::Cell> cells) override {
    ++rows_;
    next_.Row(cells);
  }
  int64_t rows() const { return rows_; }

 private:
  driver::ResultSink& next_;
  int64_t rows_ = 0;
};

}  // namespace

driver::ResultSummary Executor::ExecuteQuery(const std::string& connection_id,
                                             const std::string& database, const std::string& text,
                                             int64_t limit, driver::ResultSink& sink) {
  return Run(connection_id, database, text, limit, false, sink);
}

driver::QueryResult Executor::ExecuteScript(const std::string& connection_id,
                                            const std::string& database, const std::string& text) {
  driver::CollectingSink sink;
  driver::ResultSummary summary = Run(connection_id, database, text, 0, true, sink);
  return std::move(sink).Result(summary);
}

driver::ResultSummary Executor::Run(const std::string& connection_id, const std::string& database,
                                    const std::string& text, int64_t limit, bool atomic,
                                    driver::ResultSink& sink) {
  std::shared_ptr<driver::Driver> drv = manager_.GetDriver(connection_id);
  if (!drv) throw Error("not connected: " + connection_id);

  auto [ctx, cancel] = parent_.WithCancel();
  uint64_t run;
  {
    std::lock_guard lock(mu_);
    run = ++last_run_;
    slot_run_ = run;
    cancel_ = cancel;
    running_.emplace(run, std::make_pair(connection_id, cancel));
  }
  // Every way out cancels this query's context and empties the slot, when
  // the slot still holds this run (a later query keeps its own).
  struct Leave {
    Executor& self;
    uint64_t run;
    Context::CancelFunc cancel;
    ~Leave() {
      cancel();
      std::lock_guard lock(self.mu_);
      self.running_.erase(run);
      if (self.slot_run_ == run) {
        self.slot_run_ = 0;
        self.cancel_ = nullptr;
      }
    }
  } leave{*this, run, cancel};

  // The dialect decides the row limit and how a database is selected; a
  // driver without SQL gets the text as it is.
  const driver::Dialect* dialect = drv->SqlDialect();
  driver::LimitedStatement stmt =
      dialect ? dialect->ApplyRowLimit(text, limit) : driver::LimitedStatement{text, 0};
  driver::ExecOptions options;
  options.row_cap = driver::kRowCapRead;
  options.row_limit = stmt.row_limit;
  options.atomic = atomic;

  // A USE and the statement it prepares share one session when the driver
  // pools them, so the selection holds for the statement it was made for
  // (and the driver, finding its session in that database, selects nothing
  // again).
  std::unique_ptr<driver::Session> session;
  auto runner = [&]() -> driver::StatementRunner& {
    if (session) return *session;
    return *drv;
  };
  if (!database.empty()) {
    std::string use = dialect ? dialect->UseDatabaseSQL(database) : "";
    if (!use.empty()) {
      try {
        if (auto* pinner = drv->Capability<driver::SessionPinner>()) {
          session = pinner->Pin(ctx, database);
        }
        runner().Execute(ctx, use);
      } catch (const std::exception& e) {
        throw Wrap("failed to select database " + database, e);
      }
    }
    options.database = database;
  }

  CountingSink counting(sink);
  driver::ResultSummary result = runner().Stream(ctx, stmt.text, options, counting);
  session.reset();

  store::QueryHistoryEntry entry;
  entry.connection_id = connection_id;
  entry.query = text;
  entry.duration = result.duration / 1'000'000;
  entry.row_count =
      result.is_select ? std::max(counting.rows(), result.truncated_at) : result.rows_affected;
  entry.error = result.error;
  try {
    store_.AddQueryHistory(entry);
  } catch (const std::exception&) {
    // The history is a convenience; the query's own outcome stands.
  }
  return result;
}

driver::QueryResult Executor::ExecuteQuery(const std::string& connection_id,
                                           const std::string& database, const std::string& text,
                                           int64_t limit) {
  driver::CollectingSink sink;
  driver::ResultSummary summary = ExecuteQuery(connection_id, database, text, limit, sink);
  return std::move(sink).Result(summary);
}

void Executor::CancelQuery() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel.swap(cancel_);
    slot_run_ = 0;
  }
  if (cancel) cancel();
}

void Executor::CancelConnection(const std::string& connection_id) {
  std::vector<Context::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    for (const auto& [run, entry] : running_) {
      if (entry.first == connection_id) cancels.push_back(entry.second);
    }
  }
  // Called outside the lock: a driver's cancel may take a moment.
  for (auto& cancel : cancels) cancel();
}

}  // namespace ostrel::query
