// The driver contract: what a database driver offers, and how a result
// travels from the server's client library to whoever asked for it.
//
// Lifecycle. A driver is made unconnected by its factory, connected once with
// Connect, used by any number of calls from several threads at once, and
// closed with Disconnect; it is not reused after that. Type and Features
// answer before Connect; CreateTableSQL, AlterTableSQL and DropTableSQL only
// build text and need no connection. Every implementation is safe for
// concurrent use.
//
// What a driver must and may implement. Type, Connect, Disconnect, Ping and
// Stream are required. The operations every server has in some form (the
// catalogue, rows, table text, the dump) are methods of Driver with a default
// that throws ErrNotSupported ("operation not supported by this driver"),
// which a driver overrides where its server offers them. The families only
// some servers have (accounts, server sessions, database objects, JSON
// transfers, collections, key-value access, pinned sessions, bulk loads) are
// capability classes, declared after Driver: a driver derives from those it has, and a
// caller finds one through Capability<T>() or Require<T>(refusal), never by a
// cast of its own. Features derives from them (see Features). Adding an
// operation to a family is a method of its class plus the drivers that have
// the family; a driver that has a family refuses what its server lacks of it
// with ErrNotSupported.
//
// Failures are thrown as ostrel::Error: ErrNotConnected when the operation
// needs a client and none is open (a driver checks this before anything
// else), ErrNotSupported for what this kind of server lacks.
//
// Cancellation: every call that reaches the server honours its Context. It
// takes `const Context& ctx` first, and a cancel or a passed deadline ends it
// promptly with Error(ctx.Err()) ("context canceled", "context deadline
// exceeded"): a statement under way is stopped through the client library's
// own cancel (PQcancel, KILL QUERY on a side connection, sqlite3_interrupt),
// never by waiting for it to end, and a wait for a session or for a connect
// ends at once. A cancelled call hands back no session that is still inside
// a statement: the session is closed instead. Stream reports a cancelled
// statement as it reports any refusal, in the summary's error. What only
// builds text (Type, Features, SqlDialect, CreateTableSQL, AlterTableSQL,
// DropTableSQL) takes no Context, and neither does Disconnect, which waits
// for no answer from the server.
//
// Results. Stream runs one statement and hands its result to a ResultSink
// while it reads it from the client library (PostgreSQL single-row mode,
// MySQL use-result, sqlite3_step): first the columns, once, then each row,
// its cells referring to the driver's buffers for the duration of the call.
// Nothing is kept by the driver, so memory does not grow with the result.
// The rest of the outcome (rows affected, duration, the server's refusal,
// the row count past the cap) is the returned ResultSummary. Execute is
// Stream into a CollectingSink, for callers that want the whole QueryResult
// and know it is small; whatever reads rows in bulk (the query tab,
// importers, exporters, the data comparison) reads them through Stream, a
// row at a time.
//
//   Stream ─ Columns ─ Row ─ Row ─ … ─▶ ResultSink   (the JSON answer writer,
//                                                      a collector, a counter)
//          ─ returns ResultSummary
//
// A statement the server refuses is reported in the summary (error and
// duration set, is_select false); the call itself throws only when the driver
// has no client or cannot run anything (see each driver). A refusal that
// comes after rows were handed over (a failure while reading them) says so
// the same way: the summary's error set and is_select false mean that
// whatever the sink received is not part of the result, and a sink that has
// not passed it on yet drops it (a collected result, an answer not yet sent).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "driver/cell.h"
#include "driver/dialect.h"
#include "driver/records.h"

