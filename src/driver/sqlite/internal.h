// Pieces shared by the files of the SQLite driver: the turn on the file, the
// prepared statement, the error of a cancelled operation, and the values as
// they reach the page.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/time.h"
#include "driver/cell.h"
#include "driver/records.h"

namespace ostrel::driver::sqlite {

class Driver;

// ---- the session (session.cpp)

// One operation's hold on the file. The turn is waited for under the
// caller's context; while it is held and armed, a cancel interrupts the
// running statement (sqlite3_interrupt, and the progress and busy handlers
// for a cancel that lands between statements or while a lock is waited for).
class Turn {
 public:
  // Waits until no other operation holds the file; throws Error(ctx.Err())
  // when ctx ends first.
  // held: the caller holds the turn already (a pinned session), which this
  // object neither waits for nor hands back.
  Turn(Driver& d, const Context& ctx, bool held = false);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // The open handle (ErrNotConnected when none is open), armed: a cancel of
  // the context interrupts its statements until Disarm.
  sqlite3* Db();
  // Stops interrupting: what runs from now on runs to its end.
  void Disarm();

 private:
  Driver& d_;
  Context ctx_;
  bool held_ = false;
  bool armed_ = false;
  CancelRegistration registration_;
};

// Owns one prepared statement. Used by one operation, under its turn.
class Stmt {
 public:
  // Prepares sql on db; throws Error with SQLite's message, or "empty
  // statement" for a text that holds none.
  Stmt(sqlite3* db, const std::string& sql);
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Binds the values in order from parameter 1, each by its JSON type.
  void Bind(const std::vector<Json>& values);
  void BindText(int i, const std::string& text);
  void BindInt(int i, int64_t v);

  // Steps once: true on a row, false when done; throws the library's error.
  bool Step();
  // Steps to the end.
  void Run();
  std::string Text(int col) const;
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  void Check(int rc);
  void BindOne(int i, const Json& v);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs sql, its failure ignored.
void ExecIgnoring(sqlite3* db, const char* sql);
// Runs sql; on failure sets error to SQLite's text when error is still empty.
void ExecOrNote(sqlite3* db, const char* sql, std::string& error);

// The error of an operation whose context ended: the context's own, in
// place of the "interrupted" of the statement it stopped. Call inside a
// catch block: any other error is thrown again.
[[noreturn]] void Rethrow(const Context& ctx);

// ---- values (values.cpp)

// Whether a declared type, in upper case, is one whose text the page gets
// as RFC 3339: DATE, DATETIME or TIMESTAMP.
bool IsDateType(const std::string& upper_decl);

// The SQL function through which a row edit compares a date-time key: a
// text that reads as a time becomes the RFC 3339 text the page receives for
// it (as ReadCell writes it); any other value is itself. Registered on the
// connection by Connect.
inline constexpr const char* kDeliveredTime = "ostrel_delivered_time";
void DeliveredTime(sqlite3_context* context, int, sqlite3_value** args);

// One result value as the page receives it; scratch holds what the cell
// refers to when the driver formats the value itself. Defined here, as the
// row loop of Stream calls it for every cell.
inline Cell ReadCell(sqlite3_stmt* st, int col, bool date_column, std::string& scratch) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      return Cell::Int(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT:
      return Cell::Real(sqlite3_column_double(st, col));
    case SQLITE_NULL:
      return Cell();
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      size_t n = size_t(sqlite3_column_bytes(st, col));
      return Cell::Bytes(p ? std::string_view(p, n) : std::string_view());
    }
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      size_t n = size_t(sqlite3_column_bytes(st, col));
      std::string_view text = p ? std::string_view(p, n) : std::string_view();
      if (date_column) {
        if (auto t = Time::Parse(text)) {
          scratch = t->Format();
          return Cell::Text(scratch);
        }
      }
      return Cell::Text(text);
    }
  }
}

// ---- stored CREATE TABLE texts (catalog.cpp)

// Whether a CREATE TABLE text declares AUTOINCREMENT (then SQLite keeps the
// table's last generated key in sqlite_sequence).
bool DeclaresAutoincrement(std::string_view sql);
// The CHECK clauses of a CREATE TABLE text, column-level and table-level
// alike, in the order written: each condition as written between its
// parentheses (comments, strings and quoted names kept), named where a
// CONSTRAINT name comes right before it.
std::vector<CheckConstraint> CheckConstraints(std::string_view sql);

// A partial index's predicate in its stored CREATE INDEX text: the text
// after the WHERE outside every parenthesis, to the statement's last token,
// as written; "" when the text has none. Strings, quoted names and
// comments holding the word are not its WHERE.
std::string PartialIndexPredicate(std::string_view sql);

}  // namespace ostrel::driver::sqlite
