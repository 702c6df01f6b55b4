// App's bound operations for connections, queries, history and saved
// queries, and for the catalogue, rows, objects, users, processes and table
// removal.
#include <algorithm>
#include <charconv>

#include "app/app.h"
#include "driver/row_gate.h"

namespace ostrel::app {
namespace {

using namespace driver;

// A decimal integer, as the whole text; nullopt otherwise.
std::optional<int64_t> ParseInt(const std::string& text) {
  // The "+" is removed because from_chars does not accept it. For example, "+42" gives 42 and "-7"
  // gives -7. "42x" and "" give nullopt through the end and empty checks, and "+" becomes empty
  // and gives nullopt. A value beyond int64 fails through ec.
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A refused statement becomes an error with the server's text.
void ThrowIfRefused(const QueryResult& result) {
  // Used where the driver reports a refusal in the result instead of throwing.
  if (!result.error.empty()) throw Error(result.error);
}

// A result cell in its default text form; null gives "".
std::string CellText(const Json& cell) {
  // Numbers and booleans come out as their JSON text, so 5 gives "5" and true gives "true".
  if (cell.is_null()) return "";
  if (cell.is_string()) return cell.get<std::string>();
  return DumpJson(cell);
}

}  // namespace

// --- connections, queries, history and saved queries ---

std::vector<DriverType> App::GetAvailableDrivers() {
  Call call(*this);
  return registry_.Available();
}

std::string App::SaveConnection(const ConnectionConfig& config) {
  Call call(*this);
  return conn_mgr_->Save(config);
}

std::optional<std::vector<Connection>> App::ListConnections() {
  Call call(*this);
  return conn_mgr_->List();
}

Connection App::GetConnection(const std::string& id) {
  Call call(*this);
  return conn_mgr_->Get(id);
}

void App::DeleteConnection(const std::string& id) {
  Call call(*this);
  // Running queries on the connection are cancelled before its record is deleted.
  executor_->CancelConnection(id);
  conn_mgr_->Delete(id);
}

void App::TestConnection(const ConnectionConfig& config) {
  Call call(*this);
  conn_mgr_->TestConnection(ctx_, config);
}

void App::Connect(const std::string& id) {
  Call call(*this);
  conn_mgr_->Connect(ctx_, id);
}

void App::Disconnect(const std::string& id) {
  Call call(*this);
  // Its running queries end now rather than hold the close up.
  executor_->CancelConnection(id);
  // import_runs_ may be unset; when it is present, it ends the connection's imports.
  if (import_runs_) import_runs_->EndConnection(id);
  conn_mgr_->Disconnect(id);
}

bool App::IsConnected(const std::string& id) {
  Call call(*this);
  return conn_mgr_->IsConnected(id);
}

ResultSummary App::ExecuteQuery(const std::string& id, const std::string& database,
                                const std::string& text, int64_t limit, ResultSink& sink) {
  Call call(*this);
  // Only 0 means "use the setting". A pageSize that is missing, not an integer or not above 0
  // leaves the limit at 0: "500" gives 500, while "-1" or "abc" gives 0. Other limits, negatives
  // included, go to the executor as given.
  if (limit == 0) {
    auto page_size = ParseInt(settings_->Get("pageSize"));
    limit = page_size && *page_size > 0 ? *page_size : 0;
  }
  // The page is shown kRowCapShown rows; one more read from the driver marks
  // the cut.
  CappedSink cut(sink, kRowCapShown);
  // Finish takes the executor's summary after the run, so the cut is marked from what the capped
  // sink saw.
  return cut.Finish(executor_->ExecuteQuery(id, database, text, limit, cut));
}

void App::CancelQuery() {
  Call call(*this);
  executor_->CancelQuery();
}

std::optional<std::vector<store::QueryHistoryEntry>> App::GetQueryHistory(const std::string& id,
                                                                          int64_t limit) {
  Call call(*this);
  return store_->GetQueryHistory(id, limit);
}

std::optional<std::vector<store::QueryHistoryEntry>> App::SearchQueryHistory(
    const std::string& id, const std::string& text, int64_t limit) {
  Call call(*this);
  return store_->SearchQueryHistory(id, text, limit);
}

std::optional<std::vector<store::SavedQuery>> App::GetSavedQueries() {
  Call call(*this);
  return store_->GetSavedQueries();
}

void App::SaveQuery(const store::SavedQuery& query) {
  Call call(*this);
  store_->SaveQuery(query);
}

void App::DeleteSavedQuery(const std::string& id) {
  Call call(*this);
  store_->DeleteSavedQuery(id);
}

// Unlike the catalogue calls, an unconnected id gives nullopt here rather than an error.
std::optional<std::vector<Feature>> App::GetDriverFeatures(const std::string& id) {
  Call call(*this);
  auto drv = conn_mgr_->GetDriver(id);
  if (!drv) return std::nullopt;
  return drv->Features();
}

// --- catalogue, rows, objects, users, processes and table removal ---

std::shared_ptr<Driver> App::ActiveDriver(const std::string& id, std::string_view missing) {
  auto drv = conn_mgr_->GetDriver(id);
  if (!drv) throw Error(std::string(missing), ErrorKind::kNotConnected);
  return drv;
}

std::vector<driver::Database> App::GetDatabases(const std::string& id) {
  Call call(*this);
  return ActiveDriver(id)->Databases(ctx_);
}

std::vector<Table> App::GetTables(const std::string& id, const std::string& database) {
  Call call(*this);
  return ActiveDriver(id)->Tables(ctx_, database);
}

driver::TableStructure App::GetTableStructure(const std::string& id, const std::string& database,
                                              const std::string& table) {
  Call call(*this);
  return ActiveDriver(id)->TableStructure(ctx_, database, table);
}

std::vector<StructureEntry> App::GetTableStructures(const std::string& id,
                                                    const std::string& database,
                                                    const std::vector<std::string>& tables) {
  Call call(*this);
  // ActiveDriver runs before the empty check, so an unconnected id throws even for an empty list.
  auto drv = ActiveDriver(id);
  std::vector<StructureEntry> out;
  if (tables.empty()) return out;
  // Each read carries its own error, so one failed table does not fail the whole call. Entries are
  // moved across in the driver's order.
  auto reads = drv->TableStructures(ctx_, database, tables);
  out.reserve(reads.size());
  for (auto& r : reads)
    out.push_back(StructureEntry{std::move(r.table), std::move(r.structure), std::move(r.error)});
  return out;
}

// A failed entry sends null for its structure and keeps the error text beside the table name.
void to_json(Json& j, const StructureEntry& e) {
  j = Json{{"table", e.table},
           {"structure", e.error.empty() ? Json(e.structure) : Json(nullptr)},
           {"error", e.error}};
}

std::vector<View> App::GetViews(const std::string& id, const std::string& database) {
  Call call(*this);
  return ActiveDriver(id)->Views(ctx_, database);
}

std::vector<StoredProcedure> App::GetFunctions(const std::string& id, const std::string& database) {
  Call call(*this);
  return ActiveDriver(id)->Functions(ctx_, database);
}

driver::ServerInfo App::GetServerInfo(const std::string& id) {
  Call call(*this);
  return ActiveDriver(id)->ServerInfo(ctx_);
}

std::vector<Process> App::GetProcesses(const std::string& id) {
  Call call(*this);
  return ActiveDriver(id)->Require<ProcessAdmin>().Processes(ctx_);
}

void App::KillProcess(const std::string& id, int64_t process_id) {
  Call call(*this);
  ActiveDriver(id)->Require<ProcessAdmin>().KillProcess(ctx_, process_id);
}

void App::InsertRow(const std::string& id, const std::string& database, const std::string& table,
                    const ValueMap& values) {
  Call call(*this);
  ActiveDriver(id)->InsertRow(ctx_, database, table, values);
}

void App::UpdateRow(const std::string& id, const std::string& database, const std::string& table,
                    const ValueMap& key, const ValueMap& values) {
  Call call(*this);
  ActiveDriver(id)->UpdateRow(ctx_, database, table, key, values);
}

void App::DeleteRow(const std::string& id, const std::string& database, const std::string& table,
                    const ValueMap& key) {
  Call call(*this);
  ActiveDriver(id)->DeleteRow(ctx_, database, table, key);
}

void App::CreateDatabase(const std::string& id, const std::string& name) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>().CreateDatabase(ctx_, name);
}

void App::DropDatabase(const std::string& id, const std::string& name) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>().DropDatabase(ctx_, name);
}