namespace ostrel::driver {

// How one statement is to be run, beside its text. Zero values ask for
// nothing.
struct ExecOptions {
  // The database the statement is meant for; "" is the connection's own.
  // Drivers that hold one session per database, or select it on the session
  // (MySQL, PostgreSQL), honour it; the others ignore it.
  std::string database;
  // > 0: at most this many rows reach the sink; the driver counts the rest
  // and, when there were more, sets truncated and truncated_at (the full
  // count) in the summary.
  int64_t row_cap = 0;
  // > 0: the driver stops reading after this many rows (for servers whose
  // SQL has no LIMIT clause; see Dialect::ApplyRowLimit).
  // Every driver's Stream applies both through RowGate (driver/row_gate.h).
  int64_t row_limit = 0;
  // The whole text as one transaction where the server's DDL is
  // transactional, so that a text that fails changes nothing: SQLite runs it
  // under a savepoint, PostgreSQL runs a text of several statements as one
  // transaction anyway. Servers whose DDL commits itself (MySQL) ignore it.
  bool atomic = false;
  // The rows for a statement that reads them from the client (PostgreSQL's
  // COPY … FROM STDIN), in the statement's own text form, sent through the
  // server's copy protocol. Without them such a statement fails with
  // kNoCopyData rather than waiting; the rows of COPY … TO STDOUT are read
  // and dropped.
  std::optional<std::string_view> copy_data = std::nullopt;
};

// The refusal of a statement that waits for rows from the client while none
// were given (ExecOptions::copy_data).
inline constexpr std::string_view kNoCopyData =
    "no rows follow the COPY FROM STDIN statement (they go on the lines after it, ended by \\.)";

// The outcome of one statement apart from its columns and rows: the fields
// of QueryResult of the same names.
struct ResultSummary {
  int64_t rows_affected = 0;
  int64_t duration = 0;  // nanoseconds
  std::string error;     // the server's refusal, when reported inside the result
  bool is_select = false;
  bool truncated = false;
  int64_t truncated_at = 0;

  bool operator==(const ResultSummary&) const = default;
};

// The summary fields of a whole result.
ResultSummary SummaryOf(const QueryResult& result);

// Where a statement's columns and rows go as a driver reads them. Called on
// the thread that runs the statement; a sink needs no locking of its own.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // The result's columns (possibly none), once, before its first row; not
  // called for a statement that returns no result set.
  virtual void Columns(const std::vector<Column>& columns) = 0;
  // One row: a cell per column, in column order, valid during the call only.
  virtual void Row(std::span<const Cell> cells) = 0;
};

// A ResultSink that keeps everything, for callers that want the whole
// result (trigger lists, table DDL, tests).
class CollectingSink : public ResultSink {
 public:
  void Columns(const std::vector<Column>& columns) override;
  void Row(std::span<const Cell> cells) override;
  // The collected columns and rows with the summary's fields; without
  // columns and rows for a refused statement (error set, is_select false).
  QueryResult Result(const ResultSummary& summary) &&;

 private:
  std::optional<std::vector<Column>> columns_;
  std::optional<std::vector<driver::Row>> rows_;
};

// Hands a whole result to a sink, as a driver would: its columns when it has
// them, then each row. For results held in memory (scripted, or rebuilt).
void Replay(const QueryResult& result, ResultSink& sink);

// How far RunGroup got through its statements.
struct GroupResult {
  // The statements that ran and succeeded, counted from the first: all of
  // them when error is empty, else the number (0-based) of the one that
  // failed.
  size_t done = 0;
  // The rows those done statements affected, summed.
  int64_t rows_affected = 0;
  // Why statement number done failed (the server's refusal, or the
  // context's error for a cancel); empty when every statement ran.
  std::string error;
  // Each done statement's rows, in order, where the runner tells them apart
  // (the default, MySQL and PostgreSQL); else empty.
  std::vector<int64_t> rows_each = {};

  // Compares how far the group got and its rows (not rows_each).
  bool operator==(const GroupResult& o) const {
    return done == o.done && rows_affected == o.rows_affected && error == o.error;
  }
};

