// Pieces shared by the files of the MySQL driver: sessions, the pool, the
// connection's shared state and the helpers that run SQL on a session
// (session.cpp); the CREATE texts and what the catalogue reports
// (catalog.cpp); result values (values.cpp); and the texts of the other files
// that need no server, which the text test checks.
#pragma once

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "driver/cell.h"
#include "driver/dialect.h"
#include "driver/pool.h"
#include "driver/records.h"

namespace ostrel::driver::mysql {

// How every session of one connection is opened.
struct ConnectSettings {
  std::string host;  // the TCP address: the server's, or a tunnel's
  int port = 0;
  std::string user, password, database;
  bool use_ssl = false;
  std::string ca_cert, client_cert, client_key;
  bool verify_host = true;  // check the certificate's name against host
  std::string fingerprint;  // through a tunnel: the certificate checked beforehand
};

class Killer;

// One client session, and, while a call holds it from the pool, that call's
// context and the connection's Killer, under which the statement helpers
// below run it.
struct MySession {
  MYSQL* m = nullptr;
  unsigned long id = 0;  // the server's thread id, for KILL QUERY
  Context ctx;
  std::shared_ptr<Killer> killer;
  bool unfit = false;  // a kill of one of its statements may still be on its way
  ~MySession() {
    if (m) mysql_close(m);
  }
};

// Opens a session with the client's non-blocking connect, polled under ctx:
// a server that never answers ends the connect when ctx ends
// (Error(ctx.Err())) or when the ten-second connect time-out passes (the
// client's own error). Throws Error with the client's message.
std::unique_ptr<MySession> OpenSession(const ConnectSettings& cs, const Context& ctx);

// Runs KILL QUERY on its own session, away from the cancelling thread.
class Killer {
 public:
  struct Ticket {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
  };
  explicit Killer(ConnectSettings cs);
  ~Killer() { Stop(); }
  // Queues a kill of the query running on session id; never blocks.
  std::shared_ptr<Ticket> Kill(unsigned long id);
  // Ends the worker without waiting on the server: a connect of its own
  // session is cancelled, a KILL under way cut off (mariadb_cancel).
  void Stop();

 private:
  void Run();
  ConnectSettings cs_;
  std::mutex mu_;
  std::condition_variable cv_;
  // guarded by mu_; once stop_ is set, Kill leaves both alone and Stop, after
  // the worker has ended, is the only one to touch them
  std::deque<std::pair<unsigned long, std::shared_ptr<Ticket>>> queue_;
  std::thread worker_;
  bool stop_ = false;      // guarded by mu_
  MYSQL* busy_ = nullptr;  // guarded by mu_: the worker's session while it sends a KILL
  Context stop_ctx_;       // ended by Stop, under which the worker connects
  Context::CancelFunc cancel_stop_;
};

// Queues KILL QUERY (through killer) for the statement running on session id
// when ctx is cancelled. A cancel may come after the statement ended: Settle
// then keeps the kill from reaching the session's next statement.
class KillHook {
 public:
  KillHook(const std::shared_ptr<Killer>& killer, unsigned long id, const Context& ctx);
  ~KillHook() { Settle(); }
  KillHook(const KillHook&) = delete;
  KillHook& operator=(const KillHook&) = delete;
  // Stops killing and waits (up to ten seconds) for a kill already queued to
  // land; returns false when it did not, and the session must then be closed.
  bool Settle();

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
  CancelRegistration registration_;
  bool settled_ = false;
  bool landed_ = true;
};

// One statement on a session under the session's context: made before the
// statement is sent, it throws Error(ctx.Err()) when the context has ended
// already, and otherwise kills the statement (KILL QUERY) when the context
// ends while it runs. On the way out a kill that did not land marks the
// session unfit, so that the pool closes it.
class StatementGuard {
 public:
  explicit StatementGuard(MySession& session);
  ~StatementGuard();
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

