// postgres::Driver — the driver for PostgreSQL servers, on libpq.
//
// A session is bound to one database, so the driver keeps a main pool on the
// configured database (at most 10 sessions) and, on first need, one pool per
// other database a call names (at most 5 sessions each); all of them close at
// Disconnect. TLS, when the connection asks for it, is always verify-full:
// against the configured CA file, else the system's CA bundle, with the
// client certificate and key when given; it never falls back to clear text.
// Through a tunnel (tls_server_name set) the sessions connect to the tunnel's
// address and verify the certificate for the saved host.
// A table text "schema.table" addresses that schema; a bare name the default.
// Every call runs under its Context: sessions connect with libpq's
// non-blocking connect polled under it, and a statement is stopped with
// PQcancel.
// Safe for concurrent use: the per-database pools are guarded by a
// reader-writer lock, and each call borrows its own session.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "driver/dialect.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::postgres {

class Session;
struct Pools;  // the per-database pools of one connection (internal.h)

class Driver : public SqlDriver,
               public AccountAdmin,
               public ProcessAdmin,
               public ObjectAdmin,
               public SessionPinner,
               public BulkWriter {
 public:
  Driver();
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                      const std::string& new_password) override;
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void CreateDatabase(const Context& ctx, const std::string& name) override;
  std::string CreateTableSQL(const std::string& database, const TableDefinition& def) override;
  void CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                  const std::string& host) override;
  void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                  const std::string& definition) override;
  std::vector<Database> Databases(const Context& ctx) override;
  void Disconnect() override;
  void DropDatabase(const Context& ctx, const std::string& name) override;
  // kind "PROCEDURE" drops a procedure, "AGGREGATE" an aggregate (DROP
  // ROUTINE, by its name alone), any other kind a function.
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  void DropUser(const Context& ctx, const std::string& user, const std::string& host) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  // A script that psql restores into an empty database as the same
  // database (a dump of some tables: those tables with their sequences,
  // types, indexes, rules, triggers and the routines these call), read in
  // one snapshot; what it cannot carry is named at its top. With
  // add_drop_table it replaces what it makes in one transaction.
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;
  // Runs one statement on a session of the pool of options.database (the
  // main pool when ""); a statement that returns rows runs in single-row
  // mode, each row handed to the sink as it arrives. Honours options.row_cap
  // and row_limit through RowGate (past the limit, the rest of the result is
  // drained unread, as single-row mode must).
  // Result columns are typed by the server's type names.
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // The statements on a session of options.database's pool as one simple
  // query: one round trip (see RunGroupOn in session.h). Not libpq's
  // pipeline mode: its extended protocol costs the server about three times
  // as much for an INSERT of a long VALUES list.
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override;
  // A session of database's pool (the main pool for ""), held until the
  // returned object is destroyed; its statements run in that database.
  std::unique_ptr<driver::Session> Pin(const Context& ctx, const std::string& database) override;
  bool SessionsPerDatabase() const override { return true; }
  // COPY … FROM STDIN in text form on session, one of this driver's pinned
  // sessions; each value written as the text that gives what its literal
  // would store (bulk.cpp).
  std::unique_ptr<BulkLoad> BeginBulk(const Context& ctx, driver::Session& session,
                                      const std::string& database, const TableName& table,
                                      const std::vector<std::string>& columns) override;
  void FlushPrivileges(const Context& ctx) override;
  // Functions, procedures and aggregates, one per name, each with its whole
  // CREATE text.
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  void GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                       const std::string& database,
                       const std::vector<std::string>& privileges) override;
  void KillProcess(const Context& ctx, int64_t id) override;
  std::vector<User> ListUsers(const Context& ctx) override;
  void Ping(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  void RenameDatabase(const Context& ctx, const std::string& old_name,
                      const std::string& new_name) override;
  void ResetAutoIncrement(const Context& ctx, const std::string& database, const std::string& table,
                          int64_t next_value) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  // A view's CREATE VIEW; a table's statements that make it on an empty
  // database where its types and the other tables exist: the sequences it
  // uses, CREATE TABLE (checks, keys, INHERITS or PARTITION OF), its foreign
  // keys as ALTER TABLE … ADD CONSTRAINT after it, its indexes.
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;
  std::vector<StructureRead> TableStructures(const Context& ctx, const std::string& database,
                                             const std::vector<std::string>& tables) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  DriverType Type() override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;

  // How many per-database pools are open (for tests and diagnostics).
  size_t DatabasePoolCount() const;

 protected:
  // The statement on a session of the database, values as text parameters;
  // the rows matched are its command tag's count.
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;
  // A bytea value as the hex form: kept when it is one, otherwise the text's
  // bytes in it (the escape form would read a backslash as an escape).
  Json EditValue(const std::string& type, const Json& value) const override;
  bool EditsNeedTypes() const override { return true; }

 private:
  std::shared_ptr<Pools> pools_;
};

// A new, unconnected PostgreSQL driver (the "postgresql" factory).
std::shared_ptr<driver::Driver> New();

// The PostgreSQL dialect, in which the driver spells every statement it
// builds. It lives as long as the program.
const Dialect& Sql();

// The clause the catalogue gives a column that the server fills, as its
// definition writes it: "GENERATED ALWAYS AS (…) STORED", "GENERATED ALWAYS
// AS IDENTITY" or "GENERATED BY DEFAULT AS IDENTITY"; "" for any other
// column (another server's extra words among them).
const std::string& ColumnClause(const TableColumn& c);
// Whether that clause is an identity's.
bool IsIdentity(const TableColumn& c);

}  // namespace ostrel::driver::postgres
