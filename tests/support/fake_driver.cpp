#include "support/fake_driver.h"

#include <chrono>

#include "support/dialects.h"

namespace ostrel::testing {

using namespace driver;

std::string MapText(const ValueMap& values) {
  Json j = Json::object();
  for (const auto& [k, v] : values) j[k] = v;
  return DumpJson(j);
}

std::vector<FakeDriver::Call> FakeDriver::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeDriver::statements() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) {
    if (call.op == "Execute") out.push_back(call.args.at(0));
  }
  return out;
}

std::optional<ConnectionConfig> FakeDriver::connected_with() const {
  std::lock_guard lock(mu_);
  return config_;
}

void FakeDriver::Record(std::string op, std::vector<std::string> args, bool needs_client,
                        std::string database, int session) {
  Call call{std::move(op), std::move(args), std::move(database), session};
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
  }
  if (on_call) on_call(call);
  if (needs_client && !connected_) throw ErrNotConnected();
}

void FakeDriver::Record(const Context& ctx, std::string op, std::vector<std::string> args,
                        bool needs_client) {
  bool hold = blocking_ops.count(op) > 0;
  Record(std::move(op), std::move(args), needs_client);
  if (hold) {
    ++held_;
    // Bounded, so that a test that forgets to cancel fails instead of hanging.
    ctx.WaitFor(std::chrono::seconds(30));
    --held_;
    if (!ctx.Done()) throw Error("fake driver: never cancelled");
  }
  ctx.ThrowIfDone();
}

std::string FakeDriver::AlterTableSQL(const std::string& database, const driver::TableStructure&,
                                      const TableDefinition& desired) {
  Record("AlterTableSQL", {database, desired.name}, false);
  return "-- No changes detected";
}

void FakeDriver::ChangePassword(const Context& ctx, const std::string& user,
                                const std::string& host, const std::string& password) {
  Record(ctx, "ChangePassword", {user, host, password});
}

void FakeDriver::Connect(const Context& ctx, const ConnectionConfig& config) {
  Record(ctx, "Connect", {config.id}, false);
  if (connected_) throw ErrAlreadyConnected();
  {
    std::lock_guard lock(mu_);
    config_ = config;
  }
  if (!connect_error.empty()) throw Error(connect_error);
  connected_ = true;
}

void FakeDriver::CreateDatabase(const Context& ctx, const std::string& name) {
  Record(ctx, "CreateDatabase", {name});
}

std::string FakeDriver::CreateTableSQL(const std::string& database, const TableDefinition& def) {
  Record("CreateTableSQL", {database, def.name}, false);
  return create_table_text;
}

void FakeDriver::CreateUser(const Context& ctx, const std::string& user,
                            const std::string& password, const std::string& host) {
  Record(ctx, "CreateUser", {user, password, host});
}

void FakeDriver::CreateView(const Context& ctx, const std::string& database,
                            const std::string& name, const std::string& definition) {
  Record(ctx, "CreateView", {database, name, definition});
}

std::vector<Database> FakeDriver::Databases(const Context& ctx) {
  Record(ctx, "Databases", {});
  return databases;
}

void FakeDriver::DeleteRow(const Context& ctx, const std::string& database,
                           const std::string& table, const ValueMap& key) {
  Record(ctx, "DeleteRow", {database, table, MapText(key)});
}

void FakeDriver::Disconnect() {
  Record("Disconnect", {}, false);
  if (!connected_.exchange(false)) throw ErrNotConnected();
}

void FakeDriver::DropDatabase(const Context& ctx, const std::string& name) {
  Record(ctx, "DropDatabase", {name});
}

void FakeDriver::DropRoutine(const Context& ctx, const std::string& database,
                             const std::string& name, const std::string& kind) {
  Record(ctx, "DropRoutine", {database, name, kind});
}

std::string FakeDriver::DropTableSQL(const std::string& database, const std::string& table) {
  Record("DropTableSQL", {database, table}, false);
  return "DROP TABLE \"" + table + "\"";
}

void FakeDriver::DropUser(const Context& ctx, const std::string& user, const std::string& host) {
  Record(ctx, "DropUser", {user, host});
}

void FakeDriver::DropView(const Context& ctx, const std::string& database,
                          const std::string& name) {
  Record(ctx, "DropView", {database, name});
}

std::unique_ptr<TextReader> FakeDriver::DumpDatabase(const Context& ctx,
                                                     const std::string& database,
                                                     const DumpOptions& options) {
  Record(ctx, "DumpDatabase", {database, DumpJson(Json(options))});
  return ReadUnder(ctx, std::make_unique<StringReader>(dump_text));
}

ResultSummary FakeDriver::Stream(const Context& ctx, const std::string& statement,
                                 const ExecOptions& options, ResultSink& sink) {
  return StreamOn(ctx, statement, options, sink, 0);
}

std::optional<ExecOptions> FakeDriver::last_options() const {
  std::lock_guard lock(mu_);
  return last_options_;
}

