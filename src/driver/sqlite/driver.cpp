#include "driver/sqlite/driver.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "base/hex.h"
#include "base/number.h"
#include "base/time.h"
#include "driver/cell.h"
#include "driver/row_gate.h"
#include "driver/spool.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyStepMs = 10;

const Dialect& Sql() { return *DialectFor(kSQLite); }

std::string Quote(const std::string& name) { return Sql().QuoteIdent(name); }

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Owns one prepared statement.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw Error(msg);
    }
    if (!stmt_) throw Error("empty statement");
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Binds the values in order from parameter 1.
  void Bind(const std::vector<Json>& values) {
    for (size_t i = 0; i < values.size(); ++i) BindOne(int(i + 1), values[i]);
  }
  void BindText(int i, const std::string& text) {
    Check(sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT));
  }
  void BindInt(int i, int64_t v) { Check(sqlite3_bind_int64(stmt_, i, v)); }

  // Steps once: true on a row, false when done; throws the library's error.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error(sqlite3_errmsg(db_));
  }
  void Run() {
    while (Step()) {
    }
  }
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return "";
    return std::string(p, size_t(sqlite3_column_bytes(stmt_, col)));
  }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
  }
  void BindOne(int i, const Json& v) {
    if (v.is_null()) {
      Check(sqlite3_bind_null(stmt_, i));
    } else if (v.is_boolean()) {
      Check(sqlite3_bind_int64(stmt_, i, v.get<bool>() ? 1 : 0));
    } else if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > uint64_t(INT64_MAX)) {
        BindText(i, std::to_string(u));
      } else {
        Check(sqlite3_bind_int64(stmt_, i, int64_t(u)));
      }
    } else if (v.is_number_integer()) {
      Check(sqlite3_bind_int64(stmt_, i, v.get<int64_t>()));
    } else if (v.is_number_float()) {
      Check(sqlite3_bind_double(stmt_, i, v.get<double>()));
    } else if (v.is_string()) {
      BindText(i, v.get_ref<const std::string&>());
    } else if (v.is_binary()) {
      const auto& bytes = v.get_binary();
      Check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    } else {
      BindText(i, DumpJson(v));
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void ExecIgnoring(sqlite3* db, const char* sql) {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Runs sql; on failure sets error to SQLite's text when error is still empty.
void ExecOrNote(sqlite3* db, const char* sql, std::string& error) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK && error.empty()) {
    error = err ? err : sqlite3_errmsg(db);
  }
  sqlite3_free(err);
}

bool IsDateType(const std::string& upper_decl) {
  return upper_decl == "DATE" || upper_decl == "DATETIME" || upper_decl == "TIMESTAMP";
}

// The SQL function through which a row edit compares a date-time key: a
// text that reads as a time becomes the RFC 3339 text the page receives for
// it (as ReadCell writes it); any other value is itself.
constexpr const char* kDeliveredTime = "ostrel_delivered_time";

void DeliveredTime(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    std::string_view text(p ? p : "", size_t(sqlite3_value_bytes(args[0])));
    if (auto t = Time::Parse(text)) {
      std::string formatted = t->Format();
      sqlite3_result_text(context, formatted.data(), int(formatted.size()), SQLITE_TRANSIENT);
      return;
    }
  }
  sqlite3_result_value(context, args[0]);
}