// What runs statements: a driver, or one session pinned from it.
class StatementRunner {
 public:
  virtual ~StatementRunner() = default;
  // Runs one statement under ctx (cancelling it stops the statement the
  // client library's way: sqlite3_interrupt, PQcancel, KILL QUERY), handing
  // columns and rows to sink as they are read. Throws ErrNotConnected
  // without a client.
  virtual ResultSummary Stream(const Context& ctx, const std::string& statement,
                               const ExecOptions& options, ResultSink& sink) = 0;
  // Stream into a CollectingSink: the whole result.
  QueryResult Execute(const Context& ctx, const std::string& statement,
                      const ExecOptions& options = {});
  // Runs statements in order, in options.database, as running each through
  // Stream one after another and stopping at the first that fails would:
  // no statement after a failed one runs, and those before it keep their
  // effect (outside a transaction each commits on its own; inside one they
  // stay part of it). Each is one whole statement that may run inside a
  // transaction, an INSERT, UPDATE or DELETE say (rows a statement returns
  // are read and dropped). Runners that can send several statements at
  // once do, so that a group costs one round trip: the MySQL and PostgreSQL
  // drivers send one text of several statements. The default runs each
  // through Stream. A refusal or a cancel is the result's error; throws
  // ErrNotConnected without a client.
  virtual GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                               const ExecOptions& options);
};

// A readable stream of text, read to its end by the caller.
class TextReader {
 public:
  virtual ~TextReader() = default;
  // Appends up to max bytes to out; returns false, appending nothing, at the
  // end. Throws Error when the text cannot be produced.
  virtual bool Read(std::string& out, size_t max) = 0;
  // Reads everything that is left.
  std::string ReadAll();
};

// A reader that reads reader under ctx: once ctx ends, Read throws
// Error(ctx.Err()) instead of reading on. Owns reader.
std::unique_ptr<TextReader> ReadUnder(const Context& ctx, std::unique_ptr<TextReader> reader);

// A TextReader over text held in memory.
class StringReader : public TextReader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  bool Read(std::string& out, size_t max) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// One table's structure as TableStructures reads it: the structure, or
// (error set) why it could not be read.
struct StructureRead {
  std::string table;
  driver::TableStructure structure;
  std::string error;
};

// The capability classes: each a family of operations that some servers
// offer, which a driver that has them derives from beside Driver. They are
// found on a driver through Driver::Capability and Driver::Require only.
class AccountAdmin;
class ProcessAdmin;
class ObjectAdmin;
class JSONExporter;
class CollectionCreator;
class KeyValueStore;
class SessionPinner;
class BulkWriter;

template <class T>
concept CapabilityClass = std::same_as<T, AccountAdmin> || std::same_as<T, ProcessAdmin> ||
    std::same_as<T, ObjectAdmin> || std::same_as<T, JSONExporter> ||
    std::same_as<T, CollectionCreator> || std::same_as<T, KeyValueStore> ||
    std::same_as<T, SessionPinner> || std::same_as<T, BulkWriter>;

class Driver : public StatementRunner {
 public:
  // --- what the driver can do ---

  // The driver's capability T, or null when its server has not got it.
  template <CapabilityClass T>
  T* Capability() {
    return dynamic_cast<T*>(this);
  }
  // The capability T; a driver without it refuses the operation it would
  // serve with Error(refusal, ErrorKind::kNotSupported), each operation
  // keeping its own text.
  template <CapabilityClass T>
  T& Require(std::string_view refusal = kNotSupportedText) {
    if (T* capability = Capability<T>()) return *capability;
    throw Error(std::string(refusal), ErrorKind::kNotSupported);
  }

  // --- required ---

  // The driver's type; the MySQL driver says "mariadb" once it has met a
  // MariaDB server.
  virtual DriverType Type() = 0;
  // Opens the client or pool; ErrAlreadyConnected when one is open. A
  // server that never answers ends the call when ctx ends (with ctx's error)
  // or when the driver's own connect time-out passes (with the driver's
  // connect error), whichever comes first.
  virtual void Connect(const Context& ctx, const ConnectionConfig& config) = 0;
  // Closes the client; ErrNotConnected when none is open. Waits for no
  // answer from the server, and so takes no Context: idle sessions are
  // closed without waiting for a reply, and a session still in a call's hands
  // is closed when that call hands it back.
  virtual void Disconnect() = 0;
  // Checks that the server answers.
  virtual void Ping(const Context& ctx) = 0;
  // Stream, from StatementRunner.

