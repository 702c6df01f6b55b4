#include "imports/runs.h"

#include <optional>
#include <vector>

#include "base/error.h"

namespace ostrel::imports {

struct Runs::Run {
  std::string connection_id;
  // Guarded by Runs::mu_.
  int busy = 0;
  Clock::time_point last_used;

  std::mutex mu;       // held while a statement of the run is in progress
  bool ended = false;  // guarded by mu
  std::map<std::string, std::unique_ptr<driver::Session>> sessions;  // guarded by mu
  std::shared_ptr<driver::Driver> unpinned;  // guarded by mu: a driver without pinning it ran on
  std::unique_ptr<StatementSpool> spool;     // guarded by mu: the file's statements, if any
};

Runs::Runs(std::chrono::milliseconds idle) : idle_(idle), reaper_([this] { Reap(); }) {}

Runs::~Runs() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  reaper_.join();
  EndAll();
}

std::shared_ptr<Runs::Run> Runs::Acquire(const std::string& run_id,
                                         const std::string& connection_id, bool make) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) {
    if (!make) return nullptr;
    it = runs_.emplace(run_id, std::make_shared<Run>()).first;
    it->second->connection_id = connection_id;
  }
  ++it->second->busy;
  return it->second;
}

void Runs::Idle(Run& run) {
  {
    std::lock_guard lock(mu_);
    --run.busy;
    run.last_used = Clock::now();
  }
  cv_.notify_all();  // the reaper counts the idle time from now
}

namespace {

// The pin a run may hold across calls: none where the driver has none, or
// where a pin holds the driver's only connection (SQLite's), which would
// stop every other call between two statements of the run.
driver::SessionPinner* HeldPinner(driver::Driver& drv) {
  auto* pinner = drv.Capability<driver::SessionPinner>();
  return pinner && pinner->PinHeldAcrossCalls() ? pinner : nullptr;
}

}  // namespace

driver::StatementRunner& Runs::RunnerFor(Run& run, const std::shared_ptr<driver::Driver>& drv,
                                         const std::string& key, const Context& ctx) {
  driver::SessionPinner* pinner = HeldPinner(*drv);
  if (!pinner) {
    run.unpinned = drv;
    return *drv;
  }
  auto& session = run.sessions[key];
  if (!session) {
    try {
      session = pinner->Pin(ctx, key);
    } catch (...) {
      run.sessions.erase(key);
      throw;
    }
  }
  return *session;
}

driver::ResultSummary Runs::Execute(const std::string& run_id, const std::string& connection_id,
                                    const std::shared_ptr<driver::Driver>& drv,
                                    const std::string& key, const Context& ctx,
                                    const std::string& text, const driver::ExecOptions& options) {
  std::shared_ptr<Run> run = Acquire(run_id, connection_id, true);
  Busy done{*this, *run};

  DroppingSink drop;
  std::lock_guard run_lock(run->mu);
  if (run->ended || run->connection_id != connection_id) {
    // Ended while this call waited, or another connection's id: the
    // statement runs as an unpinned call would.
    return drv->Stream(ctx, text, options, drop);
  }
  driver::StatementRunner* runner = nullptr;
  try {
    runner = &RunnerFor(*run, drv, key, ctx);
  } catch (const std::exception& e) {
    driver::ResultSummary failed;
    failed.error = e.what();
    return failed;
  }
  return runner->Stream(ctx, text, options, drop);
}

void Runs::Open(const std::string& run_id, const std::string& connection_id,
                std::unique_ptr<StatementSpool> spool) {
  End(run_id);
  auto run = std::make_shared<Run>();
  run->connection_id = connection_id;
  run->spool = std::move(spool);
  run->last_used = Clock::now();
  {
    std::lock_guard lock(mu_);
    runs_[run_id] = std::move(run);
  }
  cv_.notify_all();
}

