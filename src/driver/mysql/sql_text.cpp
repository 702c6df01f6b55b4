#include "driver/mysql/sql_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/error.h"
#include "base/time.h"
#include "driver/cell.h"

namespace ostrel::driver::mysql {

const Dialect& Sql() { return *DialectFor(kMySQL); }

std::string FormatBytes(int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  const char units[] = "KMGTPE";
  int exp = 0;
  for (int64_t v = n >> 10; v >= 1024; v >>= 10) ++exp;
  double div = 1;
  for (int i = 0; i <= exp; ++i) div *= 1024;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(n) / div, units[exp]);
  return buf;
}

namespace {
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string QuoteDefaultIfNeeded(const std::string& s) {
  if (s.empty() || (s.size() >= 2 && s.front() == '\'' && s.back() == '\'')) return s;
  static const char* kWords[] = {"NULL",         "TRUE",           "FALSE",
                                 "NOW()",        "CURRENT_DATE",   "CURRENT_TIME",
                                 "CURRENT_USER", "CURRENT_USER()", "CURRENT_TIMESTAMP"};
  std::string up = Upper(s);
  for (auto* w : kWords)
    if (up == w) return s;
  if (s.find('(') != std::string::npos || s.rfind("b'", 0) == 0) return s;
  size_t i = 0;
  while (i < s.size() && s[i] == '-') ++i;
  std::string rest = s.substr(i);
  if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
    int points = 0;
    bool ok = true;
    for (char c : rest) {
      if (c == '.') {
        if (++points > 1) ok = false;
      } else if (!std::isdigit(static_cast<unsigned char>(c))) {
        ok = false;
      }
    }
    if (ok) return s;
  }
  return Sql().Literal(s);
}

namespace {
std::string JoinIdents(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdent(names[i]);
  return out;
}
}  // namespace

std::string CreateTableSQL(const std::string& database, const TableDefinition& def) {
  std::string out = "CREATE TABLE " + Sql().QualifiedTable(database, def.name) + " (\n";
  const auto& cols = def.columns ? *def.columns : std::vector<TableColumn>{};
  bool table_items = !def.primary_key.empty() || !def.indexes.empty() || !def.foreign_keys.empty();
  for (size_t i = 0; i < cols.size(); ++i) {
    out += "  " + Sql().ColumnDefinition(cols[i]);
    if (i + 1 < cols.size() || table_items) out += ",";
    out += "\n";
  }
  if (!def.primary_key.empty()) {
    out += "  PRIMARY KEY (" + JoinIdents(def.primary_key) + ")";
    if (!def.indexes.empty() || !def.foreign_keys.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.indexes.size(); ++i) {
    const auto& ix = def.indexes[i];
    out += std::string(ix.unique ? "  UNIQUE KEY " : "  KEY ") + QuoteIdent(ix.name) + " (" +
           JoinIdents(ix.columns ? *ix.columns : std::vector<std::string>{}) + ")";
    if (i + 1 < def.indexes.size() || !def.foreign_keys.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.foreign_keys.size(); ++i) {
    const auto& fk = def.foreign_keys[i];
    out += "  CONSTRAINT " + QuoteIdent(fk.name) + " FOREIGN KEY (" + QuoteIdent(fk.column) +
           ") REFERENCES " + QuoteIdent(fk.referenced_table) + " (" +
           QuoteIdent(fk.referenced_column) + ")";
    if (!fk.on_update.empty()) out += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) out += " ON DELETE " + fk.on_delete;
    if (i + 1 < def.foreign_keys.size()) out += ",";
    out += "\n";
  }
  out += ")";
  if (!def.engine.empty()) out += " ENGINE=" + def.engine;
  if (!def.charset.empty()) out += " DEFAULT CHARSET=" + def.charset;
  if (!def.comment.empty()) out += " COMMENT=" + Sql().Literal(def.comment);
  return out + ";";
}

bool IsRowStatement(const std::string& statement) {
  std::string up = Upper(Trim(statement));
  for (const char* p : {"SELECT", "SHOW", "DESCRIBE", "EXPLAIN", "WITH"})
    if (up.rfind(p, 0) == 0) return true;
  return false;
}

std::string FirstDatabase(const std::string& list) { return Trim(list.substr(0, list.find(','))); }

bool IsMariaDBVersion(const std::string& version) {
  std::string low = version;
  for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low.find("mariadb") != std::string::npos;
}

std::string ListUsersQuery(const std::string& driver_type) {
  if (driver_type == "mariadb") return "SELECT User, Host FROM mysql.user ORDER BY User, Host";
  return "SELECT User, Host, account_locked FROM mysql.user ORDER BY User, Host";
}

std::optional<User> UserFromRow(const std::string& driver_type,
                                const std::vector<std::optional<std::string>>& row) {
  bool mariadb = driver_type == "mariadb";
  if (row.size() < (mariadb ? 2u : 3u) || !row[0] || !row[1]) return std::nullopt;
  User u;
  u.name = *row[0];
  u.host = *row[1];
  if (!mariadb) {
    if (!row[2]) return std::nullopt;
    u.locked = *row[2] == "Y";
  }
  return u;
}

bool ValidPrivilege(const std::string& p) {
  if (p.empty() || p.front() == ' ' || p.back() == ' ') return false;
  char prev = 0;
  for (char c : p) {
    if (c == ' ') {
      if (prev == ' ') return false;
    } else if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
    prev = c;
  }
  return true;
}

std::string Interpolate(const std::string& sql, const std::vector<Json>& args,
                        const std::function<std::string(const std::string&)>& escape) {
  auto quoted = [&](const std::string& text) { return "'" + escape(text) + "'"; };
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == '\\' && c != '`') {
          j += 2;
          continue;
        }
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.append(sql, i, std::min(j, sql.size() - 1) - i + 1);
      i = j;
      continue;
    }
    if (c != '?') {
      out += c;
      continue;
    }
    if (next >= args.size()) throw Error("too few arguments for the statement");
    const Json& v = args[next++];
    if (v.is_null()) {
      out += "NULL";
    } else if (v.is_boolean()) {
      out += v.get<bool>() ? "1" : "0";
    } else if (v.is_number()) {
      out += v.dump();
    } else if (v.is_string()) {
      out += quoted(v.get<std::string>());
    } else {
      out += quoted(v.dump());  // objects and arrays as JSON text
    }
  }
  if (next != args.size()) throw Error("too many arguments for the statement");
  return out;
}

