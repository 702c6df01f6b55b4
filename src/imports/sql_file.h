// imports: an SQL file read for the SQL-file import — its statements as the
// dialog lists them, and how one statement is sent.
//
// ReadSQLFile reads the file in pieces and hands out each statement as soon
// as it is split (sqlscript::Splitter in file mode), so that a file of any
// size costs the memory of one statement. A leading UTF-8 byte-order mark
// is removed; a file that is not UTF-8 text is refused. The functions here
// hold no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// cut to its first 120 code points followed by "…" when longer.
std::string Preview(std::string_view sql);
SQLStatement NewSQLStatement(int64_t index, std::string sql);

// Reads the file at path and calls each for every statement, in order, the
// file split under rules: those of the dialect it is meant for
// (driver::Dialect::LexRules), or the standard's forms for none.
// Throws Error("read file: <cause>") when the file cannot be opened or read,
// and Error("read file: not valid UTF-8 text at line N") at the first line
// that is not UTF-8 (before any statement is handed out: the file is
// checked whole first).
void ReadSQLFile(const std::string& path, const sqlscript::Rules& rules,
                 const std::function<void(SQLStatement&&)>& each);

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
