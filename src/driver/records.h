// The records that cross the driver contract and the bound interface.
//
// Plain value records with their JSON forms. Keys are written in field order.
// "omitted when empty" fields leave their key out for "", 0, false and empty
// lists or maps; lists held in std::optional are written as null when absent
// and as an array (possibly []) when present. Decoding gives zero values for
// missing keys and null, ignores unknown keys, and throws Error on a wrong type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "driver/types.h"

namespace ostrel::driver {

// One row of a result: values in column order.
using Row = std::vector<Json>;
// Column name → value, for row edits.
using ValueMap = std::map<std::string, Json>;

struct ConnectionConfig {
  std::string id;
  std::string name;
  DriverType type;
  std::string host;                                           // omitted when empty
  int port = 0;                                               // omitted when zero
  std::string username;                                       // omitted when empty
  std::string password;                                       // omitted when empty
  std::string database;                                       // omitted when empty
  std::string file_path;                                      // "filePath", omitted when empty
  bool use_ssl = false;                                       // "useSSL", omitted when false
  std::string ca_cert;                                        // "caCert", omitted when empty
  std::string client_cert;                                    // "clientCert", omitted when empty
  std::string client_key;                                     // "clientKey", omitted when empty
  bool use_ssh = false;                                       // "useSSH", omitted when false
  std::string ssh_host;                                       // "sshHost", omitted when empty
  int ssh_port = 0;                                           // "sshPort", omitted when zero
  std::string ssh_user;                                       // "sshUser", omitted when empty
  std::string ssh_password;                                   // "sshPassword", omitted when empty
  std::string ssh_key_file;                                   // "sshKeyFile", omitted when empty
  std::string color;                                          // omitted when empty
  std::string group;                                          // omitted when empty
  bool favorite = false;                                      // omitted when false
  int sort_order = 0;                                         // "sortOrder", omitted when zero
  std::optional<std::map<std::string, std::string>> options;  // omitted when empty
  // Not in JSON. Set by the connection manager when host and port are an SSH
  // tunnel's loopback address: the name the server's TLS certificate must
  // carry (the saved host). Empty: the certificate is checked against host.
  std::string tls_server_name;

  bool operator==(const ConnectionConfig&) const = default;
};

// The one database a connection opens on where a single one is meant: the
// first name its `database` setting lists (the field may list several,
// "shop, chinook", which narrow the schema tree), trimmed, empty parts
// skipped; "" when it lists none.
std::string FirstDatabase(const std::string& list);

// A saved connection as the connection manager returns it.
struct Connection : ConnectionConfig {
  Time created_at;  // "createdAt"
  Time updated_at;  // "updatedAt"

  bool operator==(const Connection&) const = default;
};

struct Column {
  std::string name;
  std::string type;
  bool operator==(const Column&) const = default;
};

struct QueryResult {
  std::optional<std::vector<Column>> columns;  // null when the statement returned no rows
  std::optional<std::vector<Row>> rows;        // null when absent
  int64_t rows_affected = 0;                   // "rowsAffected"
  int64_t duration = 0;                        // nanoseconds
  std::string error;                           // omitted when empty
  bool is_select = false;                      // "isSelect"
  bool truncated = false;                      // omitted when false
  int64_t truncated_at = 0;                    // "truncatedAt", omitted when zero

