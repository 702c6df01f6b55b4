// mssql::Driver — the driver for Microsoft SQL Server, on unixODBC with
// FreeTDS's ODBC driver.
//
// One pool of at most 10 sessions serves every database of the server: the
// catalogue reads name the database in their text ([d].sys.tables), and a
// call for a database runs USE on the session it holds. A session goes back
// to the pool in the database it started in; one left inside a transaction
// (@@TRANCOUNT > 0), cancelled mid-statement or broken is closed instead.
// The login is always encrypted (TLS); FreeTDS 1.3 offers no per-connection
// certificate check, so the certificate is not verified (see the README).
// Through SSH the driver connects to the tunnel's address like any other.
// Every text and its bound values pass the one Link of a session (session.h).
// Safe for concurrent use: each call holds its own session.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "driver/mssql/session.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::mssql {

// Where Debian installs FreeTDS's ODBC driver; the build may name another.
#ifndef OSTREL_MSSQL_ODBC_DRIVER
#define OSTREL_MSSQL_ODBC_DRIVER "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"
#endif
inline constexpr const char* kOdbcDriver = OSTREL_MSSQL_ODBC_DRIVER;

// Seconds a login may take before Connect gives up.
inline constexpr int kLoginTimeoutSeconds = 15;

// The tables one round of TableStructures' queries lists (a table value
// constructor holds at most 1,000 rows).
inline constexpr size_t kStructuresAtOnce = 500;

// The batch RunGroup sends for statements: each statement (the blanks and
// ";" at its ends cut, then a line break and ";"), followed by a check that
// returns from the batch when it failed and a one-row result of its row
// count under the column kGroupMarker; a first such result, before any
// statement, says that the batch compiled and started.
std::string GroupText(std::span<const std::string> statements);
inline constexpr const char* kGroupMarker = "ostrel_group_done";

class Driver final : public SqlDriver,
                     public AccountAdmin,
                     public ProcessAdmin,
                     public ObjectAdmin,
                     public SessionPinner {
 public:
  // A driver whose sessions links opens, with the ODBC driver library at
  // odbc_driver.
  explicit Driver(LinkFactory links, std::string odbc_driver = kOdbcDriver);
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  DriverType Type() override;
  // Refuses a configuration the connection string cannot carry and a
  // missing ODBC driver before anything loads; then opens one session
  // (within kLoginTimeoutSeconds) and checks it answers.
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void Disconnect() override;
  void Ping(const Context& ctx) override;
  // Runs the text as one batch on a session, in options.database when set
  // (a USE the server refuses is the result's error, and the text is not
  // run). The first result set's columns and rows reach the sink as they
  // are fetched, through RowGate; the text's later results are read to
  // their end, so that a later statement's refusal reaches the error. A
  // failure after rows were sent keeps them (is_select stays true).
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // The statements as one batch (GroupText), in options.database: one round
  // trip. After each statement the batch stops itself when the statement
  // failed, and otherwise hands back a one-row result of the rows it
  // changed, so that the results tell how far the batch got. A batch the
  // server refuses as a whole (a statement that does not parse) ran
  // nothing; its statements are then run one by one, as the default
  // RunGroup does, to find the one refused. A pinned session (Pin) runs
  // groups the same way.
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override;
  std::unique_ptr<driver::Session> Pin(const Context& ctx, const std::string& database) override;

  std::vector<Database> Databases(const Context& ctx) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  // One catalogue query per kind (columns, key, indexes, foreign keys,
  // triggers) for up to kStructuresAtOnce tables at a time, the tables
  // listed in the query by their OBJECT_ID; each structure as
  // TableStructure reads it. A name that resolves to no one table carries
  // its error; a refused query is thrown.
  std::vector<StructureRead> TableStructures(const Context& ctx, const std::string& database,
                                             const std::vector<std::string>& tables) override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  std::vector<User> ListUsers(const Context& ctx) override;

  // CREATE TABLE [d].dbo.[t] (or the table's own schema), the columns one a
  // line, the key as CONSTRAINT [PK_t]; built from the definition alone.
  std::string CreateTableSQL(const std::string& database, const TableDefinition& def) override;
  // CreateTableSQL of the table's structure (its key's columns in column order).
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;
  // DBCC CHECKIDENT of the table named as OBJECT_ID reads it.
  void ResetAutoIncrement(const Context& ctx, const std::string& database, const std::string& table,
                          int64_t next_value) override;
  void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                  const std::string& definition) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  // A kind holding "PROCEDURE" (any case: "SQL_STORED_PROCEDURE" as Functions
  // reports it) drops a procedure, any other a function.
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  void CreateDatabase(const Context& ctx, const std::string& name) override;
  // Ends the database's other sessions first; when the DROP is refused, the
  // database is opened to them again and the DROP's error returned.
  void DropDatabase(const Context& ctx, const std::string& name) override;
  void RenameDatabase(const Context& ctx, const std::string& old_name,
                      const std::string& new_name) override;
  void KillProcess(const Context& ctx, int64_t id) override;
  // Logins; passwords travel as N'…' literals, masked in the server's
  // refusals (MaskPassword of base/mask.h). The host is not used: SQL
  // Server logins have none.
  void CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                  const std::string& host) override;
  void DropUser(const Context& ctx, const std::string& user, const std::string& host) override;
  void ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                      const std::string& new_password) override;
  // Maps the login into database as a user of its name, then grants;
  // every privilege is checked against SQL Server's database permissions
  // before anything is sent ("invalid privilege: …").
  void GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                       const std::string& database,
                       const std::vector<std::string>& privileges) override;
  // The database as a script of GO-separated batches (dump.cpp says in
  // which order): schemas, alias types, sequences, each table's CREATE
  // TABLE, rows as one-line INSERTs (an identity table's between SET
  // IDENTITY_INSERT ON and OFF on that line), identity position and
  // indexes, then checks and foreign keys, views, routines and triggers
  // made from their text. Objects are named [schema].[name] so that it
  // loads into any database; honours tables (their triggers and the
  // functions they call, no other views or routines), include_structure,
  // include_data and add_drop_table. What it cannot carry is named at its
  // top. Any failure fails the dump, naming the table.
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;
  // SQL Server has no such step: succeeds, also unconnected.
  void FlushPrivileges(const Context& ctx) override;

  struct State;

 protected:
  // The statement with its values bound as ODBC parameters, in database;
  // the rows it matched.
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;
  // binary, varbinary and image values from the page's hex form back to
  // bytes; datetime2, datetimeoffset, time and date from RFC 3339.
  Json EditValue(const std::string& type, const Json& value) const override;
  bool EditsNeedTypes() const override { return true; }

 private:
  // The rows of a catalogue query as Json values (cells as the page gets
  // them); the query's refusal, also one after some rows, is thrown.
  std::vector<std::vector<Json>> Rows(const Context& ctx, const std::string& text);
  // Throws ErrNotConnected unless connected.
  void CheckConnected();
  // Runs text on one session, after USE database when database is set;
  // throws the server's refusal.
  void Run(const Context& ctx, const std::string& database, const std::string& text);

  // What the dump writes of a table but its rows (dump.cpp); the
  // catalogue's refusal is thrown.
  struct DumpTable;
  DumpTable ReadTableText(const Context& ctx, const std::string& database, const TableName& t);

  std::shared_ptr<State> state_;
};

// A new, unconnected driver on unixODBC and FreeTDS.
std::shared_ptr<driver::Driver> New();

// The SQL Server dialect, in which the driver spells every statement it
// builds (dialect.cpp). It lives as long as the program.
const Dialect& Sql();

}  // namespace ostrel::driver::mssql
