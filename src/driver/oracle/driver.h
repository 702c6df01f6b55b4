// oracle::Driver — the driver for Oracle Database services, on Oracle's client
// library loaded at run time (oci.h) behind the Connection seam (session.h).
//
// The schemas of the service (its users) are the databases of the contract.
// Connect opens a pool of at most 10 logged-in sessions to
// "host:port/service" (internal.h ConnectString; user and password travel as
// separate attributes) and pings one within 15 seconds. Without the client
// library, Connect fails with the loader's text and every other driver
// works on.
//
// Statements. A text is sent statement by statement under the terminator
// rule (internal.h Statements), stopping at the first refusal, which the
// summary reports; each statement commits when it succeeds. A query's rows
// reach the sink as the client fetches them. With ExecOptions.database the
// session is switched to that schema (upper-cased) for the text and back to
// the login's schema afterwards; a session whose switch back fails is
// closed, never reused in the wrong schema.
//
// Names. Schemas are upper-cased, as Oracle stores its users; table and
// column names are used as given, which is the stored case the catalogue
// returns.
//
// Safe for concurrent use: the pool is guarded by a mutex, and each call
// borrows its own session.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "driver/oracle/session.h"
#include "driver/pool.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::oracle {

// The tables one round of TableStructures' queries names (two binds each).
inline constexpr size_t kStructuresAtOnce = 500;

// The anonymous block RunGroup sends for statements (each one statement
// without its terminator): each run by EXECUTE IMMEDIATE of its text as a
// literal (a text past 16,000 bytes as a CLOB of such pieces), its row count
// added up; the first placeholder, an output (kOutputText), receives
// "<done> <rows>" at the end, or "<done> <rows> <SQLERRM>" from the handler
// of the first statement that fails.
std::string GroupBlock(std::span<const std::string> statements);