void Rfc3339FromServer(std::string_view t, std::string& out) {
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  if (t.size() < 10 || !digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
      !digits(8, 2) || t.starts_with("0000-00-00") || t.compare(5, 2, "00") == 0 ||
      t.compare(8, 2, "00") == 0) {
    out.assign(t);  // not a date, or a zero date (no time value): kept as delivered
    return;
  }
  out.assign(t.substr(0, 10));
  out += 'T';
  if (t.size() >= 19 && t[10] == ' ' && digits(11, 2) && t[13] == ':' && digits(14, 2) &&
      t[16] == ':' && digits(17, 2)) {
    out.append(t.substr(11, 8));
    // Fractional seconds, without trailing zeros ("…:30.120000" → "…:30.12").
    if (t.size() > 20 && t[19] == '.') {
      size_t end = 20;
      while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
      size_t last = end;
      while (last > 20 && t[last - 1] == '0') --last;
      if (last > 20) out.append(t.substr(19, last - 19));
    }
  } else {
    out += "00:00:00";
  }
  out += 'Z';
}

std::string Rfc3339FromServer(std::string_view text) {
  std::string out;
  Rfc3339FromServer(text, out);
  return out;
}

Json EditValue(const std::string& column_type, const Json& value) {
  if (!value.is_string()) return value;
  std::string base;
  for (char c : column_type) {
    if (c == '(' || c == ' ') break;
    base += char(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string& text = value.get_ref<const std::string&>();
  static const char* const kBinary[] = {
      "binary",   "varbinary",  "tinyblob",        "blob",         "mediumblob",
      "longblob", "bit",        "geometry",        "point",        "linestring",
      "polygon",  "multipoint", "multilinestring", "multipolygon", "geometrycollection"};
  if (std::find(std::begin(kBinary), std::end(kBinary), base) != std::end(kBinary)) {
    std::string bytes;
    if (!BytesFromHexForm(text, bytes)) return value;
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  if (base == "datetime" || base == "timestamp" || base == "date") {
    auto t = Time::Parse(text);
    if (!t) return value;  // not a time this program wrote: the server judges it
    std::string sql = t->FormatSql();
    if (base == "date") sql.resize(10);
    return sql;
  }
  return value;
}

}  // namespace ostrel::driver::mysql
