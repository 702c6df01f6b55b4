// sqlite::Driver — the driver for one SQLite database file.
//
// The file is the connection's one database: every operation that takes a
// database name ignores it. The row edits, DROP TABLE and ALTER texts are
// SqlDriver's, in the SQLite dialect. The driver keeps one serialized connection with a busy
// time-out and runs one operation on it at a time, so concurrent calls neither see "database is
// locked" from each other nor mix their results. An operation waits for its turn under its
// context; a cancelled context interrupts the running statement (sqlite3_interrupt, also while
// it waits for another connection's lock): Stream's result then says "interrupted", every other
// call throws the context's error. Safe for concurrent use.
//
// Not offered (ErrNotSupported, connected or not): database creation,
// removal and renaming, functions; no server sessions or accounts (no
// ProcessAdmin, no AccountAdmin); DropRoutine fails with "not supported".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/sql_driver.h"

struct sqlite3;

namespace ostrel::driver::sqlite {

class Turn;

class Driver : public driver::SqlDriver,
               public ObjectAdmin,
               public SessionPinner,
               public BulkWriter {
 public:
  Driver();
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Opens config.file_path for reading and writing (creating the file when it
  // does not exist), reads its schema once, and turns on WAL and foreign
  // keys. Throws "failed to open sqlite database: …" followed by ": " and
  // the file's path, among them "…: file is not a database: <path>" and
  // "…: database disk image is malformed: <path>" for a file that is not a
  // whole database, and "…: unable to open database file: <path>: Not a
  // directory" (the system's reason) for one that cannot be opened.
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  // The CREATE TABLE text, with its CREATE INDEX lines, for the definition.
  // Several primary-key columns become one table-level PRIMARY KEY line.
  std::string CreateTableSQL(const std::string& database, const TableDefinition& def) override;
  void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                  const std::string& definition) override;
  // One entry named after the connection, or its file when it has no name.
  std::vector<Database> Databases(const Context& ctx) override;
  // Closes the file; ErrNotConnected when none is open.
  void Disconnect() override;
  // Throws "not supported" (this server has no routines).
  void DropRoutine(const Context&, const std::string&, const std::string&,
                   const std::string&) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  // A file is the one database: none is created, dropped or renamed.
  void CreateDatabase(const Context&, const std::string&) override { throw ErrNotSupported(); }
  void DropDatabase(const Context&, const std::string&) override { throw ErrNotSupported(); }
  void RenameDatabase(const Context&, const std::string&, const std::string&) override {
    throw ErrNotSupported();
  }
  // The dump, spooled: per table its CREATE TABLE and CREATE INDEX texts as
  // stored, its rows and its AUTOINCREMENT position (sqlite_sequence); then,
  // after every table's rows so that no trigger fires on them, the views (in
  // the order they were made; only when options.tables is empty) and the
  // triggers of the dumped tables. Text values with line breaks are written
  // so that a line-based statement splitter keeps each INSERT on one line;
  // blobs are hex literals; generated and hidden columns are left out. A
  // trigger's text is written as stored, and its body's statements end in
  // ";" at the ends of lines: sqlite3 loads it whole, and so does the
  // SQL-file import, whose splitter keeps a trigger's body whole. The comment lines at the top name
  // what the dump does not carry (the file's settings, the planner's
  // statistics).
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;
  // Runs the whole text, statement after statement; the result is that of
  // the last statement that returned rows (else the columns of the last one
  // that has columns). The last statement's rows go to the sink as
  // sqlite3_step reads them; an earlier statement's are held until a later
  // one proves them the result. A statement's failure is the summary's
  // error; throws only ErrNotConnected. Honours options.row_cap and
  // row_limit through RowGate, per statement (the database is the file's
  // own: options.database is ignored).
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // The statements one after another under one turn on the file, each
  // prepared and stepped to its end (rows read and dropped), as Stream would
  // run them, without Stream's work for results.
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override;
  void Ping(const Context& ctx) override;
  // The next generated key of the table becomes next_value (through sqlite_sequence).
  void ResetAutoIncrement(const Context& ctx, const std::string& database, const std::string& table,
                          int64_t next_value) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  // A table's stored CREATE TABLE text followed by ";", then each of its
  // stored CREATE INDEX texts on a line of its own, followed by ";"; a view's
  // stored CREATE VIEW text followed by ";". "show create table: …" when the
  // file has neither of that name.
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;
  // Columns (generated ones included, their extra the clause
  // "GENERATED ALWAYS AS (…) VIRTUAL|STORED" read from the CREATE TABLE text),
  // indexes, foreign keys and triggers (read as the dialect's trigger list
  // reads them) of the table.
  std::vector<StructureRead> TableStructures(const Context& ctx, const std::string& database,
                                             const std::vector<std::string>& tables) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  // The user tables by name, each with its row count.
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  DriverType Type() override { return kSQLite; }
  // The file's one connection, held for the caller until the session is
  // destroyed: every other operation waits until then, so that no other
  // call's statement lands inside a transaction the caller opened. A
  // transaction still open when the session is released is rolled back.
  // Waits under ctx (throws Error(ctx.Err()) when it ends first); throws
  // ErrNotConnected when no file is open. The file is the one database, so
  // the name is not used. Never held across calls: it stops every other one.
  std::unique_ptr<Session> Pin(const Context& ctx, const std::string& database) override;
  bool PinHeldAcrossCalls() const override { return false; }
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  // One prepared INSERT, each row's values bound by kind, each call one
  // transaction (a savepoint inside the caller's); session must be this
  // driver's pinned session (bulk.cpp).
  std::unique_ptr<BulkLoad> BeginBulk(const Context& ctx, Session& session,
                                      const std::string& database, const TableName& table,
                                      const std::vector<std::string>& columns) override;

  // Not part of the contract: the values of a fixed list of pragmas, by name
  // (one that cannot be read is left out), and VACUUM; both under ctx.
  std::map<std::string, std::string> Pragmas(const Context& ctx);
  void Vacuum(const Context& ctx);

 protected:
  // The statement on the connection, values bound by type; SQLite counts
  // every row an UPDATE or DELETE matched as changed. Takes the turn.
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;
  // A value in the hex form "\x…" as a blob in a column of BLOB affinity
  // (declared BLOB, or with no type); "Infinity" and "-Infinity" as those
  // reals in a column of any affinity but TEXT; every other value as it is.
  Json EditValue(const std::string& type, const Json& value) const override;
  bool EditsNeedTypes() const override { return true; }
  // A key column declared DATE, DATETIME or TIMESTAMP is compared in the
  // form its text reaches the page (RFC 3339), on both sides: the stored
  // "2024-03-01 10:20:30" matches the key "2024-03-01T10:20:30Z" the page
  // holds, and the stored form itself still matches.
  std::string KeyCondition(const std::string& type, const std::string& quoted,
                           const std::string& placeholder) const override;

 private:
  friend class Turn;  // one operation's hold on the file (internal.h)
  class PinnedSession;
  class Bulk;
  // Whether session is one of this driver's pinned sessions.
  bool Pinned(Session& session) const;

  // Stream under the turn; held: the caller (a pinned session) holds it.
  ResultSummary StreamTurn(const Context& ctx, const std::string& statement,
                           const ExecOptions& options, ResultSink& sink, bool held);

  // Returns the open handle; throws ErrNotConnected. Call with the turn held.
  sqlite3* Handle() const;

  // One operation at a time on the file: an operation holds the turn
  // (busy_) for its whole run; db_ and config_ are read and changed only by
  // the operation that holds it.
  std::mutex mu_;
  std::condition_variable turn_cv_;  // signalled when the turn is handed back
  bool busy_ = false;                // guarded by mu_
  sqlite3* db_ = nullptr;
  ConnectionConfig config_;

  // The statement that a cancel may interrupt: the token of the running
  // Execute, 0 when none runs.
  std::mutex interrupt_mu_;
  uint64_t running_ = 0;                          // guarded by interrupt_mu_
  uint64_t next_token_ = 0;                       // guarded by interrupt_mu_
  std::atomic<bool> interrupt_requested_{false};  // the running Execute was cancelled
};

// A new driver with no file open (the "sqlite" factory).
std::shared_ptr<driver::Driver> New();

// The extra of a table's one INTEGER PRIMARY KEY column when the table does
// not declare AUTOINCREMENT: the column is the rowid, which the server
// numbers itself (autoIncrement), yet a table made again from the structure
// takes no AUTOINCREMENT, which would change how keys are given out.
inline constexpr const char* kRowidKey = "rowid";

// The SQLite dialect, in which the driver spells every statement it builds.
// It lives as long as the program.
const Dialect& Sql();

}  // namespace ostrel::driver::sqlite
