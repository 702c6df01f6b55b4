// imports::Runs — the server sessions that runs of the SQL-file import hold.
//
// A run (named by the id the dialog makes) sends its statements one after
// another; what a file sets up (SET FOREIGN_KEY_CHECKS=0, a time zone, a
// search_path, BEGIN) must hold for its later statements, so on a driver
// that pools sessions (driver::SessionPinner) a run's statements for one
// database key share one pinned session. A run ends at End, after `idle`
// without a statement, at EndConnection of its connection, or at EndAll. Its
// sessions are then discarded, never handed back to the pool: the file may
// have changed their settings, and an open transaction rolls back as at a
// client's end. A run on a driver without pinning, or whose pin may not be
// held across calls (SessionPinner::PinHeldAcrossCalls: SQLite's holds the
// file's one connection), pins nothing; at its end a transaction the file
// left open is rolled back and foreign keys are switched on again.
//
// Safe for concurrent use. Statements of one run are serialised; End waits
// for the statement of the run in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "driver/driver.h"

namespace ostrel::imports {

// A sink that reads a result's rows and keeps none.
class DroppingSink : public driver::ResultSink {
 public:
  void Columns(const std::vector<driver::Column>&) override {}
  void Row(std::span<const driver::Cell>) override {}
};

class Runs {
 public:
  explicit Runs(std::chrono::milliseconds idle = std::chrono::minutes(10));
  ~Runs();  // EndAll
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // Runs text (its rows, if any, read and dropped) on run_id's session for key (the statement's
  // database key, ExecOptions::database on drivers whose sessions belong to one database, else ""),
  // pinned from drv on first need; on a driver without pinning, on drv. A failure to pin is the
  // result's error. The run is made on first use; its connection is connection_id.
  driver::ResultSummary Execute(const std::string& run_id, const std::string& connection_id,
                                const std::shared_ptr<driver::Driver>& drv, const std::string& key,
                                const Context& ctx, const std::string& text,
                                const driver::ExecOptions& options);
  // Ends the run (nothing for an unknown one).
  void End(const std::string& run_id);
  // Ends every run on the connection.
  void EndConnection(const std::string& connection_id);
  void EndAll();

 private:
  struct Run;
  using Clock = std::chrono::steady_clock;

  static void Release(Run& run);
  void Reap();

  const std::chrono::milliseconds idle_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Run>> runs_;  // guarded by mu_
  bool stopping_ = false;                             // guarded by mu_
  std::thread reaper_;
};

}  // namespace ostrel::imports