void App::RenameDatabase(const std::string& id, const std::string& old_name,
                         const std::string& new_name) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>().RenameDatabase(ctx_, old_name, new_name);
}

void App::ResetAutoIncrement(const std::string& id, const std::string& database,
                             const std::string& table, int64_t next_value) {
  Call call(*this);
  // The driver is looked up first, so an unconnected id is reported before the value is checked.
  // The upper bound in the message is the int64 limit, which the type already enforces.
  auto drv = ActiveDriver(id);
  // The drivers spell the value (or the value less one) into a statement.
  if (next_value < 1) {
    throw Error("invalid next value " + std::to_string(next_value) +
                ": it must be between 1 and 9223372036854775807");
  }
  drv->Require<ObjectAdmin>().ResetAutoIncrement(ctx_, database, table, next_value);
}

void App::CreateView(const std::string& id, const std::string& database, const std::string& name,
                     const std::string& definition) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>().CreateView(ctx_, database, name, definition);
}

void App::DropView(const std::string& id, const std::string& database, const std::string& name) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>().DropView(ctx_, database, name);
}

void App::DropRoutine(const std::string& id, const std::string& database, const std::string& name,
                      const std::string& kind) {
  Call call(*this);
  ActiveDriver(id)->Require<ObjectAdmin>("not supported").DropRoutine(ctx_, database, name, kind);
}