std::vector<SQLStatement> Runs::Previews(const std::string& run_id, size_t from, size_t count) {
  std::shared_ptr<Run> run = Acquire(run_id, "", false);
  if (!run) throw Error(kUnknownRun);
  Busy done{*this, *run};
  std::lock_guard run_lock(run->mu);
  if (run->ended || !run->spool) throw Error(kUnknownRun);
  std::vector<SQLStatement> out;
  const StatementSpool& spool = *run->spool;
  for (size_t i = from; i < spool.size() && i - from < count; ++i) {
    SQLStatement s;
    s.index = int64_t(i);
    s.preview = spool.PreviewOf(i);
    out.push_back(std::move(s));
  }
  return out;
}

size_t Runs::FileSize(const std::string& run_id) {
  std::shared_ptr<Run> run = Acquire(run_id, "", false);
  if (!run) throw Error(kUnknownRun);
  Busy done{*this, *run};
  std::lock_guard run_lock(run->mu);
  if (run->ended || !run->spool) throw Error(kUnknownRun);
  return run->spool->size();
}

namespace {

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Whether a group, which runs its statements unchanged in the current
// database, sends statement as PlanStatement would send it alone.
bool Groupable(const driver::Dialect* dialect, const std::string& database,
               const std::string& statement, const Plan& plan) {
  if (!dialect || plan.use || dialect->RunsAlone(statement)) return false;
  if (database.empty()) return true;
  // Sent unchanged without a database while there is one: a statement for
  // the server as a whole.
  return !(plan.database.empty() && plan.text == statement);
}

}  // namespace

std::vector<StepResult> Runs::RunFileStatements(const std::string& run_id,
                                                const std::string& connection_id,
                                                const std::shared_ptr<driver::Driver>& drv,
                                                std::string database, size_t from,
                                                const Context& ctx, const Limits& limits) {
  std::shared_ptr<Run> run = Acquire(run_id, "", false);
  if (!run) throw Error(kUnknownRun);
  Busy done{*this, *run};
  std::lock_guard run_lock(run->mu);
  if (run->ended || !run->spool || run->connection_id != connection_id) throw Error(kUnknownRun);
  const StatementSpool& spool = *run->spool;
  const driver::Dialect* dialect = drv->SqlDialect();
  driver::SessionPinner* pinner = HeldPinner(*drv);
  const bool per_database = pinner && pinner->SessionsPerDatabase();

  std::vector<StepResult> steps;
  const auto start = Clock::now();
  size_t i = from;
  // The next statement, read ahead by the group that stopped before it.
  std::optional<std::string> ahead;
  auto next_text = [&](size_t k) {
    if (ahead) {
      std::string t = std::move(*ahead);
      ahead.reset();
      return t;
    }
    return spool.Sql(k);
  };
  DroppingSink drop;
  while (i < spool.size() && steps.size() < limits.statements &&
         (steps.empty() || Clock::now() - start < limits.time)) {
    std::string sql = next_text(i);
    // A COPY's rows go apart from its command, through the copy protocol.
    const size_t data_at = spool.DataAt(i);
    std::optional<std::string_view> rows;
    std::string file_text;  // the whole text, which rows looks into
    if (data_at != std::string_view::npos) {
      file_text = std::move(sql);
      rows = std::string_view(file_text).substr(data_at);
      sql = file_text.substr(0, data_at > 0 ? data_at - 1 : 0);
    }
    const Plan plan = PlanStatement(dialect, database, sql);
    // What a group would send it as: unchanged, in the current database.
    const bool grouped = !rows && Groupable(dialect, database, sql, plan);
    if (!grouped || sql.size() >= limits.group_bytes) {
      // Alone: as planned; or, for a statement a group would take but too
      // large to share one, as the group would send it (unchanged, in the
      // current database), so that no copy of it is made on the way.
      StepResult step;
      const auto began = Clock::now();
      driver::ExecOptions options;
      options.database = grouped ? database : plan.database;
      options.copy_data = rows;
      driver::ResultSummary result;
      try {
        const std::string key = per_database ? options.database : "";
        result =
            RunnerFor(*run, drv, key, ctx).Stream(ctx, grouped ? sql : plan.text, options, drop);
      } catch (const std::exception& e) {
        result = {};
        result.error = e.what();
      }
      step.duration_ms = MillisecondsSince(began);
      if (!result.error.empty()) {
        step.error = result.error;
        steps.push_back(std::move(step));
        return steps;
      }
      step.ok = true;
      if (plan.use) {
        step.new_database = *plan.use;
        database = *plan.use;
      } else {
        step.rows_affected = result.rows_affected;
      }
      steps.push_back(std::move(step));
      ++i;
      continue;
    }
    // A group: this statement and those after it that a group takes too.
    std::vector<std::string> group;
    size_t bytes = sql.size();
    group.push_back(std::move(sql));
    const size_t room = std::min(limits.group_statements, limits.statements - steps.size());
    while (group.size() < room && i + group.size() < spool.size()) {
      const size_t k = i + group.size();
      if (bytes + spool.SizeOf(k) > limits.group_bytes || spool.DataAt(k) != std::string_view::npos)
        break;
      std::string more = spool.Sql(k);
      const Plan p = PlanStatement(dialect, database, more);
      const bool joins = Groupable(dialect, database, more, p);
      if (!joins) {
        ahead = std::move(more);
        break;
      }
      bytes += more.size();
      group.push_back(std::move(more));
    }
    driver::ExecOptions options;
    options.database = database;
    const auto began = Clock::now();
    driver::GroupResult result;
    try {
      result =
          RunnerFor(*run, drv, per_database ? database : "", ctx).RunGroup(ctx, group, options);
    } catch (const std::exception& e) {
      result = {};
      result.error = e.what();
    }
    const int64_t took = MillisecondsSince(began);
    const size_t ran = result.done + (result.error.empty() ? 0 : 1);
    for (size_t k = 0; k < result.done; ++k) {
      StepResult step;
      step.ok = true;
      step.rows_affected = k < result.rows_each.size() ? result.rows_each[k]
                           : group.size() == 1         ? result.rows_affected
                                                       : 0;
      step.duration_ms = took / int64_t(ran);
      steps.push_back(std::move(step));
    }
    if (!result.error.empty()) {
      StepResult step;
      step.error = result.error;
      step.duration_ms = took / int64_t(ran);
      steps.push_back(std::move(step));
      return steps;
    }
    i += group.size();
  }
  return steps;
}