// One result value as the page receives it; scratch holds what the cell
// refers to when the driver formats the value itself.
Cell ReadCell(sqlite3_stmt* st, int col, bool date_column, std::string& scratch) {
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

// The shortest decimal that reads back to the same double (ShortestFloat).
// A whole number keeps a ".0" so that it reads back as a real, not an integer.
std::string FormatReal(double v) {
  if (std::isnan(v)) return "NULL";
  if (std::isinf(v)) return v > 0 ? "9e999" : "-9e999";
  std::string s = ShortestFloat(v);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// --- reading stored CREATE TABLE texts ------------------------------------------
//
// SQLite's catalogue does not give a generated column's expression, nor
// whether a table uses AUTOINCREMENT; both are read from the table's stored
// CREATE TABLE text on the lexer under SQLite's rules: white space and
// comments separate tokens, '…' is a string, "…", `…` and […] are names.

using sqlscript::IsPunct;
using sqlscript::IsWord;
using sqlscript::Token;

std::vector<Token> Tokens(std::string_view s) { return sqlscript::CodeTokens(s, Sql().LexRules()); }

// A name token as the name it stands for.
std::string NameOf(const Token& t) {
  return t.kind == sqlscript::Kind::kName ? sqlscript::Unquoted(t) : std::string(t.text);
}

// The generated columns' expressions of a CREATE TABLE text, by column name
// (lower case): the text between the parentheses after AS in the column's
// definition, as written.
std::map<std::string, std::string> GeneratedExpressions(std::string_view sql) {
  std::map<std::string, std::string> out;
  std::vector<Token> tokens = Tokens(sql);
  size_t i = 0;
  while (i < tokens.size() && !IsPunct(tokens[i], '(')) ++i;
  // The definitions between the outer parentheses, split at their commas.
  int depth = 0;
  size_t part = i + 1;
  for (++i; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (IsPunct(t, '(')) {
      ++depth;
    } else if (IsPunct(t, ')') && depth > 0) {
      --depth;
    } else if (depth == 0 && (IsPunct(t, ',') || IsPunct(t, ')'))) {
      // tokens[part, i) is one definition; a column's begins with its name.
      int level = 0;
      for (size_t k = part + 1; k + 1 < i; ++k) {
        if (IsPunct(tokens[k], '(')) ++level;
        if (IsPunct(tokens[k], ')')) --level;
        if (level != 0 || !IsWord(tokens[k], "AS") || !IsPunct(tokens[k + 1], '(')) {
          continue;
        }
        int inner = 0;
        for (size_t m = k + 1; m < i; ++m) {
          if (IsPunct(tokens[m], '(')) ++inner;
          if (IsPunct(tokens[m], ')') && --inner == 0) {
            std::string name = NameOf(tokens[part]);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            size_t from = tokens[k + 1].end;
            out[name] = std::string(sql.substr(from, tokens[m].begin - from));
            break;
          }
        }
        break;
      }
      if (IsPunct(t, ')')) break;
      part = i + 1;
    }
  }
  return out;
}

// Whether a CREATE TABLE text declares AUTOINCREMENT (then SQLite keeps the
// table's last generated key in sqlite_sequence).
bool DeclaresAutoincrement(std::string_view sql) {
  std::vector<Token> tokens = Tokens(sql);
  return std::any_of(tokens.begin(), tokens.end(),
                     [](const Token& t) { return IsWord(t, "AUTOINCREMENT"); });
}

std::string BlobLiteral(const void* data, int size) {
  return "X'" + HexEncode(static_cast<const unsigned char*>(data), size_t(size), /*upper=*/true) +
         "'";
}

std::string DumpValue(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT:
      return FormatReal(sqlite3_column_double(st, col));
    case SQLITE_BLOB:
      return BlobLiteral(sqlite3_column_blob(st, col), sqlite3_column_bytes(st, col));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return Sql().Literal(std::string_view(p ? p : "", size_t(sqlite3_column_bytes(st, col))));
    }
  }
}

}  // namespace