std::vector<User> App::ListUsers(const std::string& id) {
  Call call(*this);
  return ActiveDriver(id)->Require<AccountAdmin>().ListUsers(ctx_);
}

void App::CreateUser(const std::string& id, const std::string& user, const std::string& password,
                     const std::string& host) {
  Call call(*this);
  ActiveDriver(id)->Require<AccountAdmin>().CreateUser(ctx_, user, password, host);
}

void App::DropUser(const std::string& id, const std::string& user, const std::string& host) {
  Call call(*this);
  ActiveDriver(id)->Require<AccountAdmin>().DropUser(ctx_, user, host);
}

void App::ChangePassword(const std::string& id, const std::string& user, const std::string& host,
                         const std::string& new_password) {
  Call call(*this);
  ActiveDriver(id)->Require<AccountAdmin>().ChangePassword(ctx_, user, host, new_password);
}

void App::GrantPrivileges(const std::string& id, const std::string& user, const std::string& host,
                          const std::string& database, const std::vector<std::string>& privileges) {
  Call call(*this);
  ActiveDriver(id)->Require<AccountAdmin>().GrantPrivileges(ctx_, user, host, database, privileges);
}

void App::FlushPrivileges(const std::string& id) {
  Call call(*this);
  ActiveDriver(id)->Require<AccountAdmin>().FlushPrivileges(ctx_);
}

std::vector<Trigger> App::GetTriggers(const std::string& id, const std::string& database) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  const Dialect* dialect = drv->SqlDialect();
  // A driver with no dialect, or a dialect with no trigger query, gives an empty list rather than
  // an error.
  std::string statement = dialect ? dialect->TriggersSQL(database) : "";
  if (statement.empty()) return {};
  QueryResult result = drv->Execute(ctx_, statement, {.database = database});
  ThrowIfRefused(result);
  std::vector<Trigger> triggers;
  if (!result.rows) return triggers;
  std::map<std::string, size_t> index;
  if (result.columns) {
    for (size_t i = 0; i < result.columns->size(); ++i) {
      std::string name = (*result.columns)[i].name;
      // Names are lowercased so a server that returns TRIGGER_NAME matches the lookups below.
      // emplace keeps the first column when two names fold to the same text.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      index.emplace(name, i);
    }
  }
  auto cell = [&](const Row& row, const char* column) -> std::string {
    auto it = index.find(column);
    // A missing column or a short row gives "" rather than failing.
    if (it == index.end() || it->second >= row.size()) return "";
    return CellText(row[it->second]);
  };
  for (const Row& row : *result.rows) {
    Trigger t;
    t.name = cell(row, "trigger_name");
    t.table = cell(row, "event_object_table");
    t.event = cell(row, "event_manipulation");
    t.timing = cell(row, "action_timing");
    t.statement = cell(row, "action_statement");
    triggers.push_back(std::move(t));
  }
  return triggers;
}