  bool operator==(const QueryResult&) const = default;
};

struct Database {
  std::string name;
  int64_t tables = 0;  // omitted when zero
  std::string size;    // omitted when empty
  bool operator==(const Database&) const = default;
};

struct Table {
  std::string name;
  std::string schema;   // omitted when empty
  int64_t rows = 0;     // omitted when zero
  std::string size;     // omitted when empty
  std::string engine;   // omitted when empty
  std::string comment;  // omitted when empty
  bool operator==(const Table&) const = default;
};

struct View {
  std::string name;
  std::string schema;      // omitted when empty
  std::string definition;  // omitted when empty
  bool operator==(const View&) const = default;
};

struct StoredProcedure {
  std::string name;
  std::string schema;      // omitted when empty
  std::string type;        // "PROCEDURE", "FUNCTION", …
  std::string definition;  // omitted when empty
  bool operator==(const StoredProcedure&) const = default;
};

struct Trigger {
  std::string name;
  std::string table;
  std::string event;
  std::string timing;
  std::string statement;
  bool operator==(const Trigger&) const = default;
};

struct User {
  std::string name;
  std::string host;                     // omitted when empty
  std::vector<std::string> privileges;  // omitted when empty
  bool locked = false;                  // omitted when false
  bool operator==(const User&) const = default;
};

struct Process {
  int64_t id = 0;
  std::string user;
  std::string host;
  std::string database;
  std::string command;
  int64_t time = 0;  // seconds in the current state
  std::string state;
  std::string info;
  bool operator==(const Process&) const = default;
};

struct ServerInfo {
  std::string version;
  DriverType type;
  std::string uptime;                            // omitted when empty
  std::map<std::string, std::string> variables;  // omitted when empty
  bool operator==(const ServerInfo&) const = default;
};

struct TableColumn {
  std::string name;
  std::string type;
  bool nullable = false;
  std::string default_value;    // "defaultValue", omitted when empty
  bool primary_key = false;     // "primaryKey"
  bool auto_increment = false;  // "autoIncrement"
  std::string comment;          // omitted when empty
  std::string extra;            // omitted when empty
  // "generated", omitted when false: the server computes the column's value
  // (a generated, computed or virtual column, or an identity it always
  // makes), so that no row edit writes it.
  bool generated = false;
  // "collation", omitted when empty: the column's collation as its server's
  // catalogue names it. MySQL and MariaDB: every text column's (its
  // character set is the one the collation names); PostgreSQL: one that
  // differs from its type's default; SQLite: the declared one other than
  // BINARY. Names are the server's own, so only servers of one kind compare
  // them.
  std::string collation = {};
  bool operator==(const TableColumn&) const = default;
};

struct Index {
  std::string name;
  std::optional<std::vector<std::string>> columns;  // null when absent
  bool unique = false;
  std::string type;  // omitted when empty
  // "primaryKey", omitted when false: the catalogue found that the index is
  // the primary key's own (Oracle), which changes only with the key.
  bool primary_key = false;
  // "descending", omitted when empty: per column of columns, whether the
  // index orders it descending (empty: every column ascending).
  std::vector<bool> descending = {};
  // "prefixLengths", omitted when empty: per column of columns, the length
  // of the prefix the index holds (0: the whole value; empty: every whole).
  std::vector<int64_t> prefix_lengths = {};
  // "where", omitted when empty: a partial (filtered) index's predicate, in
  // the server's words (PostgreSQL's, SQLite's, SQL Server's).
  std::string where = {};
  bool operator==(const Index&) const = default;
};

struct ForeignKey {
  std::string name;
  std::string column;
  std::string referenced_table;   // "referencedTable"
  std::string referenced_column;  // "referencedColumn"
  std::string on_update;          // "onUpdate", omitted when empty
  std::string on_delete;          // "onDelete", omitted when empty
  bool operator==(const ForeignKey&) const = default;
};

// A check constraint: its name and its condition as the server's catalogue
// gives it, in that server's SQL, without the CHECK word and the
// parentheses around the condition.
struct CheckConstraint {
  std::string name;  // empty where the server names none (SQLite)
  std::string expression;
  // omitted when empty: the column whose definition carries the check
  // (MariaDB's column-level CHECK, which goes and comes with the column's
  // definition and no DROP CONSTRAINT removes).
  std::string column = {};
  bool operator==(const CheckConstraint&) const = default;
};

struct TableStructure {
  std::optional<std::vector<TableColumn>> columns;      // null when absent
  std::optional<std::vector<Index>> indexes;            // null when absent
  std::optional<std::vector<ForeignKey>> foreign_keys;  // "foreignKeys", null when absent
  std::vector<Trigger> triggers;                        // omitted when empty
  std::vector<CheckConstraint> checks;                  // omitted when empty
  // "collation", omitted when empty: the table's default collation, which
  // names its character set (MySQL, MariaDB), where its columns' come from.
  std::string collation = {};
  bool operator==(const TableStructure&) const = default;
};

struct TableDefinition {
  std::string name;
  std::optional<std::vector<TableColumn>> columns;  // null when absent
  std::vector<std::string> primary_key;             // "primaryKey", omitted when empty
  std::vector<Index> indexes;                       // omitted when empty
  std::vector<ForeignKey> foreign_keys;             // "foreignKeys", omitted when empty
  std::vector<Trigger> triggers;                    // omitted when empty
  std::vector<CheckConstraint> checks;              // omitted when empty
  std::string engine;                               // omitted when empty
  std::string charset;                              // omitted when empty
  std::string collation;                            // omitted when empty
  std::string comment;                              // omitted when empty
  bool operator==(const TableDefinition&) const = default;
};

// One key of a key-value store, as the key viewer reads it.
struct KeyValue {
  std::string key_type;  // "keyType": "string", "hash", "list", "set", "zset", "stream", "none"
  int64_t ttl = -1;      // seconds left; -1 no expiry (or unreadable), -2 no such key
  Json value;            // by type; null when absent
  bool operator==(const KeyValue&) const = default;
};

struct DumpOptions {
  std::vector<std::string> tables;   // omitted when empty; empty means every table
  bool include_data = false;         // "includeData"
  bool include_structure = false;    // "includeStructure"
  bool add_drop_table = false;       // "addDropTable"
  bool add_create_database = false;  // "addCreateDatabase"
  bool operator==(const DumpOptions&) const = default;
};

#define OSTREL_DRIVER_JSON(T)        \
  void to_json(Json& j, const T& v); \
  void from_json(const Json& j, T& v);
OSTREL_DRIVER_JSON(ConnectionConfig)
OSTREL_DRIVER_JSON(Connection)
OSTREL_DRIVER_JSON(Column)
OSTREL_DRIVER_JSON(QueryResult)
OSTREL_DRIVER_JSON(Database)
OSTREL_DRIVER_JSON(Table)
OSTREL_DRIVER_JSON(View)
OSTREL_DRIVER_JSON(StoredProcedure)
OSTREL_DRIVER_JSON(Trigger)
OSTREL_DRIVER_JSON(User)
OSTREL_DRIVER_JSON(Process)
OSTREL_DRIVER_JSON(ServerInfo)
OSTREL_DRIVER_JSON(TableColumn)
OSTREL_DRIVER_JSON(Index)
OSTREL_DRIVER_JSON(ForeignKey)
OSTREL_DRIVER_JSON(CheckConstraint)
OSTREL_DRIVER_JSON(TableStructure)
OSTREL_DRIVER_JSON(TableDefinition)
OSTREL_DRIVER_JSON(DumpOptions)
OSTREL_DRIVER_JSON(KeyValue)
#undef OSTREL_DRIVER_JSON

// A result cell as it travels: integers beyond ±(2^53−1) become decimal text
// so that the page shows and edits them exactly, an infinite or not-a-number
// double the text "Infinity", "-Infinity" or "NaN" (JSON would write null);
// everything else is unchanged.
Json SafeCell(const Json& cell);

}  // namespace ostrel::driver
