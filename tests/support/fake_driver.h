// FakeDriver — a scriptable driver for tests.
//
// Records every call (operation, arguments and, for Execute, the context's
// database) and answers from scripted values. Set the public fields before
// the driver is shared with other threads; calls() may be read at any time.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/dialect.h"
#include "driver/driver.h"

namespace ostrel::testing {

class FakeDriver : public driver::Driver,
                   public driver::AccountAdmin,
                   public driver::ProcessAdmin,
                   public driver::ObjectAdmin {
 public:
  struct Call {
    std::string op;
    std::vector<std::string> args;
    std::string database;  // Execute: the statement's options.database
    int session = 0;       // PinningFakeDriver: the pinned session it ran on, 0 for none
    bool operator==(const Call&) const = default;
  };

  explicit FakeDriver(driver::DriverType type = driver::kSQLite) : type(std::move(type)) {}

  // --- script ---
  driver::DriverType type;
  // A statement's result per exact text, else default_result.
  std::map<std::string, driver::QueryResult> results;
  driver::QueryResult default_result;
  // A statement blocks until its context is cancelled, then returns a result
  // whose error is the context's error.
  bool block_until_cancelled = false;
  // The same for these statements only.
  std::set<std::string> blocking;
  // Calls of these operations ("Tables", "Connect", …) block until their
  // context ends, then throw its error, as a call held by the server would.
  std::set<std::string> blocking_ops;
  // When not empty, a statement throws Error(this) after handing its rows to
  // the sink (a connection lost while reading them).
  std::string fail_after_rows;
  // Called with each call before it answers; may throw to fail the call.
  std::function<void(const Call&)> on_call;
  std::string connect_error;  // Connect throws this when not empty
  std::vector<driver::Database> databases;
  std::vector<driver::Table> tables;
  std::vector<driver::View> views;
  // Per database, in place of tables and views for the databases they name.
  std::map<std::string, std::vector<driver::Table>> tables_in;
  std::map<std::string, std::vector<driver::View>> views_in;
  std::vector<driver::StoredProcedure> functions;
  std::vector<driver::User> users;
  std::vector<driver::Process> processes;
  driver::ServerInfo server_info;
  driver::TableStructure structure;
  // Per table name, in place of structure for the tables it names.
  std::map<std::string, driver::TableStructure> structures;
  std::string create_table_text = "CREATE TABLE fake";
  std::string dump_text;

  // --- observation ---
  std::vector<Call> calls() const;
  // The statements Execute received, in order.
  std::vector<std::string> statements() const;
  bool connected() const { return connected_; }
  // The config the last Connect was given (also one that failed).
  std::optional<driver::ConnectionConfig> connected_with() const;
  // Execute calls currently inside the driver.
  int executing() const { return executing_; }
  // Calls of blocking_ops currently blocked in the driver.
  int held() const { return held_; }

  // --- the contract ---
  std::string AlterTableSQL(const std::string& database, const driver::TableStructure& current,
                            const driver::TableDefinition& desired) override;
  void ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                      const std::string& password) override;
  void Connect(const Context& ctx, const driver::ConnectionConfig& config) override;
  void CreateDatabase(const Context& ctx, const std::string& name) override;
  std::string CreateTableSQL(const std::string& database,
                             const driver::TableDefinition& def) override;
  void CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                  const std::string& host) override;
  void CreateView(const Context& ctx, const std::string& database, const std::string& name,
                  const std::string& definition) override;
  std::vector<driver::Database> Databases(const Context& ctx) override;
  void DeleteRow(const Context& ctx, const std::string& database, const std::string& table,
                 const driver::ValueMap& key) override;
  void Disconnect() override;
  void DropDatabase(const Context& ctx, const std::string& name) override;
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  std::string DropTableSQL(const std::string& database, const std::string& table) override;
  void DropUser(const Context& ctx, const std::string& user, const std::string& host) override;
  void DropView(const Context& ctx, const std::string& database, const std::string& name) override;
  std::unique_ptr<driver::TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                                   const driver::DumpOptions& options) override;
  // Records "Execute" (with options.database) and hands the scripted result
  // to the sink as a driver would: its columns, then each row.
  driver::ResultSummary Stream(const Context& ctx, const std::string& statement,
                               const driver::ExecOptions& options,
                               driver::ResultSink& sink) override;
  std::vector<driver::Feature> Features() override;
  // The options of the latest statement.
  std::optional<driver::ExecOptions> last_options() const;
  void FlushPrivileges(const Context& ctx) override;
  std::vector<driver::StoredProcedure> Functions(const Context& ctx,
                                                 const std::string& database) override;
  void GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                       const std::string& database,
                       const std::vector<std::string>& privileges) override;
  void InsertRow(const Context& ctx, const std::string& database, const std::string& table,
                 const driver::ValueMap& values) override;
  void KillProcess(const Context& ctx, int64_t id) override;
  std::vector<driver::User> ListUsers(const Context& ctx) override;
  void Ping(const Context& ctx) override;
  std::vector<driver::Process> Processes(const Context& ctx) override;
  void RenameDatabase(const Context& ctx, const std::string& old_name,
                      const std::string& new_name) override;
  void ResetAutoIncrement(const Context& ctx, const std::string& database, const std::string& table,
                          int64_t next_value) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::string ShowCreateTable(const Context& ctx, const std::string& database,
                              const std::string& table) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  std::vector<driver::Table> Tables(const Context& ctx, const std::string& database) override;
  driver::DriverType Type() override { return type; }
  // The dialect of type (DialectOf in dialects.h), as the real driver of that
  // type speaks it.
  const driver::Dialect* SqlDialect() override;
  void UpdateRow(const Context& ctx, const std::string& database, const std::string& table,
                 const driver::ValueMap& key, const driver::ValueMap& values) override;
  std::vector<driver::View> Views(const Context& ctx, const std::string& database) override;

 protected:
  // Records the call, runs on_call, and (when needs_client) refuses without a connection.
  void Record(std::string op, std::vector<std::string> args, bool needs_client = true,
              std::string database = "", int session = 0);
  // A call that reaches the server: Record, then, as a driver honours its
  // context, Error(ctx.Err()) once ctx has ended (after blocking until then
  // for an operation in blocking_ops).
  void Record(const Context& ctx, std::string op, std::vector<std::string> args,
              bool needs_client = true);
  driver::ResultSummary StreamOn(const Context& ctx, const std::string& statement,
                                 const driver::ExecOptions& options, driver::ResultSink& sink,
                                 int session);

 private:
  std::optional<driver::ExecOptions> last_options_;

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::atomic<bool> connected_{false};
  std::atomic<int> executing_{0};
  std::atomic<int> held_{0};
  std::optional<driver::ConnectionConfig> config_;
};

// A FakeDriver that also pins sessions. Pin records "Pin" (with the database
// it was asked for), a statement run
// on the session records "Execute" with the session's number (from 1), and
// the session records "Discard" and, when it is handed back, "Release".
class PinningFakeDriver : public FakeDriver, public driver::SessionPinner {
 public:
  using FakeDriver::FakeDriver;
  std::unique_ptr<driver::Session> Pin(const Context& ctx, const std::string& database) override;
  // As the real driver of the type: true for "postgresql".
  bool SessionsPerDatabase() const override;

 private:
  class FakeSession;
  std::atomic<int> next_session_{1};
};

// "{"a":1}"-style text of a value map, for recorded arguments.
std::string MapText(const driver::ValueMap& values);

}  // namespace ostrel::testing