// One operation's hold on the file. The turn is waited for under the
// caller's context; while it is held and armed, a cancel interrupts the
// running statement (sqlite3_interrupt, and the progress and busy handlers
// for a cancel that lands between statements or while a lock is waited for).
class Driver::Turn {
 public:
  // Waits until no other operation holds the file; throws Error(ctx.Err())
  // when ctx ends first.
  // held: the caller holds the turn already (a pinned session), which this
  // object neither waits for nor hands back.
  Turn(Driver& d, const Context& ctx, bool held = false) : d_(d), ctx_(ctx), held_(held) {
    if (held) return;
    auto wake = ctx.OnCancel([&d] {
      { std::lock_guard lock(d.mu_); }
      d.turn_cv_.notify_all();
    });
    std::unique_lock lock(d.mu_);
    d.turn_cv_.wait(lock, [&] { return !d.busy_ || ctx.Done(); });
    if (d.busy_) {
      lock.unlock();
      throw Error(ctx.Err());
    }
    d.busy_ = true;
  }
  ~Turn() {
    Disarm();
    if (held_) return;
    {
      std::lock_guard lock(d_.mu_);
      d_.busy_ = false;
    }
    d_.turn_cv_.notify_one();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // The open handle (ErrNotConnected when none is open), armed: a cancel of
  // the context interrupts its statements until Disarm.
  sqlite3* Db() {
    sqlite3* db = d_.Handle();
    if (armed_) return db;
    armed_ = true;
    uint64_t token;
    {
      std::lock_guard ilock(d_.interrupt_mu_);
      token = ++d_.next_token_;
      d_.running_ = token;
      d_.interrupt_requested_ = false;
    }
    registration_ = ctx_.OnCancel([&d = d_, db, token] {
      std::lock_guard ilock(d.interrupt_mu_);
      if (d.running_ != token) return;
      d.interrupt_requested_ = true;
      sqlite3_interrupt(db);
    });
    return db;
  }
  // Stops interrupting: what runs from now on runs to its end.
  void Disarm() {
    if (!armed_) return;
    armed_ = false;
    registration_.Reset();
    std::lock_guard ilock(d_.interrupt_mu_);
    d_.running_ = 0;
    d_.interrupt_requested_ = false;
  }

 private:
  Driver& d_;
  Context ctx_;
  bool held_ = false;
  bool armed_ = false;
  CancelRegistration registration_;
};

class Driver::PinnedSession : public Session {
 public:
  // Takes the turn for the session's life (Turn's wait and error).
  PinnedSession(Driver& d, const Context& ctx) : d_(d), turn_(d, ctx) { d_.Handle(); }
  ~PinnedSession() override {
    // A transaction the caller left open ends here, not on the next
    // operation's statements.
    if (d_.db_ && !sqlite3_get_autocommit(d_.db_)) {
      sqlite3_exec(d_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    return d_.StreamTurn(ctx, statement, options, sink, true);
  }
  void Discard() override {}

 private:
  Driver& d_;
  Turn turn_;
};

std::unique_ptr<Session> Driver::Pin(const Context& ctx, const std::string&) {
  return std::make_unique<PinnedSession>(*this, ctx);
}

namespace {

// The error of an operation whose context ended: the context's own, in
// place of the "interrupted" of the statement it stopped.
[[noreturn]] void Rethrow(const Context& ctx) {
  if (ctx.Done()) throw Error(ctx.Err());
  throw;
}

}  // namespace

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

std::vector<Feature> Driver::Features() { return FeaturesOf(kSQLite); }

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

// --- catalogue --------------------------------------------------------------

std::vector<Database> Driver::Databases(const Context& ctx) {
  Turn turn(*this, ctx);
  Handle();
  return {Database{config_.name.empty() ? config_.file_path : config_.name, 0, ""}};
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string&) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  Stmt names(db,
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER "
             "BY name");
  std::vector<Table> out;
  while (names.Step()) {
    if (names.IsNull(0)) continue;
    Table t;
    t.name = names.Text(0);
    try {
      Stmt count(db, "SELECT COUNT(*) FROM " + Quote(t.name));
      if (count.Step()) t.rows = count.Int(0);
    } catch (const Error&) {
      // The table is listed without a count.
    }
    out.push_back(std::move(t));
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

namespace {

// The triggers of the file by their table's name, upper-cased in ASCII as
// SQLite compares names, each table's in trigger-name order. The trigger
// list's own statement, so that both read a trigger alike; it is costly to
// prepare, so a batch of tables reads it once.
using TriggersByTable = std::map<std::string, std::vector<Trigger>>;
TriggersByTable ReadTriggers(sqlite3* db, const Dialect& sql) {
  TriggersByTable out;
  Stmt trig(db, sql.TriggersSQL(""));
  while (trig.Step()) {
    out[Upper(trig.Text(1))].push_back(
        Trigger{trig.Text(0), trig.Text(1), trig.Text(2), trig.Text(3), trig.Text(4)});
  }
  return out;
}

// The trigger list, or none when it cannot be read: a structure is then
// given without triggers.
std::optional<TriggersByTable> TriggersOrNone(sqlite3* db, const Dialect& sql) {
  try {
    return ReadTriggers(db, sql);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// One table's structure from the catalogue of db, its triggers taken from
// triggers (nullptr: no trigger list could be read).
driver::TableStructure ReadStructure(sqlite3* db, const std::string& table,
                                     const TriggersByTable* triggers) {
  driver::TableStructure s;

  // table_xinfo also lists generated columns (hidden 2: virtual, 3: stored),
  // which table_info leaves out; hidden 1 marks a virtual table's hidden
  // columns, which are no columns of its rows.
  std::vector<TableColumn> cols;
  std::vector<std::pair<size_t, bool>> generated;  // the column and whether it is stored
  {
    Stmt info(db, "PRAGMA table_xinfo(" + Quote(table) + ")");
    while (info.Step()) {
      const int64_t hidden = info.Int(6);
      if (hidden == 1) continue;
      TableColumn c;
      c.name = info.Text(1);
      c.type = info.Text(2);
      c.nullable = info.Int(3) == 0;
      if (!info.IsNull(4)) c.default_value = info.Text(4);
      c.primary_key = info.Int(5) > 0;
      c.auto_increment = c.primary_key && Upper(c.type) == "INTEGER";
      c.generated = hidden == 2 || hidden == 3;
      if (c.generated) generated.emplace_back(cols.size(), hidden == 3);
      cols.push_back(std::move(c));
    }
  }
  if (!generated.empty()) {
    // The catalogue has no expression: it is read from the CREATE TABLE text.
    std::map<std::string, std::string> expressions;
    try {
      Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
      q.BindText(1, table);
      if (q.Step()) expressions = GeneratedExpressions(q.Text(0));
    } catch (const Error&) {
      // Left without the clause.
    }
    for (auto [at, stored] : generated) {
      std::string key = cols[at].name;
      for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
      auto it = expressions.find(key);
      if (it == expressions.end()) continue;
      cols[at].extra =
          "GENERATED ALWAYS AS (" + it->second + ")" + (stored ? " STORED" : " VIRTUAL");
    }
  }
  if (!cols.empty()) s.columns = std::move(cols);

  std::vector<Index> indexes;
  try {
    Stmt list(db, "PRAGMA index_list(" + Quote(table) + ")");
    while (list.Step()) {
      Index idx;
      idx.name = list.Text(1);
      idx.unique = list.Int(2) == 1;
      std::vector<std::string> idx_cols;
      try {
        Stmt info(db, "PRAGMA index_info(" + Quote(idx.name) + ")");
        while (info.Step()) {
          if (info.IsNull(2)) continue;  // an expression has no column name
          idx_cols.push_back(info.Text(2));
        }
      } catch (const Error&) {
        idx_cols.clear();
      }
      if (!idx_cols.empty()) idx.columns = std::move(idx_cols);
      indexes.push_back(std::move(idx));
    }
  } catch (const Error&) {
    indexes.clear();
  }
  if (!indexes.empty()) s.indexes = std::move(indexes);

  std::vector<ForeignKey> fks;
  try {
    Stmt list(db, "PRAGMA foreign_key_list(" + Quote(table) + ")");
    while (list.Step()) {
      if (list.IsNull(4)) continue;  // refers to the parent's key without naming it
      ForeignKey fk;
      fk.name = "fk_" + std::to_string(list.Int(0));
      fk.column = list.Text(3);
      fk.referenced_table = list.Text(2);
      fk.referenced_column = list.Text(4);
      fk.on_update = list.Text(5);
      fk.on_delete = list.Text(6);
      fks.push_back(std::move(fk));
    }
  } catch (const Error&) {
    fks.clear();
  }
  if (!fks.empty()) s.foreign_keys = std::move(fks);

  if (triggers) {
    auto it = triggers->find(Upper(table));
    if (it != triggers->end()) {
      for (const Trigger& t : it->second) {
        s.triggers.push_back(Trigger{t.name, table, t.event, t.timing, t.statement});
      }
    }
  }
  return s;
}

}  // namespace

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string&,
                                              const std::string& table) try {
  Turn turn(*this, ctx);
  std::optional<TriggersByTable> triggers = TriggersOrNone(turn.Db(), Sql());
  driver::TableStructure s = ReadStructure(turn.Db(), table, triggers ? &*triggers : nullptr);
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return s;
} catch (const Error&) {
  Rethrow(ctx);
}

// All the tables in one turn on the file.
std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string&,
                                                   const std::vector<std::string>& tables) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  std::optional<TriggersByTable> triggers = TriggersOrNone(db, Sql());
  std::vector<StructureRead> out(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    try {
      out[i].structure = ReadStructure(db, tables[i], triggers ? &*triggers : nullptr);
    } catch (const Error& e) {
      ctx.ThrowIfDone();
      out[i].error = e.what();
    }
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

std::vector<View> Driver::Views(const Context& ctx, const std::string&) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  Stmt q(db, "SELECT name, sql FROM sqlite_master WHERE type='view' ORDER BY name");
  std::vector<View> out;
  while (q.Step()) out.push_back(View{q.Text(0), "", q.Text(1)});
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  driver::ServerInfo info;
  info.type = kSQLite;
  try {
    Stmt q(db, "SELECT sqlite_version()");
    if (q.Step()) info.version = "SQLite " + q.Text(0);
  } catch (const Error&) {
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return info;
} catch (const Error&) {
  Rethrow(ctx);
}

// --- refusals ---------------------------------------------------------------

// Every other capability this server lacks keeps the contract's default.
void Driver::DropRoutine(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  throw Error("not supported");
}

// --- table scripts ----------------------------------------------------------

std::string Driver::CreateTableSQL(const std::string&, const TableDefinition& def) {
  static const std::vector<TableColumn> none;
  const auto& cols = def.columns ? *def.columns : none;
  std::vector<std::string> key;
  for (const auto& c : cols) {
    if (c.primary_key) key.push_back(c.name);
  }
  // SQLite takes a key of several columns only as a table constraint.
  const bool table_key = key.size() > 1;

  std::vector<std::string> lines;
  for (const auto& c : cols) {
    std::string line = "  " + Quote(c.name) + " " + c.type;
    if (c.primary_key && !table_key) {
      line += " PRIMARY KEY";
      if (c.auto_increment) line += " AUTOINCREMENT";
    }
    if (!c.nullable && (!c.primary_key || table_key)) line += " NOT NULL";
    if (!c.default_value.empty()) line += " DEFAULT " + c.default_value;
    lines.push_back(std::move(line));
  }
  if (table_key) {
    std::string line = "  PRIMARY KEY (";
    for (size_t i = 0; i < key.size(); ++i) {
      if (i > 0) line += ", ";
      line += Quote(key[i]);
    }
    lines.push_back(line + ")");
  }
  for (const auto& fk : def.foreign_keys) {
    std::string line = "  FOREIGN KEY (" + Quote(fk.column) + ") REFERENCES " +
                       Quote(fk.referenced_table) + " (" + Quote(fk.referenced_column) + ")";
    if (!fk.on_update.empty()) line += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) line += " ON DELETE " + fk.on_delete;
    lines.push_back(std::move(line));
  }
  std::string out = "CREATE TABLE " + Quote(def.name) + " (\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += ',';
    out += '\n';
  }
  out += ");\n";
  for (const auto& idx : def.indexes) {
    out += idx.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    out += Quote(idx.name) + " ON " + Quote(def.name) + " (";
    if (idx.columns) {
      for (size_t i = 0; i < idx.columns->size(); ++i) {
        if (i > 0) out += ", ";
        out += Quote((*idx.columns)[i]);
      }
    }
    out += ");\n";
  }
  return out;
}

std::string Driver::ShowCreateTable(const Context& ctx, const std::string&,
                                    const std::string& table) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  try {
    Stmt q(db, "SELECT type, sql FROM sqlite_master WHERE type IN ('table', 'view') AND name=?");
    q.BindText(1, table);
    if (!q.Step()) throw Error("no such table: " + table);
    std::string out = q.Text(1) + ";";
    if (q.Text(0) == "view") return out;
    // The indexes written out; those SQLite made itself for UNIQUE and
    // PRIMARY KEY constraints have no text and come with the table.
    Stmt indexes(db,
                 "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT "
                 "NULL ORDER BY rowid");
    indexes.BindText(1, table);
    while (indexes.Step()) out += "\n" + indexes.Text(0) + ";";
    return out;
  } catch (const Error& e) {
    throw Wrap("show create table", e);
  }
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::CreateView(const Context& ctx, const std::string&, const std::string& name,
                        const std::string& definition) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "CREATE VIEW " + Quote(name) + " AS " + definition).Run();
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::DropView(const Context& ctx, const std::string&, const std::string& name) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "DROP VIEW " + Quote(name)).Run();
} catch (const Error&) {
  Rethrow(ctx);
}