class Driver : public SqlDriver,
               public AccountAdmin,
               public ProcessAdmin,
               public ObjectAdmin,
               public SessionPinner {
 public:
  // A driver that makes its sessions with connector.
  explicit Driver(Connector connector);
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  DriverType Type() override;
  // ErrAlreadyConnected when connected; the connect string's own refusals
  // (invalid host, invalid service name) before anything is loaded or sent;
  // then the client's (or the loader's) text unchanged.
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void Disconnect() override;
  void Ping(const Context& ctx) override;
  // Honours options.database (the schema switch), row_cap and row_limit
  // (RowGate). Throws ErrNotConnected without a pool.
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // The statements as one anonymous block (GroupBlock), in options.database's
  // schema as Stream switches to it: one round trip. The block runs them
  // one after another and stops at the first that fails, whose error the
  // block hands back through an output placeholder with how far it got;
  // what ran before it is kept, committed with the block. A block the server
  // refuses whole ran nothing: its statements are then run one by one, as
  // the default RunGroup does; so are groups holding a statement that the
  // terminator rule reads as several, or one that returns rows. A pinned session (Pin) runs groups
  // the same way.
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override;
  // A session of the pool for the caller alone.
  std::unique_ptr<driver::Session> Pin(const Context& ctx, const std::string& database) override;

  // Catalogue (catalog.cpp): ALL_ views, the schema upper-cased and bound.
  std::vector<Database> Databases(const Context& ctx) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  // One catalogue query per kind (columns, identities, key, virtual
  // columns, indexes, foreign keys, triggers) for up to kStructuresAtOnce
  // tables at a time, named by (owner, table_name) pairs; each structure as
  // TableStructure reads it. A name that resolves to no one table carries
  // its error; a refused column read is thrown, a refused later read leaves
  // its part empty for every table, as TableStructure does.
  std::vector<StructureRead> TableStructures(const Context& ctx, const std::string& database,
                                             const std::vector<std::string>& tables) override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  std::vector<User> ListUsers(const Context& ctx) override;

  // Table texts (admin.cpp), built without a session. CREATE TABLE names
  // the table in its schema (upper-cased) and keeps every name as given;
  // identity columns are GENERATED ALWAYS AS IDENTITY, DEFAULT comes before
  // NOT NULL, virtual columns keep their clause.
  std::string CreateTableSQL(const std::string& database, const TableDefinition& def) override;
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;

  // Administration (admin.cpp). Each needs a session (ErrNotConnected
  // first) and sends one statement as it is, without the terminator rule;
  // the server's refusal is thrown with its text. A name or password
  // holding a double quote or NUL is refused before anything is sent
  // (kOracleQuoteInName, kNulInName); a password in the server's refusal is
  // masked (MaskPassword of base/mask.h).
  void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                  const std::string& definition) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  // DROP PROCEDURE, FUNCTION or PACKAGE (kind, any case; anything else is
  // FUNCTION) of the routine in database's schema.
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  // A user named as typed, upper-cased, with a random password that is
  // never kept or shown (NewSchemaPassword).
  void CreateDatabase(const Context& ctx, const std::string& name) override;
  void DropDatabase(const Context& ctx, const std::string& name) override;
  // Not offered: ErrNotSupported.
  void RenameDatabase(const Context&, const std::string&, const std::string&) override {
    throw ErrNotSupported();
  }
  void ResetAutoIncrement(const Context&, const std::string&, const std::string&,
                          int64_t) override {
    throw ErrNotSupported();
  }
  // Looks the session's serial number up first; a sid without a session
  // fails with "no session has sid <sid>" and kills nothing.
  void KillProcess(const Context& ctx, int64_t id) override;
  // CreateUser upper-cases the typed name; the others take names as the
  // catalogue lists them. The host is not used.
  void CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                  const std::string& host) override;
  void DropUser(const Context& ctx, const std::string& user, const std::string& host) override;
  void ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                      const std::string& new_password) override;
  // Grants CREATE SESSION; the database and the privilege list are not used.
  void GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                       const std::string& database,
                       const std::vector<std::string>& privileges) override;
  // Does nothing and needs no session.
  void FlushPrivileges(const Context& ctx) override;

  // The SQL dump of a schema (dump.cpp), spooled to a file: sequences,
  // tables without their schema, their rows as one-line INSERTs, identity
  // positions, indexes, then foreign keys, views, routines and triggers.
  // Any failure fails the whole dump, naming the table (and the column of a
  // value it cannot write).
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;

  using SessionPool = Pool<Connection>;

 protected:
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;
  // RAW and BLOB values from BytesForm to bytes; DATE and TIMESTAMP values
  // from the RFC 3339 form the driver delivers to the session's formats.
  Json EditValue(const std::string& type, const Json& value) const override;
  bool EditsNeedTypes() const override { return true; }

 private:
  // The structure of table (its schema set); with strict, a failure of any
  // of its reads is thrown (a dump is never partial), otherwise only the
  // columns' own, as TableStructure does.
  driver::TableStructure ReadStructure(const Context& ctx, const TableName& table, bool strict);
  // Runs one statement as it is; throws the server's refusal.
  void Exec(const Context& ctx, const std::string& sql);
  // The rows of a catalogue query with its values bound, each value as text
  // (null as nullopt); throws ErrNotConnected, or Error with the server's
  // text when it is refused.
  std::vector<std::vector<std::optional<std::string>>> Query(const Context& ctx,
                                                             const std::string& sql,
                                                             const std::vector<Json>& binds);
  // The pool; throws ErrNotConnected without one.
  std::shared_ptr<SessionPool> Sessions();
  // The schema a database argument names: upper-cased, the login's for "".
  std::string SchemaOf(const std::string& database);

  Connector connector_;
  std::mutex mu_;
  std::shared_ptr<SessionPool> pool_;  // guarded by mu_
  ConnectionConfig config_;            // guarded by mu_
};

// A new, unconnected Oracle driver on Oracle's client library.
std::shared_ptr<driver::Driver> New();

// The Oracle dialect, in which the driver spells every statement it builds.
// It lives as long as the program.
const Dialect& Sql();

// The Oracle dialect, in which the driver spells every statement it builds
// (dialect.cpp). It lives as long as the program.
const Dialect& Sql();

}  // namespace ostrel::driver::oracle
