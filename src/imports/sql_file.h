// imports: an SQL file read for the SQL-file import — its statements as the
// dialog lists them, kept in a spool while a run lasts, and how one
// statement is sent.
//
// ReadSQLFile reads the file in pieces and hands out each statement as soon
// as it is split (sqlscript::Splitter in file mode), so that a file of any
// size costs the memory of one statement. A leading UTF-8 byte-order mark
// is removed; the rest is taken as the bytes it is (a Latin-1 dump, or the
// raw bytes of a binary column a dump tool wrote unescaped, run as they
// are); only previews, which are for display, replace bytes that are not
// UTF-8. The functions here hold no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "driver/dialect.h"
#include "sqlscript/splitter.h"

namespace ostrel::imports {

// One statement of a file, as the dialog lists it.
struct SQLStatement {
  int64_t index = 0;    // from 0, in the file's order
  std::string sql;      // trimmed, without its delimiter
  std::string preview;  // on one line: see Preview
};
void to_json(Json& j, const SQLStatement& s);

// The statement's words (runs of non-white-space) joined by single blanks,
// cut to its first 120 code points followed by "…" when longer; bytes that
// are not UTF-8 each shown as U+FFFD.
std::string Preview(std::string_view sql);
SQLStatement NewSQLStatement(int64_t index, std::string sql);

// Reads the file at path and calls each for every statement, in order, the
// file split under rules: those of the dialect it is meant for
// (driver::Dialect::LexRules), or the standard's forms for none.
// Throws Error("read file: <cause>") when the file cannot be opened or read.
void ReadSQLFile(const std::string& path, const sqlscript::Rules& rules,
                 const std::function<void(SQLStatement&&)>& each);

// The statements of one file, written to an unlinked temporary file as they
// are split, with an index of where each begins, so that a run of any size
// holds one statement at a time in memory; the file goes away with the
// spool. Each statement keeps its preview beside it. For one thread at a
// time (Runs serialises a run's calls).
class StatementSpool {
 public:
  // Throws Error("create temporary file for the import: <reason>").
  StatementSpool();
  ~StatementSpool();
  StatementSpool(const StatementSpool&) = delete;
  StatementSpool& operator=(const StatementSpool&) = delete;

  // Appends the next statement; data_at is where data that goes with it
  // begins in sql (a PostgreSQL COPY's rows, sqlscript::Statement::data),
  // npos for none. Throws Error("write import spool: <reason>").
  void Add(std::string_view sql, size_t data_at = std::string_view::npos);
  size_t size() const { return index_.size(); }
  // Statement i's size in bytes; its text; its preview; where its data
  // begins. i < size(). Throws Error("read import spool: <reason>").
  size_t SizeOf(size_t i) const { return index_[i].sql_size; }
  std::string Sql(size_t i) const;
  std::string PreviewOf(size_t i) const;
  size_t DataAt(size_t i) const;
  // The largest statement's size.
  size_t LargestSize() const { return largest_; }
  // Writes out what Add still holds in memory (reading does so as well).
  // Throws Error("write import spool: <reason>").
  void Flush() const;

 private:
  struct Entry {
    uint64_t offset = 0;
    uint32_t sql_size = 0;
    uint16_t preview_size = 0;
    // data_at as an offset, or kNoData; a statement's data begins within its
    // first 4 GB.
    uint32_t data_at = 0;
  };
  static constexpr uint32_t kNoData = UINT32_MAX;
  void Write(std::string_view bytes);
  void WriteAt(std::string_view bytes, uint64_t offset) const;
  std::string ReadAt(uint64_t offset, size_t size) const;

  int fd_ = -1;
  uint64_t end_ = 0;  // including pending_
  // The last bytes added, not yet in the file: small statements and their
  // previews are written a block at a time, not with two calls each.
  static constexpr size_t kWriteBlock = 1 << 18;
  mutable std::string pending_;
  // The file's bytes from cache_offset_ on, read a block at a time, so that
  // a run of small statements costs a read per block, not per statement.
  static constexpr size_t kBlock = 1 << 20;
  mutable std::string cache_;
  mutable uint64_t cache_offset_ = 0;
  size_t largest_ = 0;
  std::vector<Entry> index_;
};

// Splits the file at path (as ReadSQLFile does) into spool; the same errors.
void SpoolSQLFile(const std::string& path, const sqlscript::Rules& rules, StatementSpool& spool);

// The whole file as text, byte-order mark removed; the same errors, and
// Error("file is empty") for a file without bytes.
std::string ReadWholeSQLFile(const std::string& path);

// The outcome of one statement of a run.
struct StepResult {
  bool ok = false;
  std::string error;  // omitted when empty
  int64_t rows_affected = 0;
  int64_t duration_ms = 0;
  std::string new_database;  // omitted when empty
};
void to_json(Json& j, const StepResult& r);

// How a statement of the file is sent to a server that speaks dialect while
// `database` is the current one.
struct Plan {
  std::string text;      // what is sent
  std::string database;  // ExecOptions::database ("" for none)
  // For a USE statement: the database it selects (possibly "").
  std::optional<std::string> use;
};
// USE (in any letter case) runs as written without a database; so do
// CREATE/DROP/ALTER DATABASE and SHOW. Any other statement, with a database:
// prefixed with the dialect's UseDatabaseSQL and "; " where it has one
// (MySQL's "USE `<database>`; ", backquotes doubled), else with the database
// in the options; as written without a dialect (a server whose commands are
// not SQL). A database name holding NUL is refused (Error(kNulInName)).
Plan PlanStatement(const driver::Dialect* dialect, const std::string& database,
                   const std::string& statement);

}  // namespace ostrel::imports