 private:
  MySession& session_;
  KillHook hook_;
};

using SessionPool = Pool<MySession>;

struct Shared {
  ConnectSettings settings;
  std::unique_ptr<SessionPool> pool;
  std::shared_ptr<Killer> killer;
  std::string type;  // "mysql" or "mariadb"
  void Close();
  ~Shared() { Close(); }
};

// Text rows; nullopt for NULL.
using TextRow = std::vector<std::optional<std::string>>;

// Runs one statement ("?" bound to args) on a pooled session under ctx and
// reads every row of its first result as text. Throws Error with the server's
// message, or Error(ctx.Err()) when ctx ends first (the statement killed).
std::vector<TextRow> Query(Shared& s, const Context& ctx, const std::string& sql,
                           const std::vector<Json>& args = {});
// Runs statements on a pooled session under ctx; returns the affected rows
// of the last. info receives mysql_info() of the last statement.
int64_t Exec(Shared& s, const Context& ctx, const std::string& sql,
             const std::vector<Json>& args = {}, std::string* info = nullptr);
// The same on a session the caller holds, under the session's context (a
// pooled session's: the call's; none on the Killer's own).
std::vector<TextRow> QueryOn(MySession& session, const std::string& sql,
                             const std::vector<Json>& args = {});
int64_t ExecOn(MySession& session, const std::string& sql, const std::vector<Json>& args = {},
               std::string* info = nullptr);
// Runs one statement on the session with each "?" bound, in order, to the
// statement's args as a server-side parameter; returns the rows it matched
// (an UPDATE's "Rows matched", else the affected rows). Throws Error with the
// server's message.
int64_t ExecBoundOn(MySession& session, const BoundStatement& statement);
// Whether the client error means the session is unusable.
inline bool ConnectionLost(unsigned int err) {
  return err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST || err == CR_COMMANDS_OUT_OF_SYNC ||
         err == CR_CONNECTION_ERROR || err == CR_SERVER_LOST_EXTENDED ||
         err == ER_CONNECTION_KILLED;
}
// Reads and drops every further result of a multi-statement text; returns
// the error of a later statement, if any. last_affected, when given, takes
// the affected rows of the last one (0 for one that returned rows).
std::string DrainResults(MYSQL* m, int64_t* last_affected = nullptr);
// Writes each "?" outside quotes, backquotes and comments as the literal of
// the matching argument: NULL, 1/0, a number, or a quoted text escaped by
// escape (which must follow the session's SQL mode). Throws Error when the
// counts differ.
std::string Interpolate(const std::string& sql, const std::vector<Json>& args,
                        const std::function<std::string(const std::string&)>& escape);
// Connects to addr:port, starts TLS the way a MySQL client does, and verifies
// the server's certificate (ca_file when given, else the system store) for
// expected_host. Returns the certificate's SHA-1 fingerprint in hex, to pin
// the sessions that then connect to the same address. Throws Error.
std::string ProbeCertificate(const std::string& addr, int port, const std::string& expected_host,
                             const std::string& ca_file, const std::string& client_cert,
                             const std::string& client_key);

// The session's current database as the server reported it; "" when unknown.
std::string SessionDatabase(MYSQL* m);
// Makes database the session's current one (USE), unless it is already.
// Throws Error with the server's message.
void UseDatabase(MySession& session, const std::string& database);

// A pooled session, waited for (and connected) under ctx, its statements
// then run under ctx.
inline SessionPool::Lease Take(Shared& s, const Context& ctx) {
  auto lease = s.pool->Acquire(ctx);
  lease->ctx = ctx;
  lease->killer = s.killer;
  return lease;
}

// Runs f on a pooled session under ctx; a session whose connection failed in
// f is not reused.
template <typename F>
auto OnPooled(Shared& s, const Context& ctx, F&& f) {
  auto lease = Take(s, ctx);
  try {
    return f(*lease);
  } catch (...) {
    if (ConnectionLost(mysql_errno(lease->m))) lease.MarkBroken();
    // A statement the cancel killed fails as the context's error.
    if (ctx.Done()) throw Error(ctx.Err());
    throw;
  }
}

// ---- the catalogue (catalog.cpp)

// "0 B", "1.5 KB", "1.0 MB", …
std::string FormatBytes(int64_t n);
// A column default as the server reports it, as an SQL expression.
std::string QuoteDefaultIfNeeded(const std::string& s);
// The account query for a driver type.
std::string ListUsersQuery(const std::string& driver_type);
// One account from a row of ListUsersQuery(driver_type): name, host and, on
// MySQL, account_locked ("Y" = locked). nullopt for a row that does not fit.
std::optional<User> UserFromRow(const std::string& driver_type,
                                const std::vector<std::optional<std::string>>& row);
// The grants of every account the session may see, from information_schema:
// one row per privilege and scope, as grantee ('user'@'host'), privilege,
// grantable ("YES"/"NO"), schema, table and column (NULL where the scope is
// wider).
std::string PrivilegesQuery();
// Gives each user the privileges of the rows of PrivilegesQuery() whose
// grantee is that account, scope by scope: the global ones as the server
// names them ("SELECT", "CREATE USER"), then those on a database
// ("SELECT ON shop.*"), on a table ("UPDATE ON shop.orders") and on columns
// ("SELECT (id, name) ON shop.orders", by name), each scope followed by "GRANT OPTION"
// (with its " ON …") when it may be passed on. USAGE, which grants nothing,
// is left out. Rows that fit no user or no known scope are skipped.
void AddPrivileges(std::vector<User>& users,
                   const std::vector<std::vector<std::optional<std::string>>>& rows);

// An object's CREATE text as SHOW CREATE gives it, with the session settings
// the server keeps beside it and applies when the object runs.
struct CreateText {
  std::string create;
  std::string sql_mode;              // routines and triggers; empty otherwise
  std::string collation_connection;  // routines, triggers and views; empty otherwise
  bool view = false;                 // SHOW CREATE TABLE named a view
};
// "SHOW CREATE <kind> `database`.`name`" for kind TABLE (also a view), VIEW,
// SEQUENCE, TRIGGER, FUNCTION, PROCEDURE, PACKAGE or PACKAGE BODY, run in
// that database (a view's text then names the objects of its own database
// without the database); nullopt when the server answers without a text (an
// account that may not read a routine's). Throws Error with the server's
// message, or for another kind.
std::optional<CreateText> ShowCreate(MySession& session, const std::string& kind,
                                     const std::string& database, const std::string& name);
// A table's CREATE text (create_table, as SHOW CREATE TABLE gave it) in
// parts that run in any database, an empty one too: the sequences its
// defaults call, CREATE TABLE without its foreign keys, and each foreign key
// as "ALTER TABLE `table` ADD CONSTRAINT …"; calls of the database's own
// sequences name no database. Texts without their ";".
struct TableParts {
  std::vector<std::string> sequences;  // CREATE SEQUENCE
  std::string create;
  std::vector<std::string> foreign_keys;
};
TableParts TableCreateParts(MySession& session, const std::string& database,
                            const std::string& table, const std::string& create_table);

// A CREATE TABLE text as SHOW CREATE TABLE writes it, split so that tables
// that refer to each other can be made in any order: the text without its
// FOREIGN KEY constraints (unchanged when it has none), and each of those
// constraints as the server wrote it ("CONSTRAINT `n` FOREIGN KEY (…)
// REFERENCES … ON DELETE …"), ready to follow "ALTER TABLE `t` ADD ".
struct TableText {
  std::string create;
  std::vector<std::string> foreign_keys;
};
TableText SplitForeignKeys(const std::string& create_table);
// The text with each sequence call on a sequence of the database —
// nextval(`database`.`s`), lastval(…), setval(…), as the server writes a
// column default — naming the sequence alone, so that it calls the sequence
// of whatever database it runs in. Literals and comments are left alone.
std::string LocalSequenceCalls(const std::string& text, const std::string& database);
// The sequences of the database that the text calls that way, each once, in
// the order of their first call.
std::vector<std::string> SequencesCalled(const std::string& text, const std::string& database);
// Whether the text names `database`.`name` outside its literals and comments
// (information_schema.VIEWS writes every table a view reads so).
bool NamesObject(const std::string& text, const std::string& database, const std::string& name);

// ---- the dump (dump.cpp)

// The names in an order in which each comes after the names it uses
// (uses(a, b): a needs b first): of the names ready, the first by name goes
// next; when none is ready (a cycle), the first name still waiting.
std::vector<std::string> DependencyOrder(
    std::vector<std::string> names,
    const std::function<bool(const std::string&, const std::string&)>& uses);
// A DELIMITER for writing the text as one statement: ";;", or the first of
// "$$", "//", "//1", "//2", … that the text does not hold.
std::string DelimiterFor(const std::string& text);

// ---- administration (admin.cpp)

// The CREATE TABLE text of a designed table, in database.
std::string CreateTableSQL(const std::string& database, const TableDefinition& def);
// A privilege keyword phrase: letters and underscores in words joined by single spaces.
bool ValidPrivilege(const std::string& p);

// ---- the driver (driver.cpp)

// Whether a version text names a MariaDB server.
bool IsMariaDBVersion(const std::string& version);

// The pooled session a pinned session of this driver holds; ErrNotSupported
// for any other session.
SessionPool::Lease& PinnedLease(driver::Session& session);

// ---- values (values.cpp)

// How a column's values are read, by its type as the client reports it.
enum class FieldKind {
  kInteger,     // TINYINT, SMALLINT, MEDIUMINT, INT, YEAR: a signed number
  kBigInteger,  // BIGINT: a signed number, or unsigned with UNSIGNED_FLAG
  kFloat,       // FLOAT, DOUBLE: a decimal text
  kBits,        // BIT(n): up to eight bytes, the most significant first
  kGeometry,    // the geometries: bytes
  kString,      // CHAR, VARCHAR, the TEXTs; under the binary character set
                // (63) BINARY, VARBINARY and the BLOBs
  kDate,        // DATE: "YYYY-MM-DD"
  kDateTime,    // DATETIME, TIMESTAMP: "YYYY-MM-DD HH:MM:SS[.ffffff]"
  kText,        // every other type (DECIMAL, TIME, JSON, ENUM, SET, …): text as sent
};
// The kind of f's values. The one reading of the client's field types that
// the result cells (ReadCell) and the dump's literals both follow.
inline FieldKind KindOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_YEAR:
      return FieldKind::kInteger;
    case MYSQL_TYPE_LONGLONG:
      return FieldKind::kBigInteger;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return FieldKind::kFloat;
    case MYSQL_TYPE_BIT:
      return FieldKind::kBits;
    case MYSQL_TYPE_GEOMETRY:
      return FieldKind::kGeometry;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return FieldKind::kString;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return FieldKind::kDate;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return FieldKind::kDateTime;
    default:
      return FieldKind::kText;
  }
}
// Whether f's bytes are in the binary character set (BINARY, VARBINARY, the
// BLOBs, the geometries) rather than text.
inline bool IsBinary(const MYSQL_FIELD& f) { return f.charsetnr == 63; }