// --- rows -------------------------------------------------------------------

Json Driver::EditValue(const std::string& type, const Json& value) const {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  // The column's affinity, by SQLite's rules in their order.
  const std::string upper = Upper(type);
  auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  const bool text_affinity = !has("INT") && (has("CHAR") || has("CLOB") || has("TEXT"));
  const bool blob_affinity = !has("INT") && !text_affinity &&
                             (has("BLOB") || upper.find_first_not_of(" ") == std::string::npos);
  // An infinite real arrives as the text it was delivered as; a column that
  // would keep that text as text keeps it. (SQLite holds no NaN: it stores
  // NULL for one, so "NaN" stays the text it is.)
  if (!text_affinity && (text == "Infinity" || text == "-Infinity")) {
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  std::string bytes;
  if (!blob_affinity || !BytesFromHexForm(text, bytes)) return value;
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string Driver::KeyCondition(const std::string& type, const std::string& quoted,
                                 const std::string& placeholder) const {
  if (!IsDateType(Upper(type))) return SqlDriver::KeyCondition(type, quoted, placeholder);
  return std::string(kDeliveredTime) + "(" + quoted + ") = " + kDeliveredTime + "(" + placeholder +
         ")";
}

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

void Driver::ResetAutoIncrement(const Context& ctx, const std::string&, const std::string& table,
                                int64_t next_value) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  int64_t count = 0;
  try {
    Stmt q(db, "SELECT COUNT(*) FROM sqlite_sequence WHERE name=?");
    q.BindText(1, table);
    if (q.Step()) count = q.Int(0);
  } catch (const Error& e) {
    throw Wrap("table may not have AUTOINCREMENT column", e);
  }
  if (count != 0) {
    Stmt st(db, "UPDATE sqlite_sequence SET seq=? WHERE name=?");
    st.BindInt(1, next_value - 1);
    st.BindText(2, table);
    st.Run();
  } else {
    Stmt st(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    st.BindText(1, table);
    st.BindInt(2, next_value - 1);
    st.Run();
  }
} catch (const Error&) {
  Rethrow(ctx);
}

// --- dump -------------------------------------------------------------------

std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string&,
                                                 const DumpOptions& options) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  const std::string rule = "-- ----------------------------------------\n";
  DumpSpool out;
  out << "-- Ostrel Studio SQL Dump\n";
  out << "-- SQLite Database\n";
  out << "-- Generated: " + DumpGeneratedAt() + "\n";
  out << rule + "\n";
  out << "-- Not in this dump: the file's settings (PRAGMA page_size, encoding, auto_vacuum, "
         "journal_mode, user_version, application_id)\n";
  out << "-- Not in this dump: the query planner's statistics (sqlite_stat1 and the like: run "
         "ANALYZE after loading)\n\n";
  out << "PRAGMA foreign_keys = OFF;\n";
  out << "BEGIN TRANSACTION;\n\n";

  std::vector<std::string> tables = options.tables;
  if (tables.empty()) {
    // Every user table. Only the names SQLite keeps for its own tables stay
    // out: those beginning "sqlite_" in any case (sqlite_sequence,
    // sqlite_stat1, …), which no CREATE TABLE may take. The "_" matches
    // itself here, so that a table such as SQLiteUsers is dumped.
    try {
      Stmt q(db,
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
             "ESCAPE '\\' ORDER BY name");
      while (q.Step()) {
        if (!q.IsNull(0)) tables.push_back(q.Text(0));
      }
    } catch (const Error& e) {
      throw Wrap("list tables", e);
    }
  }

  for (const auto& table : tables) {
    out << rule;
    out << "-- Table: " + CommentLine(table) + "\n";
    out << rule + "\n";
    if (options.add_drop_table) out << "DROP TABLE IF EXISTS " + Quote(table) + ";\n\n";
    std::string create;
    bool have_create = false;
    if (options.include_structure || options.include_data) {
      try {
        Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
        q.BindText(1, table);
        if (q.Step()) {
          have_create = true;
          create = q.Text(0);
        } else if (options.include_structure) {
          throw Error("no such table: " + table);
        }
      } catch (const Error& e) {
        throw Wrap("get create sql for " + table, e);
      }
    }
    if (options.include_structure) {
      if (!create.empty()) out << create + ";\n\n";
      try {
        Stmt q(db,
               "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT "
               "NULL ORDER BY rowid");
        q.BindText(1, table);
        std::string indexes;
        while (q.Step()) indexes += q.Text(0) + ";\n";
        out << indexes + "\n";
      } catch (const Error&) {
        // No index texts; the dump goes on.
      }
    }
    if (options.include_data) {
      // Generated and hidden columns cannot take values: only the others are read.
      std::vector<std::string> names;
      bool listed = false;
      try {
        Stmt info(db, "PRAGMA table_xinfo(" + Quote(table) + ")");
        while (info.Step()) {
          listed = true;
          if (info.Int(6) == 0) names.push_back(info.Text(1));
        }
      } catch (const Error&) {
        listed = false;
      }
      if (listed && names.empty()) continue;
      std::string select = "SELECT ";
      if (listed) {
        for (size_t i = 0; i < names.size(); ++i) {
          if (i > 0) select += ", ";
          select += Quote(names[i]);
        }
      } else {
        select += "*";
      }
      select += " FROM " + Quote(table);
      std::optional<Stmt> q;
      try {
        q.emplace(db, select);
      } catch (const Error& e) {
        throw Wrap("select data from " + table, e);
      }
      sqlite3_stmt* st = q->get();
      int ncols = sqlite3_column_count(st);
      if (ncols == 0) continue;
      std::string head = "INSERT INTO " + Quote(table) + " (";
      for (int i = 0; i < ncols; ++i) {
        if (i > 0) head += ", ";
        const char* name = sqlite3_column_name(st, i);
        head += Quote(name ? name : "");
      }
      head += ") VALUES (";
      while (true) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          throw Error("scan row in " + table + ": " + sqlite3_errmsg(db));
        }
        out << head;
        for (int i = 0; i < ncols; ++i) {
          if (i > 0) out << ", ";
          out << DumpValue(st, i);
        }
        out << ");\n";
      }
      out << "\n";
      // The last key AUTOINCREMENT gave out, which may lie above the rows'
      // largest when the last rows were deleted: loading the rows alone
      // would hand out those keys again.
      if (have_create && DeclaresAutoincrement(create)) {
        try {
          Stmt seq(db, "SELECT seq FROM sqlite_sequence WHERE name=?");
          seq.BindText(1, table);
          if (seq.Step()) {
            std::string name = Sql().Literal(table);
            out << "DELETE FROM sqlite_sequence WHERE name = " + name + ";\n";
            out << "INSERT INTO sqlite_sequence (name, seq) VALUES (" + name + ", " +
                       DumpValue(seq.get(), 0) + ");\n\n";
          }
        } catch (const Error&) {
          // No sqlite_sequence yet: no key was given out.
        }
      }
    }
  }

  // Views and triggers after every table's rows: a trigger made before
  // them would fire on the dump's own INSERTs. Views in the order they were
  // made (sqlite_master's rowid), which is an order they can be made in, and
  // only in a dump of the whole file; triggers of the dumped tables after
  // them (a trigger may be on a view).
  if (options.include_structure) {
    // SQLite keeps a trigger's table as its ON clause wrote it; names match
    // without regard to (ASCII) case.
    std::set<std::string> dumped;
    for (const auto& t : tables) dumped.insert(Upper(t));
    const bool whole = options.tables.empty();
    try {
      Stmt q(db,
             "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('view', "
             "'trigger') AND sql IS NOT NULL ORDER BY type = 'trigger', rowid");
      while (q.Step()) {
        const bool view = q.Text(0) == "view";
        if (!whole && (view || !dumped.count(Upper(q.Text(2))))) continue;
        std::string name = q.Text(1);
        out << rule;
        out << (view ? "-- View: " : "-- Trigger: ") + CommentLine(name) + "\n";
        out << rule + "\n";
        if (options.add_drop_table) {
          out << (view ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") + Quote(name) + ";\n";
        }
        out << q.Text(3) + ";\n\n";
      }
    } catch (const Error& e) {
      throw Wrap("list views and triggers", e);
    }
  }
  out << "COMMIT;\n";
  out << "PRAGMA foreign_keys = ON;\n";
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return ReadUnder(ctx, out.Finish());
} catch (const Error&) {
  Rethrow(ctx);
}

// --- file upkeep ------------------------------------------------------------

std::map<std::string, std::string> Driver::Pragmas(const Context& ctx) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  std::map<std::string, std::string> out;
  for (const char* name : {"journal_mode", "wal_autocheckpoint", "synchronous", "cache_size",
                           "page_size", "auto_vacuum", "foreign_keys", "encoding"}) {
    try {
      Stmt q(db, std::string("PRAGMA ") + name);
      if (q.Step()) out[name] = q.Text(0);
    } catch (const Error&) {
    }
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::Vacuum(const Context& ctx) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "VACUUM").Run();
} catch (const Error&) {
  Rethrow(ctx);
}

}  // namespace ostrel::driver::sqlite
