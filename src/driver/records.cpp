/*
 * Converts the driver's record structs to and from JSON, plus two helpers: picking the first name
 * from a comma-separated database list, and turning result cells into values JSON carries exactly.
 * Each to_json starts from a fresh value and writes the always-present keys, then uses the Omit
 * overloads to leave out empty ones. Each from_json first passes its input through Object, which
 * lets through an object or null, and resets the target to its defaults. It then reads each key
 * with json_field::Read, so a key that is not set keeps the default rather than an earlier value.
 * QueryResult's encoder passes every cell through SafeCell, and Connection reuses
 * ConnectionConfig's conversion for its shared fields.
 */
#include "driver/records.h"

#include <cmath>

#include "driver/cell.h"

namespace ostrel::driver {
namespace {

using json_field::Read;

// Writes key unless the value is empty ("" / 0 / false / empty container).
void Omit(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
// Callers widen int fields such as port and sortOrder to int64_t so they pick this overload; a
// zero value writes no key.
void Omit(Json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
void Omit(Json& j, const char* key, bool v) {
  // Only true is ever written, so an absent key and false mean the same thing to a reader.
  if (v) j[key] = true;
}
template <typename T>
void Omit(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}
// Copies the map key by key into a JSON object; an empty map writes nothing.
void Omit(Json& j, const char* key, const std::map<std::string, std::string>& v) {
  if (v.empty()) return;
  Json object = Json::object();
  for (const auto& [k, value] : v) object[k] = value;
  j[key] = std::move(object);
}

// A list of plain values (flags, numbers) under key, each decoded as a
// field is; a missing key or null leaves out empty.
template <typename T>
void ReadList(const Json& j, const char* key, std::vector<T>& out) {
  // Appends to out rather than replacing it, so out must already be empty; every caller resets its
  // record with T{} first.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) {
    throw Error(std::string("invalid value for \"") + key + "\": expected a list");
  }
  for (const auto& element : *it) {
    // Value-initialised so a bool starts false and an integer 0 before Decode fills it in.
    T value{};
    json_field::Decode(element, key, value);
    out.push_back(value);
  }
}

// The record's object itself (no copy); null reads as an empty object.
const Json& Object(const Json& j, const char* what) {
  // The check is labelled with what; a null passes and is answered with the shared empty object
  // below.
  json_field::RequireObject(j, what);
  // A function-local static, built once and never changed, so the reference returned for null
  // input stays valid after the call.
  static const Json empty = Json::object();
  return j.is_null() ? empty : j;
}

}  // namespace

// Walks comma-separated parts, trims blanks from both ends and returns the first non-empty one.
// For ", shop ,chinook", the first part is empty and the second trims to "shop".
std::string FirstDatabase(const std::string& list) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t at = 0;
  // Uses <= so the part after a final comma is still looked at. For "" the single empty part is
  // skipped, at becomes 1 and the loop ends with "".
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    size_t b = at, e = end;
    while (b < e && blank(list[b])) ++b;
    while (e > b && blank(list[e - 1])) --e;
    if (e > b) return list.substr(b, e - b);
    at = end + 1;
  }
  return "";
}

Json SafeCell(const Json& cell) {
  // 2^53−1 = 9007199254740991, the largest integer a JavaScript number holds exactly;
  // 9007199254740993 leaves here as the text "9007199254740993".
  constexpr int64_t kMaxSafe = (int64_t(1) << 53) - 1;
  // The unsigned test must come first: the JSON library also reports unsigned numbers as integers,
  // and get<int64_t> would wrap values above INT64_MAX.
  if (cell.is_number_unsigned()) {
    auto v = cell.get<uint64_t>();
    if (v > uint64_t(kMaxSafe)) return std::to_string(v);
  } else if (cell.is_number_integer()) {
    auto v = cell.get<int64_t>();
    // The bound is symmetric, so −2^53 also becomes text.
    if (v > kMaxSafe || v < -kMaxSafe) return std::to_string(v);
  } else if (cell.is_number_float() && !std::isfinite(cell.get<double>())) {
    // JSON has no literal for NaN or infinity, so the value goes through the Cell conversion to
    // get the text form the header describes.
    return ToJson(Cell::Real(cell.get<double>()));
  }
  return cell;
}

