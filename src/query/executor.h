// query::Executor — runs queries with a row limit, database selection, a
// single cancel slot and history.
//
// Safe for concurrent use: the cancel slot is guarded by a mutex; the query
// itself runs outside it.
#pragma once

#include <functional>
#include <mutex>

#include "connection/manager.h"
#include "store/store.h"

namespace ostrel::query {

class Executor {
 public:
  Executor(connection::Manager& manager, store::Store& store) : manager_(manager), store_(store) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs query on the connection's active driver: with limit > 0 a plain
  // SELECT/WITH query without a limit of its own gets " LIMIT <limit>" (MySQL,
  // MariaDB, PostgreSQL, SQLite); a database name travels in the context under
  // kDatabaseKey (and MySQL/MariaDB select it with USE first). Records one
  // history entry per run. Throws "not connected: <id>" without an active
  // driver, "failed to select database <name>: …", or the driver's own error.
  driver::QueryResult ExecuteQuery(const std::string& connection_id, const std::string& database,
                                   const std::string& query, int limit);
  // Cancels the most recently started query that is still running, if any.
  void CancelQuery();

 private:
  connection::Manager& manager_;
  store::Store& store_;
  std::mutex mu_;
  std::function<void()> cancel_;  // the running query's cancel function, or empty
};

}  // namespace ostrel::query