  // --- with a default ---

  // What the driver lists as its features (types.cpp): its type's list
  // (FeaturesOf), each feature that rests on a capability kept only when
  // the driver has that capability, and the feature of a capability it has
  // added when the list leaves it out. Needs no connection.
  virtual std::vector<Feature> Features();

  // The dialect of the server's SQL, which the layers above use for every
  // name, value and statement they build; null when the server's commands
  // are not SQL (the default; SqlDriver answers its own). Needs no
  // connection; the dialect outlives the driver.
  virtual const Dialect* SqlDialect();
  // The table a name means in database, resolved against the catalogue by
  // the one rule of ResolveTable (dialect.h): a name with more than one "."
  // in a dialect with schemas is looked up by the dialect's TableExistsSQL,
  // run under ctx; "ambiguous table name: <name>" when two readings exist.
  // Without a dialect the whole text is the name. Every operation that acts
  // on a table given by the page resolves it here before it builds any
  // statement. Refuses a name holding NUL.
  virtual TableName ResolveTable(const Context& ctx, const std::string& database,
                                 const std::string& table);

  // --- capabilities: each throws ErrNotSupported unless overridden ---

  // Catalogue.
  // The databases (schemas, key spaces) the connection can see.
  virtual std::vector<Database> Databases(const Context& ctx);
  virtual std::vector<Table> Tables(const Context& ctx, const std::string& database);
  virtual driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                                const std::string& table);
  // The structures of several tables of database, one per name of tables
  // in that order, each equal to what TableStructure gives for it; a table
  // whose read failed carries the cause in error (the others are still
  // read). Throws when nothing could be read at all (no client, a refused
  // catalogue query, a cancel). The default reads TableStructure per table;
  // drivers whose catalogue answers for a whole database read each kind
  // (columns, indexes, foreign keys, triggers) once for all the tables.
  virtual std::vector<StructureRead> TableStructures(const Context& ctx,
                                                     const std::string& database,
                                                     const std::vector<std::string>& tables);
  virtual std::vector<View> Views(const Context& ctx, const std::string& database);
  // The routines of a database (procedures and functions).
  virtual std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database);
  // The table's CREATE statement as the server or driver renders it.
  virtual std::string ShowCreateTable(const Context& ctx, const std::string& database,
                                      const std::string& table);
  // Version, type, uptime and variables.
  virtual driver::ServerInfo ServerInfo(const Context& ctx);

  // Table text, built and not run; needs no connection.
  // The CREATE TABLE text for the definition.
  virtual std::string CreateTableSQL(const std::string& database, const TableDefinition& def);
  // The statements that turn current into desired; the SQL drivers return
  // "-- No changes detected" when nothing differs.
  virtual std::string AlterTableSQL(const std::string& database,
                                    const driver::TableStructure& current,
                                    const TableDefinition& desired);
  // The statement that drops the table.
  virtual std::string DropTableSQL(const std::string& database, const std::string& table);

  // Rows. Key and values map column names to values.
  virtual void InsertRow(const Context& ctx, const std::string& database, const std::string& table,
                         const ValueMap& values);
  // Sets the new values on the rows matching every key value.
  virtual void UpdateRow(const Context& ctx, const std::string& database, const std::string& table,
                         const ValueMap& key, const ValueMap& values);
  // Deletes the rows matching every key value.
  virtual void DeleteRow(const Context& ctx, const std::string& database, const std::string& table,
                         const ValueMap& key);

  // The dump as a stream; the caller owns it and reads it to its end. The
  // reader reads under ctx: once ctx ends, its next Read throws ctx's error.
  virtual std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                                   const DumpOptions& options);
};

