#include "store/store.h"

#include "base/error.h"
#include "base/paths.h"

namespace ostrel::store {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS connections (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    driver_type TEXT NOT NULL,
    host TEXT,
    port INTEGER,
    username TEXT,
    password TEXT,
    database_name TEXT,
    file_path TEXT,
    use_ssl INTEGER DEFAULT 0,
    ca_cert TEXT,
    client_cert TEXT,
    client_key TEXT,
    use_ssh INTEGER DEFAULT 0,
    ssh_host TEXT,
    ssh_port INTEGER,
    ssh_user TEXT,
    ssh_password TEXT,
    ssh_key_file TEXT,
    color TEXT,
    group_name TEXT,
    favorite INTEGER DEFAULT 0,
    options TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS query_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection_id TEXT NOT NULL,
    query TEXT NOT NULL,
    duration_ms INTEGER,
    row_count INTEGER,
    error TEXT,
    executed_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (connection_id) REFERENCES connections(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS saved_queries (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    query TEXT NOT NULL,
    database_name TEXT,
    connection_id TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_query_history_conn ON query_history(connection_id);
CREATE INDEX IF NOT EXISTS idx_query_history_date ON query_history(executed_at DESC);
)sql";

constexpr const char* kHistoryColumns =
    "SELECT id, connection_id, query, duration_ms, row_count, COALESCE(error, ''), executed_at\n";

constexpr const char* kConnectionColumns =
    "SELECT id, name, driver_type, host, port, username, COALESCE(password, ''), "
    "database_name, file_path, use_ssl, ca_cert, client_cert, client_key, use_ssh, ssh_host, "
    "ssh_port, ssh_user, COALESCE(ssh_password, ''), ssh_key_file, color, group_name, favorite, "
    "options, created_at, updated_at, sort_order\n";

// A stored time; NULL or an empty text reads as the zero time.
Time ReadTime(const RowReader& row, int i) {
  std::string text = row.Text(i);
  if (text.empty()) return Time{};
  auto t = Time::Parse(text);
  if (!t) throw Error("invalid stored time: " + text);
  return *t;
}

// The options column: a JSON object of texts, or null for none.
std::string OptionsText(const std::optional<std::map<std::string, std::string>>& options) {
  if (!options) return "null";
  try {
    Json j = Json::object();
    for (const auto& [k, v] : *options) j[k] = v;
    return j.dump();  // throws on invalid UTF-8
  } catch (const std::exception&) {
    return "{}";
  }
}

// One row of kConnectionColumns. Nullable columns that hold NULL read as
// empty (the reader gives "" and 0 for NULL), so one odd row does not hide
// the others.
driver::Connection ReadConnection(const RowReader& row) {
  driver::Connection c;
  c.id = row.Text(0);
  c.name = row.Text(1);
  c.type = row.Text(2);
  c.host = row.Text(3);
  c.port = static_cast<int>(row.Int(4));
  c.username = row.Text(5);
  c.password = row.Text(6);
  c.database = row.Text(7);
  c.file_path = row.Text(8);
  c.use_ssl = row.Int(9) != 0;
  c.ca_cert = row.Text(10);
  c.client_cert = row.Text(11);
  c.client_key = row.Text(12);
  c.use_ssh = row.Int(13) != 0;
  c.ssh_host = row.Text(14);
  c.ssh_port = static_cast<int>(row.Int(15));
  c.ssh_user = row.Text(16);
  c.ssh_password = row.Text(17);
  c.ssh_key_file = row.Text(18);
  c.color = row.Text(19);
  c.group = row.Text(20);
  c.favorite = row.Int(21) != 0;
  std::string options = row.Text(22);
  if (!options.empty()) {
    try {
      Json j = ParseJson(options);
      if (j.is_object()) {
        std::map<std::string, std::string> map;
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (!it.value().is_string()) throw Error("options value is not text");
          map[it.key()] = it.value().get<std::string>();
        }
        c.options = std::move(map);
      } else if (!j.is_null()) {
        throw Error("options are not an object");
      }
    } catch (const std::exception&) {
      c.options.reset();  // undecodable options leave the map absent
    }
  }
  c.created_at = ReadTime(row, 23);
  c.updated_at = ReadTime(row, 24);
  c.sort_order = static_cast<int>(row.Int(25));
  return c;
}

}  // namespace

std::unique_ptr<Store> Store::New() {
  std::string dir;
  try {
    dir = paths::ConfigDir();
  } catch (const std::exception& e) {
    throw Wrap("failed to get config dir", e);
  }
  dir += "/Ostrel";
  try {
    paths::MakeDirs(dir, 0700);
    paths::TightenMode(dir, 0700);
  } catch (const std::exception& e) {
    throw Wrap("failed to create data dir", e);
  }
  return OpenFile(dir + "/ostrel.db");
}

std::unique_ptr<Store> Store::OpenFile(const std::string& path) {
  std::unique_ptr<Database> db;
  try {
    for (const char* suffix : {"", "-wal", "-shm"}) paths::TightenMode(path + suffix, 0600);
    db = Database::Open(path);
  } catch (const std::exception& e) {
    throw Wrap("failed to open store database: " + path, e);
  }
  std::unique_ptr<Store> store(new Store(std::move(db)));
  try {
    store->Migrate();
  } catch (const std::exception& e) {
    store->db_->Close();
    throw Wrap("failed to migrate store", e);
  }
  return store;
}

void Store::Migrate() {
  db_->Exec(kSchema);
  // Files of earlier versions lack these columns; on any other file the
  // statements fail harmlessly because the column exists.
  for (const char* sql : {"ALTER TABLE connections ADD COLUMN password TEXT",
                          "ALTER TABLE connections ADD COLUMN ssh_password TEXT"}) {
    try {
      db_->Exec(sql);
    } catch (const Error&) {
    }
  }
  bool has_sort_order = false;
  db_->Query("SELECT name FROM pragma_table_info('connections')", {},
             [&](const RowReader& row) { has_sort_order |= row.Text(0) == "sort_order"; });
  if (!has_sort_order) db_->Exec("ALTER TABLE connections ADD COLUMN sort_order INTEGER DEFAULT 0");
}

void Store::Close() { db_->Close(); }

void Store::SaveConnection(const driver::ConnectionConfig& c) {
  std::string now = Time::Now().FormatSql();
  // A saved id keeps its created_at; every other column takes the new value.
  db_->Exec(
      "INSERT INTO connections (id, name, driver_type, host, port, username, password, "
      "database_name, file_path, use_ssl, ca_cert, client_cert, client_key, use_ssh, ssh_host, "
      "ssh_port, ssh_user, ssh_password, ssh_key_file, color, group_name, favorite, options, "
      "created_at, updated_at, sort_order)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, driver_type = excluded.driver_type, "
      "host = excluded.host, port = excluded.port, username = excluded.username, "
      "password = excluded.password, database_name = excluded.database_name, "
      "file_path = excluded.file_path, use_ssl = excluded.use_ssl, ca_cert = excluded.ca_cert, "
      "client_cert = excluded.client_cert, client_key = excluded.client_key, "
      "use_ssh = excluded.use_ssh, ssh_host = excluded.ssh_host, ssh_port = excluded.ssh_port, "
      "ssh_user = excluded.ssh_user, ssh_password = excluded.ssh_password, "
      "ssh_key_file = excluded.ssh_key_file, color = excluded.color, "
      "group_name = excluded.group_name, favorite = excluded.favorite, "
      "options = excluded.options, updated_at = excluded.updated_at, "
      "sort_order = excluded.sort_order",
      {c.id,
       c.name,
       c.type,
       c.host,
       int64_t(c.port),
       c.username,
       c.password,
       c.database,
       c.file_path,
       int64_t(c.use_ssl),
       c.ca_cert,
       c.client_cert,
       c.client_key,
       int64_t(c.use_ssh),
       c.ssh_host,
       int64_t(c.ssh_port),
       c.ssh_user,
       c.ssh_password,
       c.ssh_key_file,
       c.color,
       c.group,
       int64_t(c.favorite),
       OptionsText(c.options),
       now,
       now,
       int64_t(c.sort_order)});
}

std::optional<std::vector<driver::Connection>> Store::ListConnections() {
  std::optional<std::vector<driver::Connection>> list;
  db_->Query(std::string(kConnectionColumns) + "FROM connections ORDER BY favorite DESC, name ASC",
             {}, [&](const RowReader& row) {
               if (!list) list.emplace();
               list->push_back(ReadConnection(row));
             });
  return list;
}

std::optional<driver::Connection> Store::GetConnection(const std::string& id) {
  std::optional<driver::Connection> found;
  db_->Query(std::string(kConnectionColumns) + "FROM connections WHERE id = ?", {id},
             [&](const RowReader& row) { found = ReadConnection(row); });
  return found;
}

void Store::DeleteConnection(const std::string& id) {
  db_->Exec("DELETE FROM connections WHERE id = ?", {id});
}

void Store::AddQueryHistory(const QueryHistoryEntry& e) {
  db_->Exec(
      "INSERT INTO query_history (connection_id, query, duration_ms, row_count, error)\n"
      "VALUES (?, ?, ?, ?, ?)",
      {e.connection_id, e.query, e.duration, e.row_count, e.error});
}

std::optional<std::vector<QueryHistoryEntry>> Store::ReadHistory(
    const std::string& sql, const std::vector<SqlValue>& params) {
  std::optional<std::vector<QueryHistoryEntry>> entries;
  db_->Query(sql, params, [&](const RowReader& row) {
    auto executed_at = Time::Parse(row.Text(6));
    if (!executed_at) return;  // a row that cannot be read is skipped
    QueryHistoryEntry e;
    e.id = row.Int(0);
    e.connection_id = row.Text(1);
    e.query = row.Text(2);
    e.duration = row.Int(3);
    e.row_count = row.Int(4);
    e.error = row.Text(5);
    e.executed_at = *executed_at;
    if (!entries) entries.emplace();
    entries->push_back(std::move(e));
  });
  return entries;
}

std::optional<std::vector<QueryHistoryEntry>> Store::GetQueryHistory(
    const std::string& connection_id, int64_t limit) {
  // id breaks ties between entries written within the same second.
  return ReadHistory(std::string(kHistoryColumns) +
                         "FROM query_history WHERE connection_id = ? "
                         "ORDER BY executed_at DESC, id DESC LIMIT ?",
                     {connection_id, limit});
}

std::optional<std::vector<QueryHistoryEntry>> Store::SearchQueryHistory(
    const std::string& connection_id, const std::string& text, int64_t limit) {
  return ReadHistory(std::string(kHistoryColumns) +
                         "FROM query_history WHERE connection_id = ? AND query LIKE ? "
                         "ORDER BY executed_at DESC, id DESC LIMIT ?",
                     {connection_id, "%" + text + "%", limit});
}

void Store::SaveQuery(const SavedQuery& q) {
  db_->Exec(
      "INSERT OR REPLACE INTO saved_queries (id, name, query, database_name, connection_id, "
      "updated_at)\nVALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
      {q.id, q.name, q.query, q.database, q.connection_id});
}

std::optional<std::vector<SavedQuery>> Store::GetSavedQueries() {
  std::optional<std::vector<SavedQuery>> queries;
  db_->Query(
      "SELECT id, name, query, COALESCE(database_name, ''), COALESCE(connection_id, ''), "
      "created_at, updated_at\nFROM saved_queries ORDER BY updated_at DESC, rowid DESC",
      {}, [&](const RowReader& row) {
        auto created = Time::Parse(row.Text(5));
        auto updated = Time::Parse(row.Text(6));
        if (!created || !updated) return;
        SavedQuery q{row.Text(0), row.Text(1), row.Text(2), row.Text(3),
                     row.Text(4), *created,    *updated};
        if (!queries) queries.emplace();
        queries->push_back(std::move(q));
      });
  return queries;
}

void Store::DeleteSavedQuery(const std::string& id) {
  db_->Exec("DELETE FROM saved_queries WHERE id = ?", {id});
}

std::string Store::GetSetting(const std::string& key) {
  std::optional<std::string> value;
  db_->Query("SELECT value FROM settings WHERE key = ?", {key},
             [&](const RowReader& row) { value = row.Text(0); });
  if (!value) throw Error("sql: no rows in result set");
  return *value;
}

void Store::SetSetting(const std::string& key, const std::string& value) {
  db_->Exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
}

bool Store::HoldsValueWithPrefix(const std::string& prefix) {
  bool found = false;
  const int64_t n = int64_t(prefix.size());
  db_->Query(
      "SELECT EXISTS (SELECT 1 FROM connections WHERE substr(password, 1, ?) = ? "
      "OR substr(ssh_password, 1, ?) = ?) OR EXISTS (SELECT 1 FROM settings "
      "WHERE substr(value, 1, ?) = ?)",
      {n, prefix, n, prefix, n, prefix}, [&](const RowReader& row) { found = row.Int(0) != 0; });
  return found;
}

void to_json(Json& j, const QueryHistoryEntry& v) {
  j = Json{{"id", v.id},
           {"connectionId", v.connection_id},
           {"query", v.query},
           {"duration", v.duration},
           {"rowCount", v.row_count}};
  if (!v.error.empty()) j["error"] = v.error;
  j["executedAt"] = v.executed_at;
}

void from_json(const Json& in, QueryHistoryEntry& v) {
  json_field::RequireObject(in, "history entry");
  v = QueryHistoryEntry{};
  if (in.is_null()) return;
  using json_field::Read;
  Read(in, "id", v.id);
  Read(in, "connectionId", v.connection_id);
  Read(in, "query", v.query);
  Read(in, "duration", v.duration);
  Read(in, "rowCount", v.row_count);
  Read(in, "error", v.error);
  Read(in, "executedAt", v.executed_at);
}

void to_json(Json& j, const SavedQuery& v) {
  j = Json{{"id", v.id}, {"name", v.name}, {"query", v.query}};
  if (!v.database.empty()) j["database"] = v.database;
  if (!v.connection_id.empty()) j["connectionId"] = v.connection_id;
  j["createdAt"] = v.created_at;
  j["updatedAt"] = v.updated_at;
}

void from_json(const Json& in, SavedQuery& v) {
  json_field::RequireObject(in, "saved query");
  v = SavedQuery{};
  if (in.is_null()) return;
  using json_field::Read;
  Read(in, "id", v.id);
  Read(in, "name", v.name);
  Read(in, "query", v.query);
  Read(in, "database", v.database);
  Read(in, "connectionId", v.connection_id);
  Read(in, "createdAt", v.created_at);
  Read(in, "updatedAt", v.updated_at);
}

}  // namespace ostrel::store