void Runs::Release(Run& run) {
  std::lock_guard lock(run.mu);
  run.ended = true;
  for (auto& [key, session] : run.sessions) session->Discard();
  run.sessions.clear();
  run.spool.reset();
  if (auto drv = std::move(run.unpinned)) {
    const Context ctx = Context::Background();
    try {
      // Outside a transaction the ROLLBACK is refused, in its result.
      drv->Execute(ctx, "ROLLBACK");
      drv->Execute(ctx, "PRAGMA foreign_keys = ON");
    } catch (const std::exception&) {
      // Disconnected meanwhile: nothing is left to restore.
    }
  }
}

void Runs::End(const std::string& run_id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return;
    run = std::move(it->second);
    runs_.erase(it);
  }
  Release(*run);
}

void Runs::EndConnection(const std::string& connection_id) {
  std::vector<std::shared_ptr<Run>> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->second->connection_id == connection_id) {
        ended.push_back(std::move(it->second));
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& run : ended) Release(*run);
}

void Runs::EndAll() {
  std::map<std::string, std::shared_ptr<Run>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(runs_);
  }
  for (auto& [id, run] : ended) Release(*run);
}

// Ends the runs idle for idle_, waking at the next run's expiry.
void Runs::Reap() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::shared_ptr<Run>> ended;
    for (auto it = runs_.begin(); it != runs_.end();) {
      Run& run = *it->second;
      if (run.busy == 0 && run.last_used + idle_ <= now) {
        ended.push_back(std::move(it->second));
        it = runs_.erase(it);
        continue;
      }
      if (run.busy == 0) next = std::min(next, run.last_used + idle_);
      ++it;
    }
    if (!ended.empty()) {
      lock.unlock();
      for (auto& run : ended) Release(*run);
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, next);
    }
  }
}

}  // namespace ostrel::imports