void to_json(Json& j, const ConnectionConfig& v) {
  // Starting from an empty object keeps keys from a reused j from surviving.
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["type"] = v.type;
  Omit(j, "host", v.host);
  Omit(j, "port", int64_t(v.port));
  Omit(j, "username", v.username);
  Omit(j, "password", v.password);
  Omit(j, "database", v.database);
  Omit(j, "filePath", v.file_path);
  Omit(j, "useSSL", v.use_ssl);
  Omit(j, "caCert", v.ca_cert);
  Omit(j, "clientCert", v.client_cert);
  Omit(j, "clientKey", v.client_key);
  Omit(j, "useSSH", v.use_ssh);
  Omit(j, "sshHost", v.ssh_host);
  Omit(j, "sshPort", int64_t(v.ssh_port));
  Omit(j, "sshUser", v.ssh_user);
  Omit(j, "sshPassword", v.ssh_password);
  Omit(j, "sshKeyFile", v.ssh_key_file);
  Omit(j, "color", v.color);
  Omit(j, "group", v.group);
  Omit(j, "favorite", v.favorite);
  Omit(j, "sortOrder", int64_t(v.sort_order));
  // An engaged but empty map also writes no key, so it reads back as disengaged options.
  if (v.options) Omit(j, "options", *v.options);
}

void from_json(const Json& in, ConnectionConfig& v) {
  const Json& j = Object(in, "connection");
  // Resets every field, including tls_server_name, which no JSON key sets.
  v = ConnectionConfig{};
  Read(j, "id", v.id);
  Read(j, "name", v.name);
  Read(j, "type", v.type);
  Read(j, "host", v.host);
  Read(j, "port", v.port);
  Read(j, "username", v.username);
  Read(j, "password", v.password);
  Read(j, "database", v.database);
  Read(j, "filePath", v.file_path);
  Read(j, "useSSL", v.use_ssl);
  Read(j, "caCert", v.ca_cert);
  Read(j, "clientCert", v.client_cert);
  Read(j, "clientKey", v.client_key);
  Read(j, "useSSH", v.use_ssh);
  Read(j, "sshHost", v.ssh_host);
  Read(j, "sshPort", v.ssh_port);
  Read(j, "sshUser", v.ssh_user);
  Read(j, "sshPassword", v.ssh_password);
  Read(j, "sshKeyFile", v.ssh_key_file);
  Read(j, "color", v.color);
  Read(j, "group", v.group);
  Read(j, "favorite", v.favorite);
  Read(j, "sortOrder", v.sort_order);
  // Checks contains before indexing, because the library's const operator[] requires the key to
  // exist; options become engaged only for a present, non-null value.
  if (j.contains("options") && !j["options"].is_null()) {
    std::map<std::string, std::string> options;
    Read(j, "options", options);
    v.options = std::move(options);
  }
}

// The timestamps are always written, unlike the omitted-when-empty fields of the base.
void to_json(Json& j, const Connection& v) {
  to_json(j, static_cast<const ConnectionConfig&>(v));
  j["createdAt"] = v.created_at;
  j["updatedAt"] = v.updated_at;
}

void from_json(const Json& in, Connection& v) {
  const Json& j = Object(in, "connection");
  // The base decoder resets only the ConnectionConfig part of v, so the two timestamps are cleared
  // separately below.
  from_json(j, static_cast<ConnectionConfig&>(v));
  v.created_at = Time{};
  v.updated_at = Time{};
  Read(j, "createdAt", v.created_at);
  Read(j, "updatedAt", v.updated_at);
}

void to_json(Json& j, const Column& v) { j = Json{{"name", v.name}, {"type", v.type}}; }

void from_json(const Json& in, Column& v) {
  const Json& j = Object(in, "column");
  v = Column{};
  Read(j, "name", v.name);
  Read(j, "type", v.type);
}