// Capability of the servers with accounts (MySQL, MariaDB, PostgreSQL, SQL
// Server, Oracle): users and their privileges.
class AccountAdmin {
 public:
  virtual ~AccountAdmin() = default;
  virtual std::vector<User> ListUsers(const Context& ctx) = 0;
  // Note the order: password before host.
  virtual void CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                          const std::string& host) = 0;
  virtual void DropUser(const Context& ctx, const std::string& user, const std::string& host) = 0;
  virtual void ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                              const std::string& new_password) = 0;
  virtual void GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                               const std::string& database,
                               const std::vector<std::string>& privileges) = 0;
  // Reloads the server's privilege tables where the server has such a step;
  // does nothing where it has none.
  virtual void FlushPrivileges(const Context& ctx) = 0;
};

// Capability of the servers that list their sessions (all but SQLite).
class ProcessAdmin {
 public:
  virtual ~ProcessAdmin() = default;
  virtual std::vector<Process> Processes(const Context& ctx) = 0;
  // Ends the session id; ErrNotSupported where sessions are listed only.
  virtual void KillProcess(const Context& ctx, int64_t id) = 0;
};

// Capability of the servers whose databases or schema objects the driver
// creates and drops (all but Redis). What a server lacks of it (SQLite's
// databases, Oracle's renaming) throws ErrNotSupported, a routine where
// there are none "not supported".
class ObjectAdmin {
 public:
  virtual ~ObjectAdmin() = default;
  virtual void CreateDatabase(const Context& ctx, const std::string& name) = 0;
  virtual void DropDatabase(const Context& ctx, const std::string& name) = 0;
  virtual void RenameDatabase(const Context& ctx, const std::string& old_name,
                              const std::string& new_name) = 0;
  // Sets the table's next auto-increment value.
  virtual void ResetAutoIncrement(const Context& ctx, const std::string& database,
                                  const std::string& table, int64_t next_value) = 0;
  // Creates a view from a query text.
  virtual void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                          const std::string& definition) = 0;
  virtual void DropView(const Context& ctx, const std::string& database,
                        const std::string& name) = 0;
  // kind is "PROCEDURE" or "FUNCTION".
  virtual void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                           const std::string& kind) = 0;
};

// Capability of the MongoDB and Redis drivers. Records travel one at a time, so that memory does
// not grow with the collection.
class JSONExporter {
 public:
  virtual ~JSONExporter() = default;
  // Hands every record of the collection (for Redis, of the whole database)
  // to record, one JSON object at a time.
  virtual void ExportJSON(const Context& ctx, const std::string& database,
                          const std::string& collection,
                          const std::function<void(const Json&)>& record) = 0;
  // Stores the records that next hands over (it returns false after the
  // last); returns how many were stored.
  virtual int64_t ImportJSON(const Context& ctx, const std::string& database,
                             const std::string& collection,
                             const std::function<bool(Json&)>& next) = 0;
  // Whether a record's nested objects have a field order of their own that
  // an export keeps (MongoDB's documents); false: an export sorts every
  // level's fields by name. A record's top level is sorted either way.
  virtual bool KeepsNestedOrder() const { return false; }
};

// Capability of the MongoDB driver: collections and their indexes. The server's errors (the
// collection exists, no index of that name) are thrown as they are.
class CollectionCreator {
 public:
  virtual ~CollectionCreator() = default;
  // Creates the collection name in database.
  virtual void CreateCollection(const Context& ctx, const std::string& database,
                                const std::string& name) = 0;
  // Creates an index on collection: keys_json is the key document (its
  // fields in the order given), options_json the index's options, "{}" or ""
  // for none; the index is called by the options' "name", else by the
  // server's usual name for its keys ("b_1_a_-1"). Error("invalid JSON: …")
  // when either is not a JSON object, with nothing sent.
  virtual void CreateIndex(const Context& ctx, const std::string& database,
                           const std::string& collection, const std::string& keys_json,
                           const std::string& options_json) = 0;
  // Drops the index called name, whatever its characters, and no other.
  virtual void DropIndex(const Context& ctx, const std::string& database,
                         const std::string& collection, const std::string& name) = 0;
};

