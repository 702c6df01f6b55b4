// mysql::Driver — the driver for MySQL and MariaDB servers, on MariaDB
// Connector/C, with the shared session pool.
//
// Every session speaks utf8mb4 with the time zone set to UTC, refuses LOAD
// DATA LOCAL, and accepts clear-text authentication only over TLS. With
// useSSL the connection must be TLS and the server's certificate is verified
// against the host the user typed — through a tunnel (host and port a
// loopback address), against tls_server_name — with caCert when given, else
// the system store. A session that sits inside a transaction, or
// that lost its connection, is closed instead of going back to the pool.
// Every call runs under its Context: sessions connect with the client's
// non-blocking connect polled under it, and a statement is stopped with
// KILL QUERY sent on a side session of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "driver/dialect.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::mysql {

struct Shared;  // pool and connect settings of one connection

class Driver : public SqlDriver,
               public AccountAdmin,
               public ProcessAdmin,
               public ObjectAdmin,
               public SessionPinner,
               public BulkWriter {
 public:
  Driver();
  ~Driver() override;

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
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  void DropUser(const Context& ctx, const std::string& user, const std::string& host) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;
  // Runs one statement on a pooled session (USE options.database first when
  // given); a statement that returns rows is read with use-result, each row
  // handed to the sink as it is fetched. Honours options.row_cap and
  // row_limit through RowGate (past the limit, the rest of the result is
  // drained unread).
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // The statements as one multi-statement text on a pooled session (USE
  // options.database first when given): one round trip; the server stops at
  // the first that fails.
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override;
  void FlushPrivileges(const Context& ctx) override;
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
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;
  std::vector<StructureRead> TableStructures(const Context& ctx, const std::string& database,
                                             const std::vector<std::string>& tables) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  DriverType Type() override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;

  // Any session: a statement names its database itself (ExecOptions).
  std::unique_ptr<Session> Pin(const Context& ctx, const std::string& database) override;
  // On MariaDB a prepared INSERT bound as arrays, on session (one of this
  // driver's pinned sessions); null on a MySQL server (bulk.cpp).
  std::unique_ptr<BulkLoad> BeginBulk(const Context& ctx, Session& session,
                                      const std::string& database, const TableName& table,
                                      const std::vector<std::string>& columns) override;

 protected:
  // A server-side prepared statement on a pooled session; the rows matched
  // are an UPDATE's "Rows matched", else the affected rows.
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;
  // Binary values in the hex form as their bytes, RFC 3339 times in the
  // columns' own literal form (mysql::EditValue).
  Json EditValue(const std::string& type, const Json& value) const override;
  bool EditsNeedTypes() const override { return true; }

 private:
  std::shared_ptr<Shared> Get();  // the open connection, or ErrNotConnected

  std::mutex mu_;
  std::shared_ptr<Shared> shared_;  // guarded by mu_
  DriverType type_ = "mysql";       // guarded by mu_
};

// Makes a new, unconnected driver (the "mysql" and "mariadb" factories).
std::shared_ptr<driver::Driver> New();

// The MySQL dialect (MariaDB's too), in which the driver spells every
// statement it builds. It lives as long as the program.
const Dialect& Sql();
// What an index statement writes before INDEX for the index's kind:
// "FULLTEXT ", "SPATIAL ", "UNIQUE " or "".
std::string IndexKind(const Index& index);

}  // namespace ostrel::driver::mysql