void to_json(Json& j, const QueryResult& v) {
  j = Json::object();
  // ListOrNull writes null for disengaged columns and a list otherwise, so a statement without a
  // result set is told apart from one with no columns.
  j["columns"] = ListOrNull(v.columns);
  if (v.rows) {
    Json rows = Json::array();
    for (const auto& row : *v.rows) {
      Json cells = Json::array();
      // Every cell passes through SafeCell, so large integers and non-finite doubles reach the
      // page as text.
      for (const auto& cell : row) cells.push_back(SafeCell(cell));
      rows.push_back(std::move(cells));
    }
    j["rows"] = std::move(rows);
  } else {
    // An explicit null, not [], marks the absence of a row set.
    j["rows"] = nullptr;
  }
  // rowsAffected, duration and isSelect are written even when zero or false.
  j["rowsAffected"] = v.rows_affected;
  j["duration"] = v.duration;
  Omit(j, "error", v.error);
  j["isSelect"] = v.is_select;
  Omit(j, "truncated", v.truncated);
  Omit(j, "truncatedAt", v.truncated_at);
}

void from_json(const Json& in, QueryResult& v) {
  const Json& j = Object(in, "result");
  v = QueryResult{};
  Read(j, "columns", v.columns);
  if (j.contains("rows") && !j["rows"].is_null()) {
    // A present, non-null rows value must be a list of lists; anything else throws rather than
    // being skipped.
    if (!j["rows"].is_array()) throw Error("invalid value for \"rows\": expected a list");
    std::vector<Row> rows;
    for (const auto& row : j["rows"]) {
      if (!row.is_array()) throw Error("invalid value for \"rows\": expected a list of lists");
      // Cells are copied as they are, so a cell that SafeCell turned into text stays text when
      // decoded.
      rows.emplace_back(row.begin(), row.end());
    }
    v.rows = std::move(rows);
  }
  Read(j, "rowsAffected", v.rows_affected);
  Read(j, "duration", v.duration);
  Read(j, "error", v.error);
  Read(j, "isSelect", v.is_select);
  Read(j, "truncated", v.truncated);
  Read(j, "truncatedAt", v.truncated_at);
}

void to_json(Json& j, const Database& v) {
  j = Json{{"name", v.name}};
  Omit(j, "tables", v.tables);
  Omit(j, "size", v.size);
}

void from_json(const Json& in, Database& v) {
  const Json& j = Object(in, "database");
  v = Database{};
  Read(j, "name", v.name);
  Read(j, "tables", v.tables);
  Read(j, "size", v.size);
}

void to_json(Json& j, const Table& v) {
  j = Json{{"name", v.name}};
  Omit(j, "schema", v.schema);
  Omit(j, "rows", v.rows);
  Omit(j, "size", v.size);
  Omit(j, "engine", v.engine);
  Omit(j, "comment", v.comment);
}

void from_json(const Json& in, Table& v) {
  const Json& j = Object(in, "table");
  v = Table{};
  Read(j, "name", v.name);
  Read(j, "schema", v.schema);
  Read(j, "rows", v.rows);
  Read(j, "size", v.size);
  Read(j, "engine", v.engine);
  Read(j, "comment", v.comment);
}

void to_json(Json& j, const View& v) {
  j = Json{{"name", v.name}};
  Omit(j, "schema", v.schema);
  Omit(j, "definition", v.definition);
}

void from_json(const Json& in, View& v) {
  const Json& j = Object(in, "view");
  v = View{};
  Read(j, "name", v.name);
  Read(j, "schema", v.schema);
  Read(j, "definition", v.definition);
}

void to_json(Json& j, const StoredProcedure& v) {
  j = Json{{"name", v.name}};
  Omit(j, "schema", v.schema);
  // type is always written, even when empty, while schema and definition may be left out.
  j["type"] = v.type;
  Omit(j, "definition", v.definition);
}

void from_json(const Json& in, StoredProcedure& v) {
  const Json& j = Object(in, "routine");
  v = StoredProcedure{};
  Read(j, "name", v.name);
  Read(j, "schema", v.schema);
  Read(j, "type", v.type);
  Read(j, "definition", v.definition);
}

void to_json(Json& j, const Trigger& v) {
  // All five trigger fields are always written.
  j = Json{{"name", v.name},
           {"table", v.table},
           {"event", v.event},
           {"timing", v.timing},
           {"statement", v.statement}};
}

void from_json(const Json& in, Trigger& v) {
  const Json& j = Object(in, "trigger");
  v = Trigger{};
  Read(j, "name", v.name);
  Read(j, "table", v.table);
  Read(j, "event", v.event);
  Read(j, "timing", v.timing);
  Read(j, "statement", v.statement);
}