namespace {

// A key name may hold a line feed, which a command text would split: a
// key-value store deletes the key from its name as one argument, whether
// the drop cascades or not (a key has nothing to cascade to).
bool DroppedAsKey(Driver& drv, const Context& ctx, const std::string& database,
                  const std::string& table) {
  // Only drivers with the KeyValueStore capability take this path; the others return false and are
  // dropped with a statement.
  if (!drv.Capability<driver::KeyValueStore>()) return false;
  drv.DeleteRow(ctx, database, table, {});
  return true;
}

}  // namespace

void App::DropTable(const std::string& id, const std::string& database, const std::string& table) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  if (DroppedAsKey(*drv, ctx_, database, table)) return;
  const Dialect* dialect = drv->SqlDialect();
  // With a dialect, the driver first resolves the name; without one, the driver builds the
  // statement from the name as given.
  std::string statement =
      dialect ? dialect->DropTableSQL(database, drv->ResolveTable(ctx_, database, table))
              : drv->DropTableSQL(database, table);
  ThrowIfRefused(drv->Execute(ctx_, statement, {.database = database}));
}

void App::TruncateTable(const std::string& id, const std::string& database,
                        const std::string& table) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  // Key-value and document stores have no rows to delete with SQL.
  const Dialect* dialect = drv->SqlDialect();
  // No dialect means there is no statement to send, so the call is refused as not supported.
  if (!dialect) throw ErrNotSupported();
  std::string statement =
      dialect->DeleteAllRowsSQL(database, drv->ResolveTable(ctx_, database, table));
  ThrowIfRefused(drv->Execute(ctx_, statement, {.database = database}));
}

void App::DropTableCascade(const std::string& id, const std::string& database,
                           const std::string& table) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  const Context& ctx = ctx_;
  if (DroppedAsKey(*drv, ctx, database, table)) return;
  const ExecOptions on{.database = database};
  const Dialect* dialect = drv->SqlDialect();
  const TableName resolved = drv->ResolveTable(ctx, database, table);
  // With no dialect, or an empty cascading statement, the call falls back to the plain drop that
  // DropTable uses.
  std::string drop = dialect ? dialect->DropTableCascadeSQL(database, resolved) : "";
  if (drop.empty()) {
    // Without a cascading form of its own, the dialect drops as DropTable does.
    std::string statement =
        dialect ? dialect->DropTableSQL(database, resolved) : drv->DropTableSQL(database, table);
    ThrowIfRefused(drv->Execute(ctx, statement, on));
    return;
  }
  std::string checks_off = dialect->ForeignKeyChecksSQL(false);
  // With no statement to turn the checks off, the cascading drop runs alone.
  if (checks_off.empty()) {
    ThrowIfRefused(drv->Execute(ctx, drop, on));
    return;
  }
  // The foreign-key switch is a session setting: all three statements run on
  // one session, and a session left with the checks off is not reused.
  std::unique_ptr<Session> session;
  // Without the SessionPinner capability, the statements go through the driver's Execute, with
  // nothing tying them to one session.
  if (auto* pinner = drv->Capability<SessionPinner>()) session = pinner->Pin(ctx, database);
  auto execute = [&](const std::string& statement) {
    return session ? session->Execute(ctx, statement, on) : drv->Execute(ctx, statement, on);
  };
  try {
    // The server's refusal comes back in the result, not as a thrown error.
    QueryResult off = execute(checks_off);
    // Turning the refusal into a throw lets the catch below wrap it with "disable FK checks". A
    // failure here ends the call before the drop is tried.
    if (!off.error.empty()) throw Error(off.error);
  } catch (const std::exception& e) {
    throw Wrap("disable FK checks", e);
  }
  // Turning the checks back on is tried once. When that throws or is refused, a pinned session is
  // discarded so it is not reused with the checks off.
  auto restore = [&] {
    bool restored = false;
    try {
      restored = execute(dialect->ForeignKeyChecksSQL(true)).error.empty();
    } catch (const std::exception&) {
    }
    if (!restored && session) session->Discard();
  };
  QueryResult result;
  try {
    result = execute(drop);
  } catch (...) {
    restore();
    throw;
  }
  // The checks are restored before the drop's refusal is raised, so a refused drop also leaves
  // them on.
  restore();
  ThrowIfRefused(result);
}

}  // namespace ostrel::app
