// The SQLite driver's connection to its file and the statements it runs.
#include "driver/sqlite/driver.h"

#include <cstring>
#include <optional>

#include "base/text.h"
#include "driver/row_gate.h"
#include "driver/sqlite/internal.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyStepMs = 10;

// Whether [p, end) holds no statement: only white space, comments and ";"
// (a comment left open runs to the end, as SQLite reads it).
bool OnlySeparators(const char* p, const char* end) {
  sqlscript::Lexer lexer(std::string_view(p, size_t(end - p)), Sql().LexRules());
  sqlscript::Token t;
  while (lexer.Next(t)) {
    if (t.kind != sqlscript::Kind::kSpace && t.kind != sqlscript::Kind::kComment &&
        t.kind != sqlscript::Kind::kUnterminatedComment && !sqlscript::IsPunct(t, ';')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

Driver::Driver() : SqlDriver(Sql()) {}

Driver::~Driver() {
  Turn turn(*this, Context::Background());
  if (db_) sqlite3_close_v2(db_);
}

sqlite3* Driver::Handle() const {
  if (!db_) throw ErrNotConnected();
  return db_;
}

// --- connection -------------------------------------------------------------

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  ctx.ThrowIfDone();
  {
    Turn turn(*this, ctx);
    if (db_) throw ErrAlreadyConnected();
  }
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(config.file_path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The library's text ("unable to open database file") says neither
    // which file nor why: both follow it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int os_error = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close_v2(db);
    msg += ": " + config.file_path;
    if (os_error != 0) msg += std::string(": ") + std::strerror(os_error);
    throw Error("failed to open sqlite database: " + msg);
  }
  // A lock another connection holds is waited for up to the busy time-out,
  // and no longer than the operation's context lasts.
  sqlite3_busy_handler(
      db,
      [](void* self, int tries) {
        if (static_cast<Driver*>(self)->interrupt_requested_.load()) return 0;
        if (tries * kBusyStepMs >= kBusyTimeoutMs) return 0;
        sqlite3_sleep(kBusyStepMs);
        return 1;
      },
      this);
  // A double-quoted name that is no column must be an error, not a string:
  // otherwise a misspelled key column in `WHERE "nosuch" = 'nosuch'` compares
  // two strings and an UPDATE or DELETE reaches every row, and an index or a
  // check on a misspelled column holds a constant. The schema of an existing
  // file is still read as written (SQLite keeps that leniency for it).
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // sqlite3_interrupt is lost when it lands just before a statement starts;
  // the progress handler catches such a cancel within a few instructions.
  sqlite3_progress_handler(
      db, 1000,
      [](void* self) { return static_cast<Driver*>(self)->interrupt_requested_.load() ? 1 : 0; },
      this);
  // Opening reads nothing of the file: reading its schema once is what finds
  // a file that is no database (a text file, a truncated one), so that
  // Connect refuses it instead of every later call failing. An empty or new
  // file reads as an empty schema.
  char* err = nullptr;
  if (sqlite3_exec(db, "SELECT name FROM sqlite_schema", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    sqlite3_close_v2(db);
    throw Error("failed to open sqlite database: " + msg + ": " + config.file_path);
  }
  ExecIgnoring(db, "PRAGMA journal_mode=WAL");
  ExecIgnoring(db, "PRAGMA foreign_keys=ON");
  if (sqlite3_create_function_v2(db, kDeliveredTime, 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 DeliveredTime, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw Error("failed to open sqlite database: " + msg);
  }
  Turn turn(*this, Context::Background());
  if (db_) {
    // Another Connect won meanwhile.
    sqlite3_close_v2(db);
    throw ErrAlreadyConnected();
  }
  db_ = db;
  config_ = config;
}

void Driver::Disconnect() {
  Turn turn(*this, Context::Background());
  sqlite3* db = Handle();
  db_ = nullptr;
  if (sqlite3_close_v2(db) != SQLITE_OK) throw Error(sqlite3_errmsg(db));
}

void Driver::Ping(const Context& ctx) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  char* err = nullptr;
  if (sqlite3_exec(db, "SELECT 1", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw Error(msg);
  }
} catch (const Error&) {
  Rethrow(ctx);
}

// --- statements -------------------------------------------------------------

ResultSummary Driver::Stream(const Context& ctx, const std::string& text,
                             const ExecOptions& options, ResultSink& sink) {
  return StreamTurn(ctx, text, options, sink, false);
}

ResultSummary Driver::StreamTurn(const Context& ctx, const std::string& text,
                                 const ExecOptions& options, ResultSink& sink, bool held) {
  RowGate gate(options);
  const sqlscript::RowStatement head =
      sqlscript::ReadRowStatement(text, Sql().LexRules(), sqlscript::Reading::kFirstWord);
  // A text that starts with WITH takes the row path only when the statement
  // after its WITH list is a SELECT (decided on the prepared statement below);
  // a WITH … DELETE, INSERT or UPDATE reports its changes.
  const bool with_head = head.begins_with_with;
  bool row_path = head.returns_rows;

  std::optional<Turn> turn;
  try {
    turn.emplace(*this, ctx, held);
  } catch (const Error& e) {
    ResultSummary waited;
    waited.error = e.what();
    waited.duration = gate.Elapsed();
    return waited;
  }
  sqlite3* db = turn->Db();

  // The result is that of the last statement that returned rows; when none
  // did, the columns of the last one that has columns. A statement that is
  // followed by another is held here until it is known whether a later one
  // takes its place; the last statement of the text goes to the sink as it
  // is read.
  std::optional<std::vector<Column>> held_columns;
  std::optional<std::vector<Row>> held_rows;
  bool have_rows = false;
  bool streamed = false;  // the result went to the sink already
  int64_t changes = 0;
  std::string error;
  std::vector<Cell> cells;
  std::vector<std::string> scratch;
  bool first = true;

  const char* tail = text.c_str();
  const char* end = tail + text.size();
  // An atomic text runs under a savepoint (a transaction of its own outside
  // one, a nested one inside the user's), released when every statement ran
  // and rolled back when one failed.
  bool savepoint = false;
  if (options.atomic) {
    ExecOrNote(db, "SAVEPOINT ostrel_script", error);
    savepoint = error.empty();
    if (!savepoint) end = tail;
  }
  while (tail < end) {
    if (ctx.Done()) {
      error = "interrupted";
      break;
    }
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, int(end - tail), &raw, &next) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      sqlite3_finalize(raw);
      break;
    }
    // SQLite reads no further than a NUL byte: what follows it is not run.
    if (next <= tail || *next == '\0') end = next;
    tail = next;
    if (!raw) continue;  // only white space or a comment was left
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    const bool last = OnlySeparators(tail, end);
    // WITH can lead only to SELECT, INSERT, UPDATE, DELETE or REPLACE, and of
    // these only a SELECT leaves the database as it was.
    if (first && with_head) row_path = sqlite3_stmt_readonly(raw) != 0;
    first = false;

    int ncols = sqlite3_column_count(raw);
    std::vector<Column> cols;
    std::vector<bool> date_col;
    for (int i = 0; i < ncols; ++i) {
      const char* name = sqlite3_column_name(raw, i);
      const char* decl = sqlite3_column_decltype(raw, i);
      std::string type = decl ? Upper(decl) : "";
      date_col.push_back(IsDateType(type));
      cols.push_back(Column{name ? name : "", std::move(type)});
    }
    const bool to_sink = last && row_path && ncols > 0;
    cells.resize(size_t(ncols));
    scratch.resize(size_t(ncols));
    std::vector<Row> these;
    gate.NextResult();
    int64_t before = sqlite3_total_changes64(db);
    int rc;
    // Once the row limit is reached, no further row is stepped.
    while ((rc = gate.Stopped() ? SQLITE_DONE : sqlite3_step(raw)) == SQLITE_ROW) {
      if (!row_path) continue;
      if (!gate.Take()) continue;  // counted, not read
      for (int i = 0; i < ncols; ++i) {
        cells[size_t(i)] = ReadCell(raw, i, date_col[size_t(i)], scratch[size_t(i)]);
      }
      if (to_sink) {
        if (gate.rows() == 1) sink.Columns(cols);
        sink.Row(cells);
      } else {
        Row row;
        row.reserve(size_t(ncols));
        for (const Cell& cell : cells) row.push_back(ToJson(cell));
        these.push_back(std::move(row));
      }
    }
    const int64_t count = gate.rows();
    if (sqlite3_total_changes64(db) != before) changes += sqlite3_changes64(db);
    if (row_path && ncols > 0 && (count > 0 || !have_rows)) {
      if (to_sink && count > 0) {
        streamed = true;
        held_columns.reset();
        held_rows.reset();
      } else {
        held_columns = std::move(cols);
        if (count > 0) held_rows = std::move(these);
      }
      if (count > 0) have_rows = true;
    }
    if (rc != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      break;
    }
  }
  turn->Disarm();
  if (savepoint) {
    if (error.empty()) {
      ExecOrNote(db, "RELEASE ostrel_script", error);
    }
    if (!error.empty()) {
      std::string ignored;
      ExecOrNote(db, "ROLLBACK TO ostrel_script", ignored);
      ExecOrNote(db, "RELEASE ostrel_script", ignored);
      changes = 0;  // nothing of the text stayed
    }
  }

  ResultSummary result;
  const bool have_columns = streamed || held_columns;
  if (!streamed && held_columns) {
    sink.Columns(*held_columns);
    if (held_rows) {
      std::vector<Cell> out;
      for (const Row& row : *held_rows) {
        out.clear();
        for (const Json& value : row) out.push_back(Cell::Of(value));
        sink.Row(out);
      }
    }
  }
  if (row_path && (have_columns || error.empty())) {
    result.is_select = true;
  } else {
    // A text that failed part-way reports what the statements before the
    // failure changed: those changes stay.
    result.rows_affected = changes;
  }
  result.error = std::move(error);
  return gate.Finish(std::move(result));
}

GroupResult Driver::RunGroup(const Context& ctx, std::span<const std::string> statements,
                             const ExecOptions&) {
  GroupResult out;
  if (ctx.Done()) {
    out.error = ctx.Err();
    return out;
  }
  if (statements.empty()) return out;
  std::optional<Turn> turn;
  try {
    turn.emplace(*this, ctx);
  } catch (const Error& e) {
    out.error = e.what();
    return out;
  }
  sqlite3* db = turn->Db();
  auto fail = [&](std::string error) {
    out.error = ctx.Done() ? ctx.Err() : std::move(error);
    return out;
  };
  for (const std::string& text : statements) {
    if (ctx.Done()) return fail(ctx.Err());
    int64_t changes = 0;
    const char* tail = text.c_str();
    const char* end = tail + text.size();
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      const char* next = nullptr;
      if (sqlite3_prepare_v2(db, tail, int(end - tail), &raw, &next) != SQLITE_OK) {
        std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        return fail(std::move(error));
      }
      // SQLite reads no further than a NUL byte: what follows it is not run.
      if (next <= tail || *next == '\0') end = next;
      tail = next;
      if (!raw) continue;  // only white space or a comment was left
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
      const int64_t before = sqlite3_total_changes64(db);
      int rc;
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (sqlite3_total_changes64(db) != before) changes += sqlite3_changes64(db);
      if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    }
    out.rows_affected += changes;
    out.rows_each.push_back(changes);
    ++out.done;
  }
  return out;
}

// --- rows -------------------------------------------------------------------

int64_t Driver::RunBound(const Context& ctx, const std::string&,
                         const BoundStatement& statement) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  Stmt st(db, statement.sql);
  st.Bind(statement.args);
  st.Run();
  return sqlite3_changes64(db);
} catch (const Error&) {
  Rethrow(ctx);
}

}  // namespace ostrel::driver::sqlite