void to_json(Json& j, const User& v) {
  j = Json{{"name", v.name}};
  Omit(j, "host", v.host);
  Omit(j, "privileges", v.privileges);
  Omit(j, "locked", v.locked);
}

void from_json(const Json& in, User& v) {
  const Json& j = Object(in, "user");
  v = User{};
  Read(j, "name", v.name);
  Read(j, "host", v.host);
  Read(j, "privileges", v.privileges);
  Read(j, "locked", v.locked);
}

void to_json(Json& j, const Process& v) {
  // Every process field is written, including zero id and time.
  j = Json{{"id", v.id},           {"user", v.user}, {"host", v.host},   {"database", v.database},
           {"command", v.command}, {"time", v.time}, {"state", v.state}, {"info", v.info}};
}

void from_json(const Json& in, Process& v) {
  const Json& j = Object(in, "process");
  v = Process{};
  Read(j, "id", v.id);
  Read(j, "user", v.user);
  Read(j, "host", v.host);
  Read(j, "database", v.database);
  Read(j, "command", v.command);
  Read(j, "time", v.time);
  Read(j, "state", v.state);
  Read(j, "info", v.info);
}

void to_json(Json& j, const ServerInfo& v) {
  j = Json{{"version", v.version}, {"type", v.type}};
  Omit(j, "uptime", v.uptime);
  Omit(j, "variables", v.variables);
}

void from_json(const Json& in, ServerInfo& v) {
  const Json& j = Object(in, "server info");
  v = ServerInfo{};
  Read(j, "version", v.version);
  Read(j, "type", v.type);
  Read(j, "uptime", v.uptime);
  Read(j, "variables", v.variables);
}

void to_json(Json& j, const TableColumn& v) {
  j = Json{{"name", v.name}, {"type", v.type}, {"nullable", v.nullable}};
  Omit(j, "defaultValue", v.default_value);
  // primaryKey and autoIncrement, like nullable, are written even when false.
  j["primaryKey"] = v.primary_key;
  j["autoIncrement"] = v.auto_increment;
  Omit(j, "comment", v.comment);
  Omit(j, "extra", v.extra);
  Omit(j, "generated", v.generated);
  Omit(j, "collation", v.collation);
}

void from_json(const Json& in, TableColumn& v) {
  const Json& j = Object(in, "column");
  v = TableColumn{};
  Read(j, "name", v.name);
  Read(j, "type", v.type);
  Read(j, "nullable", v.nullable);
  Read(j, "defaultValue", v.default_value);
  Read(j, "primaryKey", v.primary_key);
  Read(j, "autoIncrement", v.auto_increment);
  Read(j, "comment", v.comment);
  Read(j, "extra", v.extra);
  Read(j, "generated", v.generated);
  Read(j, "collation", v.collation);
}

void to_json(Json& j, const Index& v) {
  // columns may be null; unique is always written.
  j = Json{{"name", v.name}, {"columns", ListOrNull(v.columns)}, {"unique", v.unique}};
  Omit(j, "type", v.type);
  Omit(j, "primaryKey", v.primary_key);
  Omit(j, "descending", v.descending);
  Omit(j, "prefixLengths", v.prefix_lengths);
  Omit(j, "where", v.where);
}

void from_json(const Json& in, Index& v) {
  const Json& j = Object(in, "index");
  v = Index{};
  Read(j, "name", v.name);
  Read(j, "columns", v.columns);
  Read(j, "unique", v.unique);
  Read(j, "type", v.type);
  Read(j, "primaryKey", v.primary_key);
  // The per-column flag and length lists go element by element through ReadList, which throws on a
  // non-list value and decodes each element under the key's name.
  ReadList(j, "descending", v.descending);
  ReadList(j, "prefixLengths", v.prefix_lengths);
  Read(j, "where", v.where);
}

void to_json(Json& j, const ForeignKey& v) {
  j = Json{{"name", v.name},
           {"column", v.column},
           {"referencedTable", v.referenced_table},
           {"referencedColumn", v.referenced_column}};
  Omit(j, "onUpdate", v.on_update);
  Omit(j, "onDelete", v.on_delete);
}

