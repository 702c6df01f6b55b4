#include "imports/runs.h"

#include <vector>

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

driver::ResultSummary Runs::Execute(const std::string& run_id, const std::string& connection_id,
                                    const std::shared_ptr<driver::Driver>& drv,
                                    const std::string& key, const Context& ctx,
                                    const std::string& text, const driver::ExecOptions& options) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    auto& slot = runs_[run_id];
    if (!slot) {
      slot = std::make_shared<Run>();
      slot->connection_id = connection_id;
    }
    run = slot;
    ++run->busy;
  }
  struct Done {
    Runs& runs;
    Run& run;
    ~Done() {
      {
        std::lock_guard lock(runs.mu_);
        --run.busy;
        run.last_used = Clock::now();
      }
      runs.cv_.notify_all();  // the reaper counts the idle time from now
    }
  } done{*this, *run};

  DroppingSink drop;
  std::lock_guard run_lock(run->mu);
  // A pin that holds the driver's only connection (SQLite's) would stop
  // every other call between two statements of the run: such a run pins
  // nothing.
  auto* pinner = drv->Capability<driver::SessionPinner>();
  if (pinner && !pinner->PinHeldAcrossCalls()) pinner = nullptr;
  if (run->ended || run->connection_id != connection_id) {
    // Ended while this call waited, or another connection's id: the
    // statement runs as an unpinned call would.
    return drv->Stream(ctx, text, options, drop);
  }
  if (!pinner) {
    run->unpinned = drv;
    return drv->Stream(ctx, text, options, drop);
  }
  auto& session = run->sessions[key];
  if (!session) {
    try {
      session = pinner->Pin(ctx, key);
    } catch (const std::exception& e) {
      run->sessions.erase(key);
      driver::ResultSummary failed;
      failed.error = e.what();
      return failed;
    }
  }
  return session->Stream(ctx, text, options, drop);
}

void Runs::Release(Run& run) {
  std::lock_guard lock(run.mu);
  run.ended = true;
  for (auto& [key, session] : run.sessions) session->Discard();
  run.sessions.clear();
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
