// query::Executor — runs the text the user typed on an open connection: adds
// a row limit to a plain query that has none, selects the chosen database
// (both as the driver's dialect says), keeps a single cancel slot and records
// each run in the query history.
//
// The result goes to the caller's ResultSink as the driver reads it (the
// executor only counts the rows for the history); the collecting form gives
// the whole QueryResult.
//
// The cancel slot holds the cancel function of the most recently started
// query. A query that ends empties the slot only while the slot still holds
// its own run, so a query that ends while a later one runs leaves the later
// one cancellable.
//
// Safe for concurrent use: any number of queries may run at once; the cancel
// slot is guarded by a mutex held only while the slot is read or written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/context.h"
#include "connection/manager.h"
#include "driver/records.h"
#include "store/store.h"

namespace ostrel::query {

class Executor {
 public:
  // Queries run under parent (cancelling it cancels every running query).
  Executor(connection::Manager& manager, store::Store& store,
           Context parent = Context::Background())
      : manager_(manager), store_(store), parent_(std::move(parent)) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs text on the open connection, under database when not empty, with
  // the row limit (0 or less: none), handing its columns and rows to sink as
  // the driver reads them; returns the rest of the result. Every run the
  // driver answers is written to the history (text as given, duration in ms,
  // row count or rows affected, error text). The driver hands over at most
  // driver::kRowCapRead rows (driver/row_gate.h) and reports the full count
  // of a longer result in truncated_at. Throws Error("not connected: <id>"),
  // Error("failed to select database <name>: …") or the driver's own error.
  driver::ResultSummary ExecuteQuery(const std::string& connection_id, const std::string& database,
                                     const std::string& text, int64_t limit,
                                     driver::ResultSink& sink);
  // The same, collected into one QueryResult.
  driver::QueryResult ExecuteQuery(const std::string& connection_id, const std::string& database,
                                   const std::string& text, int64_t limit);
  // Runs a generated script (the table designer's CREATE or ALTER text) as
  // ExecuteQuery does without a row limit, collected, and asks the driver to
  // run it as one transaction where the server has transactional DDL, so
  // that a script that fails changes nothing there.
  driver::QueryResult ExecuteScript(const std::string& connection_id, const std::string& database,
                                    const std::string& text);
  // Cancels the most recently started query that is still in the slot;
  // does nothing when the slot is empty.
  void CancelQuery();
  // Cancels every query running on the connection (the driver stops each the
  // client library's way), so that closing it need not wait for them.
  void CancelConnection(const std::string& connection_id);

 private:
  driver::ResultSummary Run(const std::string& connection_id, const std::string& database,
                            const std::string& text, int64_t limit, bool atomic,
                            driver::ResultSink& sink);

  connection::Manager& manager_;
  store::Store& store_;
  Context parent_;
  std::mutex mu_;
  uint64_t last_run_ = 0;  // guarded by mu_; the number of the latest run started
  uint64_t slot_run_ = 0;  // guarded by mu_; the run whose function the slot holds, 0 for none
  std::function<void()> cancel_;  // guarded by mu_; that run's cancel function, or empty
  // Every run in progress: its connection and cancel function; guarded by mu_.
  std::map<uint64_t, std::pair<std::string, Context::CancelFunc>> running_;
};

}  // namespace ostrel::query