void from_json(const Json& in, ForeignKey& v) {
  const Json& j = Object(in, "foreign key");
  v = ForeignKey{};
  Read(j, "name", v.name);
  Read(j, "column", v.column);
  Read(j, "referencedTable", v.referenced_table);
  Read(j, "referencedColumn", v.referenced_column);
  Read(j, "onUpdate", v.on_update);
  Read(j, "onDelete", v.on_delete);
}

void to_json(Json& j, const CheckConstraint& v) {
  j = Json{{"name", v.name}, {"expression", v.expression}};
  Omit(j, "column", v.column);
}

void from_json(const Json& in, CheckConstraint& v) {
  const Json& j = Object(in, "check constraint");
  v = CheckConstraint{};
  Read(j, "name", v.name);
  Read(j, "expression", v.expression);
  Read(j, "column", v.column);
}

void to_json(Json& j, const TableStructure& v) {
  // The first three lists are null or arrays; triggers, checks and collation drop out when empty.
  j = Json{{"columns", ListOrNull(v.columns)},
           {"indexes", ListOrNull(v.indexes)},
           {"foreignKeys", ListOrNull(v.foreign_keys)}};
  Omit(j, "triggers", v.triggers);
  Omit(j, "checks", v.checks);
  Omit(j, "collation", v.collation);
}

void from_json(const Json& in, TableStructure& v) {
  const Json& j = Object(in, "table structure");
  v = TableStructure{};
  Read(j, "columns", v.columns);
  Read(j, "indexes", v.indexes);
  Read(j, "foreignKeys", v.foreign_keys);
  Read(j, "triggers", v.triggers);
  Read(j, "checks", v.checks);
  Read(j, "collation", v.collation);
}

void to_json(Json& j, const TableDefinition& v) {
  j = Json{{"name", v.name}, {"columns", ListOrNull(v.columns)}};
  Omit(j, "primaryKey", v.primary_key);
  Omit(j, "indexes", v.indexes);
  Omit(j, "foreignKeys", v.foreign_keys);
  Omit(j, "triggers", v.triggers);
  Omit(j, "checks", v.checks);
  Omit(j, "engine", v.engine);
  Omit(j, "charset", v.charset);
  Omit(j, "collation", v.collation);
  Omit(j, "comment", v.comment);
}

void from_json(const Json& in, TableDefinition& v) {
  const Json& j = Object(in, "table definition");
  v = TableDefinition{};
  Read(j, "name", v.name);
  Read(j, "columns", v.columns);
  Read(j, "primaryKey", v.primary_key);
  Read(j, "indexes", v.indexes);
  Read(j, "foreignKeys", v.foreign_keys);
  Read(j, "triggers", v.triggers);
  Read(j, "checks", v.checks);
  Read(j, "engine", v.engine);
  Read(j, "charset", v.charset);
  Read(j, "collation", v.collation);
  Read(j, "comment", v.comment);
}

void to_json(Json& j, const DumpOptions& v) {
  j = Json::object();
  // An empty tables list writes no key, and reads back empty; all four flags are always written.
  Omit(j, "tables", v.tables);
  j["includeData"] = v.include_data;
  j["includeStructure"] = v.include_structure;
  j["addDropTable"] = v.add_drop_table;
  j["addCreateDatabase"] = v.add_create_database;
}

void from_json(const Json& in, DumpOptions& v) {
  const Json& j = Object(in, "dump options");
  v = DumpOptions{};
  Read(j, "tables", v.tables);
  Read(j, "includeData", v.include_data);
  Read(j, "includeStructure", v.include_structure);
  Read(j, "addDropTable", v.add_drop_table);
  Read(j, "addCreateDatabase", v.add_create_database);
}

void to_json(Json& j, const KeyValue& v) {
  j = Json{{"keyType", v.key_type}, {"ttl", v.ttl}, {"value", v.value}};
}

void from_json(const Json& in, KeyValue& v) {
  const Json& j = Object(in, "key value");
  // The reset gives ttl its default of −1, so a record with no "ttl" key reads as no expiry, not
  // 0.
  v = KeyValue{};
  Read(j, "keyType", v.key_type);
  Read(j, "ttl", v.ttl);
  // The value is copied whole, whatever its JSON type; a missing key leaves it null.
  if (j.contains("value")) v.value = j["value"];
}

}  // namespace ostrel::driver