// Capability of the Redis driver. database is "N" or "dbN"; "" is the connection's current one.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // A key's type, time to live and value, read in one locked sequence.
  virtual KeyValue GetKeyValue(const Context& ctx, const std::string& database,
                               const std::string& key) = 0;
  // Runs one command given as its words (each word one argument, never
  // parsed) in database; the result as Execute gives it for that command.
  virtual QueryResult RunCommand(const Context& ctx, const std::string& database,
                                 const std::vector<std::string>& words) = 0;
  // The words RunCommand takes as one line of command text that Execute
  // reads back as the same command (what the history shows of it). Throws
  // Error for words RunCommand would refuse.
  virtual std::string CommandLine(const std::vector<std::string>& words) = 0;
};

// One server session held by a single caller (see SessionPinner); Stream runs
// a statement on this session, as Driver::Stream does.
class Session : public StatementRunner {
 public:
  // Marks the session unfit for reuse (its state could not be restored): it
  // is closed when released instead of going back to the pool.
  virtual void Discard() = 0;
};

// Capability of drivers that pool server sessions: several statements that must share one session
// (session settings switched off and on again) run on a pinned session.
class SessionPinner {
 public:
  virtual ~SessionPinner() = default;
  // A session taken for the caller alone until the returned object is
  // destroyed, which hands it back (or closes it after Discard). A driver
  // whose sessions each belong to one database (PostgreSQL) takes it from
  // database's sessions ("" for the configured one); others take any.
  // Waits for a free session under ctx; throws ErrNotConnected without a
  // client.
  virtual std::unique_ptr<Session> Pin(const Context& ctx, const std::string& database) = 0;
  // Whether a pinned session may be held between two bound calls (as a
  // SQL-file import's run does from one statement to the next). True where
  // a pin takes one session of a pool and the others serve other callers;
  // false where it holds the driver's only connection, which would stop
  // every other call until the pin ends.
  virtual bool PinHeldAcrossCalls() const { return true; }
  // Whether each session belongs to one database (PostgreSQL): Pin then
  // takes one of that database's, and a caller that keeps pinned sessions
  // keeps one per database. False where any session reaches every database.
  virtual bool SessionsPerDatabase() const { return false; }
};

// How one call of a bulk load ended: error empty when every row was
// written; else the server's text, and the failing row's index among the
// call's rows when the server's form names it.
struct BulkResult {
  std::string error;
  std::optional<size_t> failed_row;
};

// One load of rows into a table through the server's bulk form, on a
// session the driver's Pin handed out, which must outlive it.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;
  // Writes rows, each one value per column in the load's column order.
  // Values are null, booleans, 64-bit integers, doubles and texts (nothing
  // nested), and are stored as the same value written as an SQL literal
  // would be (Dialect::Literal for texts, the shortest double text for
  // doubles, TRUE/FALSE). All or nothing: a failing call leaves none of its
  // rows and the session usable (inside a transaction the caller opened, the
  // call runs under a savepoint). A cancel ends it with ctx's error, thrown.
  // first_row is the number the caller gives rows[0] (rows after it count on
  // from it), by which a failure's text names the failing row where the
  // server's text names one.
  virtual BulkResult Write(const Context& ctx, std::span<const std::vector<Json>> rows,
                           int64_t first_row) = 0;
};

// Capability of drivers whose server takes rows in bulk faster than as
// INSERT texts: SQLite (one prepared INSERT in one transaction), MariaDB
// (array binding), PostgreSQL (COPY).
class BulkWriter {
 public:
  virtual ~BulkWriter() = default;
  // A load into table of database (columns by name, unquoted) on session;
  // null when the server at the other end lacks the form (a MySQL server that
  // is not MariaDB), so that the caller writes INSERT texts instead. Throws
  // the server's refusal (an unknown table or column).
  virtual std::unique_ptr<BulkLoad> BeginBulk(const Context& ctx, Session& session,
                                              const std::string& database, const TableName& table,
                                              const std::vector<std::string>& columns) = 0;
};

// A function without arguments that makes a new, unconnected driver.
using DriverFactory = std::function<std::shared_ptr<Driver>()>;

}  // namespace ostrel::driver