// The column's server type name, upper case, "UNSIGNED " in front of unsigned integers.
std::string FieldTypeName(const MYSQL_FIELD& f);
// A result value by its column's type (NULL, number, RFC 3339 text, bytes),
// referring to data or, for what the driver formats itself, to scratch.
Cell ReadCell(const MYSQL_FIELD& f, const char* data, unsigned long len, std::string& scratch);
// "2024-03-01 10:20:30[.ffffff]" or "2024-03-01" → "2024-03-01T10:20:30[.ffffff]Z"
// (SqlTimeToRfc3339: the fraction without trailing zeros, none when it is
// zero; the session's time zone is UTC); anything else (zero dates)
// unchanged.
std::string Rfc3339FromServer(std::string_view text);
// The same, written into out (whose memory is reused).
void Rfc3339FromServer(std::string_view text, std::string& out);
// The value a row edit binds for a column of the given COLUMN_TYPE, from the
// form the page holds: for the binary types (BINARY, VARBINARY, the BLOBs,
// the geometries) a value in the hex form "\x…" as its bytes (a Json
// binary); for BIT a decimal text (a number past 2^53) as that unsigned
// number; for DATETIME and TIMESTAMP an RFC 3339 time as
// "YYYY-MM-DD HH:MM:SS[.ffffff]" in UTC, the session's time zone, and for DATE
// as "YYYY-MM-DD". Every other value is returned as it is.
Json EditValue(const std::string& column_type, const Json& value);

}  // namespace ostrel::driver::mysql
