// Store — the program's own SQLite database: saved connections, query
// history, saved queries and settings rows. Every statement on these four
// tables is written here.
//
// Kept in <ConfigDir>/Ostrel/ostrel.db (folder 0700, file 0600). Opened once
// at start-up and closed at shut-down. Every method may be called from
// several threads at once; statements run on pooled connections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "driver/records.h"
#include "store/db.h"

namespace ostrel::store {

struct QueryHistoryEntry {
  int64_t id = 0;
  std::string connection_id;  // "connectionId"
  std::string query;
  int64_t duration = 0;   // milliseconds
  int64_t row_count = 0;  // "rowCount"
  std::string error;      // omitted when empty
  Time executed_at;       // "executedAt"
  bool operator==(const QueryHistoryEntry&) const = default;
};

struct SavedQuery {
  std::string id;
  std::string name;
  std::string query;
  std::string database;       // omitted when empty
  std::string connection_id;  // "connectionId", omitted when empty
  Time created_at;            // "createdAt"
  Time updated_at;            // "updatedAt"
  bool operator==(const SavedQuery&) const = default;
};

void to_json(Json& j, const QueryHistoryEntry& v);
void from_json(const Json& j, QueryHistoryEntry& v);
void to_json(Json& j, const SavedQuery& v);
void from_json(const Json& j, SavedQuery& v);

class Store {
 public:
  // Opens and prepares the store file. Throws Error with one of
  // "failed to get config dir: …", "failed to create data dir: …",
  // "failed to open store database: <path>: …", "failed to migrate store: …".
  // Group and other permissions of an existing folder and file are removed.
  static std::unique_ptr<Store> New();
  // The same for an explicit file path (its folder must exist).
  static std::unique_ptr<Store> OpenFile(const std::string& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The database handle, for tests that look at the file itself.
  Database& DB() { return *db_; }
  // Closes the database; later calls fail.
  void Close();

  // Saved connections. The store keeps every value as it is given: the
  // connection manager seals the password and SSH password before it saves
  // them and opens them after it reads them.
  //
  // Inserts the connection, or replaces every stored value of an existing id
  // (one statement) but its creation time; the update time (and the
  // creation time of a new row) is now. Throws Error with SQLite's message.
  void SaveConnection(const driver::ConnectionConfig& connection);
  // Every saved connection, favourites first, then by name (byte order);
  // nullopt when there is none. Nullable columns holding NULL read as empty
  // ("", 0, false, the zero time); options that are not a JSON object of texts
  // read as absent. Throws Error("invalid stored time: <text>").
  std::optional<std::vector<driver::Connection>> ListConnections();
  // One saved connection, read as ListConnections reads it; nullopt when the
  // id is not saved.
  std::optional<driver::Connection> GetConnection(const std::string& id);
  // Deletes the connection; its history goes with it. Nothing happens for
  // an id that is not saved.
  void DeleteConnection(const std::string& id);

  // Records one executed query; the table supplies id and time.
  void AddQueryHistory(const QueryHistoryEntry& entry);
  // The connection's newest entries first, at most limit. nullopt when none.
  std::optional<std::vector<QueryHistoryEntry>> GetQueryHistory(const std::string& connection_id,
                                                                int64_t limit);
  // Like GetQueryHistory, for queries LIKE "%text%" ("%" and "_" stay wildcards).
  std::optional<std::vector<QueryHistoryEntry>> SearchQueryHistory(const std::string& connection_id,
                                                                   const std::string& text,
                                                                   int64_t limit);

  // Inserts or replaces the whole saved query under its id.
  void SaveQuery(const SavedQuery& query);
  // Every saved query, most recently saved first. nullopt when none.
  std::optional<std::vector<SavedQuery>> GetSavedQueries();
  void DeleteSavedQuery(const std::string& id);

  // The stored value; throws Error("sql: no rows in result set") when none.
  std::string GetSetting(const std::string& key);
  void SetSetting(const std::string& key, const std::string& value);

  // True when a saved password, SSH password or setting holds a value that
  // starts with prefix (the mark of a protected secret, base/secret.h).
  bool HoldsValueWithPrefix(const std::string& prefix);

 private:
  explicit Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  void Migrate();
  std::optional<std::vector<QueryHistoryEntry>> ReadHistory(const std::string& sql,
                                                            const std::vector<SqlValue>& params);

  std::unique_ptr<Database> db_;
};

}  // namespace ostrel::store
