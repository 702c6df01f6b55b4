// Database — a small pool of SQLite connections on one file.
//
// Each connection is set up the same way when it is opened (write-ahead log,
// foreign keys on, a busy time-out), so a statement behaves alike on every
// connection. Safe for concurrent use: each statement takes a connection from
// the pool for its duration. Statements take bound parameters only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::store {

// A bound parameter: NULL, an integer, a real or text.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// The current row of a running query; valid only inside the row callback.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int Count() const;
  bool IsNull(int i) const;
  // Text of a column; NULL reads as "".
  std::string Text(int i) const;
  // Integer of a column; NULL reads as 0.
  int64_t Int(int i) const;

 private:
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  // Opens (creating when missing) the file. Throws Error with SQLite's reason.
  static std::unique_ptr<Database> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements (several separated by ";" when params is empty); returns
  // the rows changed by the last. Throws Error with SQLite's message.
  int64_t Exec(std::string_view sql, const std::vector<SqlValue>& params = {});
  // Runs a query and calls on_row for each row, in order. A callback that
  // throws ends the query with that exception.
  void Query(std::string_view sql, const std::vector<SqlValue>& params,
             const std::function<void(const RowReader&)>& on_row);
  // Closes every connection; later statements fail. Throws on the first
  // connection that does not close.
  void Close();

 private:
  explicit Database(std::string path) : path_(std::move(path)) {}

  struct ConnDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  using Conn = std::unique_ptr<sqlite3, ConnDeleter>;

  class Lease;
  Conn OpenConnection();
  Conn Acquire();
  void Release(Conn conn);

  const std::string path_;
  std::mutex mu_;
  std::vector<Conn> idle_;  // guarded by mu_
  bool closed_ = false;     // guarded by mu_
};

}  // namespace ostrel::store