ResultSummary FakeDriver::StreamOn(const Context& ctx, const std::string& statement,
                                   const ExecOptions& options, ResultSink& sink, int session) {
  {
    std::lock_guard lock(mu_);
    last_options_ = options;
  }
  Record("Execute", {statement}, true, options.database, session);
  ++executing_;
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{executing_};
  if (block_until_cancelled || blocking.count(statement)) {
    // Bounded, so that a test that forgets to cancel fails instead of hanging.
    ctx.WaitFor(std::chrono::seconds(30));
    ResultSummary result;
    result.error = ctx.Done() ? ctx.Err() : "fake driver: never cancelled";
    return result;
  }
  auto it = results.find(statement);
  const QueryResult& result = it != results.end() ? it->second : default_result;
  Replay(result, sink);
  if (!fail_after_rows.empty()) throw Error(fail_after_rows);
  return SummaryOf(result);
}

const Dialect* FakeDriver::SqlDialect() { return DialectOf(type); }

std::vector<Feature> FakeDriver::Features() { return FeaturesOf(type); }

void FakeDriver::FlushPrivileges(const Context& ctx) { Record(ctx, "FlushPrivileges", {}); }

std::vector<StoredProcedure> FakeDriver::Functions(const Context& ctx,
                                                   const std::string& database) {
  Record(ctx, "Functions", {database});
  return functions;
}

void FakeDriver::GrantPrivileges(const Context& ctx, const std::string& user,
                                 const std::string& host, const std::string& database,
                                 const std::vector<std::string>& privileges) {
  std::vector<std::string> args = {user, host, database};
  args.insert(args.end(), privileges.begin(), privileges.end());
  Record(ctx, "GrantPrivileges", std::move(args));
}

void FakeDriver::InsertRow(const Context& ctx, const std::string& database,
                           const std::string& table, const ValueMap& values) {
  Record(ctx, "InsertRow", {database, table, MapText(values)});
}

void FakeDriver::KillProcess(const Context& ctx, int64_t id) {
  Record(ctx, "KillProcess", {std::to_string(id)});
}

std::vector<User> FakeDriver::ListUsers(const Context& ctx) {
  Record(ctx, "ListUsers", {});
  return users;
}

void FakeDriver::Ping(const Context& ctx) { Record(ctx, "Ping", {}); }

std::vector<Process> FakeDriver::Processes(const Context& ctx) {
  Record(ctx, "Processes", {});
  return processes;
}

void FakeDriver::RenameDatabase(const Context& ctx, const std::string& old_name,
                                const std::string& new_name) {
  Record(ctx, "RenameDatabase", {old_name, new_name});
}

void FakeDriver::ResetAutoIncrement(const Context& ctx, const std::string& database,
                                    const std::string& table, int64_t next_value) {
  Record(ctx, "ResetAutoIncrement", {database, table, std::to_string(next_value)});
}

ServerInfo FakeDriver::ServerInfo(const Context& ctx) {
  Record(ctx, "ServerInfo", {});
  return server_info;
}

std::string FakeDriver::ShowCreateTable(const Context& ctx, const std::string& database,
                                        const std::string& table) {
  Record(ctx, "ShowCreateTable", {database, table});
  return create_table_text;
}

TableStructure FakeDriver::TableStructure(const Context& ctx, const std::string& database,
                                          const std::string& table) {
  Record(ctx, "TableStructure", {database, table});
  auto it = structures.find(table);
  return it != structures.end() ? it->second : structure;
}

std::vector<Table> FakeDriver::Tables(const Context& ctx, const std::string& database) {
  Record(ctx, "Tables", {database});
  auto it = tables_in.find(database);
  return it != tables_in.end() ? it->second : tables;
}

void FakeDriver::UpdateRow(const Context& ctx, const std::string& database,
                           const std::string& table, const ValueMap& key, const ValueMap& values) {
  Record(ctx, "UpdateRow", {database, table, MapText(key), MapText(values)});
}

std::vector<View> FakeDriver::Views(const Context& ctx, const std::string& database) {
  Record(ctx, "Views", {database});
  auto it = views_in.find(database);
  return it != views_in.end() ? it->second : views;
}

}  // namespace ostrel::testing

namespace ostrel::testing {

class PinningFakeDriver::FakeSession : public driver::Session {
 public:
  FakeSession(PinningFakeDriver& owner, int id) : owner_(owner), id_(id) {}
  ~FakeSession() override { owner_.Record("Release", {}, false, "", id_); }
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    return owner_.StreamOn(ctx, statement, options, sink, id_);
  }
  void Discard() override { owner_.Record("Discard", {}, false, "", id_); }

 private:
  PinningFakeDriver& owner_;
  int id_;
};

bool PinningFakeDriver::SessionsPerDatabase() const { return type == driver::kPostgreSQL; }

std::unique_ptr<driver::Session> PinningFakeDriver::Pin(const Context&,
                                                        const std::string& database) {
  int id = next_session_++;
  Record("Pin", {}, true, database, id);
  return std::make_unique<FakeSession>(*this, id);
}

}  // namespace ostrel::testing
