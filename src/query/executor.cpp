#include "query/executor.h"

#include <algorithm>
#include <memory>

#include "driver/driver.h"

namespace ostrel::query {

driver::QueryResult Executor::ExecuteQuery(const std::string& connection_id,
                                           const std::string& database, const std::string& text,
                                           int64_t limit) {
  std::shared_ptr<driver::Driver> drv = manager_.GetDriver(connection_id);
  if (!drv) throw Error("not connected: " + connection_id);

  auto [ctx, cancel] = parent_.WithCancel();
  {
    std::lock_guard lock(mu_);
    cancel_ = cancel;
  }
  // Every way out cancels this query's context and empties the slot.
  struct Leave {
    Executor& self;
    Context::CancelFunc cancel;
    ~Leave() {
      cancel();
      std::lock_guard lock(self.mu_);
      self.cancel_ = nullptr;
    }
  } leave{*this, cancel};

  // The dialect decides the row limit and how a database is selected; a
  // driver without SQL gets the text as it is.
  const driver::Dialect* dialect = drv->SqlDialect();
  driver::LimitedStatement stmt =
      dialect ? dialect->ApplyRowLimit(text, limit) : driver::LimitedStatement{text, 0};
  Context run = ctx.WithValue(kRowCapKey, std::to_string(kRowCap));
  if (stmt.row_limit > 0) run = run.WithValue(kRowLimitKey, std::to_string(stmt.row_limit));

  // A USE and the statement it prepares share one session when the driver
  // pools them, so the selection holds for the statement it was made for
  // (and the driver, finding its session in that database, selects nothing
  // again).
  std::unique_ptr<driver::Session> session;
  auto execute = [&](const Context& c, const std::string& statement) {
    return session ? session->Execute(c, statement) : drv->Execute(c, statement);
  };
  if (!database.empty()) {
    std::string use = dialect ? dialect->UseDatabaseSQL(database) : "";
    if (!use.empty()) {
      try {
        if (auto* pinner = dynamic_cast<driver::SessionPinner*>(drv.get())) {
          session = pinner->Pin(ctx);
        }
        execute(ctx, use);
      } catch (const std::exception& e) {
        throw Wrap("failed to select database " + database, e);
      }
    }
    run = run.WithValue(kDatabaseKey, database);
  }

  driver::QueryResult result = execute(run, stmt.text);
  session.reset();

  store::QueryHistoryEntry entry;
  entry.connection_id = connection_id;
  entry.query = text;
  entry.duration = result.duration / 1'000'000;
  if (result.is_select) {
    int64_t rows = result.rows ? static_cast<int64_t>(result.rows->size()) : 0;
    entry.row_count = std::max(rows, result.truncated_at);
  } else {
    entry.row_count = result.rows_affected;
  }
  entry.error = result.error;
  try {
    store_.AddQueryHistory(entry);
  } catch (const std::exception&) {
    // The history is a convenience; the query's own outcome stands.
  }
  return result;
}

void Executor::CancelQuery() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel.swap(cancel_);
  }
  if (cancel) cancel();
}

}  // namespace ostrel::query
