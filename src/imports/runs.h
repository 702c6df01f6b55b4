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
// A run may hold the statements of a file (Open, with the spool ParseSQLFile
// made): RunFileStatements then runs them from an index in groups, each
// group one RunGroup of the run's session, and End drops the spool.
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
#include "driver/dialect.h"
#include "driver/driver.h"
#include "imports/sql_file.h"

namespace ostrel::imports {

// A sink that reads a result's rows and keeps none.
class DroppingSink : public driver::ResultSink {
 public:
  void Columns(const std::vector<driver::Column>&) override {}
  void Row(std::span<const driver::Cell>) override {}
};

// The error of a call on a run that holds no file: ended (the dialog was
// closed, or it sat idle too long) or never opened.
inline constexpr const char* kUnknownRun = "the import run has ended: choose the file again";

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
  // Opens run_id on connection_id with the statements of a file; a run
  // open under the id ends first.
  void Open(const std::string& run_id, const std::string& connection_id,
            std::unique_ptr<StatementSpool> spool);
  // The previews of up to count statements of the run's file from index
  // from on (fewer at its end); Error(kUnknownRun) for a run without a file.
  std::vector<SQLStatement> Previews(const std::string& run_id, size_t from, size_t count);

  // How much one call of RunFileStatements runs.
  struct Limits {
    size_t statements = 1000;             // per call
    std::chrono::milliseconds time{250};  // per call, checked after each group
    size_t group_statements = 64;         // per RunGroup
    size_t group_bytes = 1 << 20;         // per RunGroup (a larger statement goes alone)
  };
  // Runs the run's file from statement from on, database the current one,
  // as ExecuteSQLStatement runs each statement (PlanStatement) but in groups
  // of consecutive statements sent through RunGroup on the run's session;
  // a USE, a statement for the server as a whole (CREATE DATABASE, SHOW) and
  // one the dialect runs alone (Dialect::RunsAlone) go alone, through
  // Stream. Stops after the first failure, at the file's end or at the
  // limits; one step per statement run, the failed one last. A step's
  // duration is its share of its group's. Error(kUnknownRun) for a run
  // without a file, or one opened on another connection.
  std::vector<StepResult> RunFileStatements(const std::string& run_id,
                                            const std::string& connection_id,
                                            const std::shared_ptr<driver::Driver>& drv,
                                            std::string database, size_t from, const Context& ctx,
                                            const Limits& limits);
  std::vector<StepResult> RunFileStatements(const std::string& run_id,
                                            const std::string& connection_id,
                                            const std::shared_ptr<driver::Driver>& drv,
                                            std::string database, size_t from, const Context& ctx) {
    return RunFileStatements(run_id, connection_id, drv, std::move(database), from, ctx, Limits{});
  }
  // The number of statements of the run's file; Error(kUnknownRun) without one.
  size_t FileSize(const std::string& run_id);

  // Ends the run (nothing for an unknown one).
  void End(const std::string& run_id);
  // Ends every run on the connection.
  void EndConnection(const std::string& connection_id);
  void EndAll();

 private:
  struct Run;
  using Clock = std::chrono::steady_clock;

  static void Release(Run& run);
  // The run under run_id, marked busy until Idle; made for connection_id
  // when make, else null when there is none.
  std::shared_ptr<Run> Acquire(const std::string& run_id, const std::string& connection_id,
                               bool make);
  void Idle(Run& run);
  // Holds a run Acquired for one call; Idle when the call ends.
  struct Busy {
    Runs& runs;
    Run& run;
    ~Busy() { runs.Idle(run); }
  };
  // What runs statements for key on run (locked by the caller): its pinned
  // session, pinned on first need, or drv. Throws what pinning throws.
  static driver::StatementRunner& RunnerFor(Run& run, const std::shared_ptr<driver::Driver>& drv,
                                            const std::string& key, const Context& ctx);
  void Reap();

  const std::chrono::milliseconds idle_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Run>> runs_;  // guarded by mu_
  bool stopping_ = false;                             // guarded by mu_
  std::thread reaper_;
};

}  // namespace ostrel::imports
