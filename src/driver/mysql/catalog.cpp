// Reading what the server holds: databases, tables, structure, views,
// routines, server information, sessions and accounts; the CREATE texts of
// its objects, and a table's text split so that it runs in any database.
#include <algorithm>
#include <map>
#include <set>

#include "base/error.h"
#include "base/text.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::mysql {

namespace {
bool AllSet(const TextRow& r, std::initializer_list<size_t> cols) {
  for (size_t c : cols)
    if (c >= r.size() || !r[c]) return false;
  return true;
}
std::string Or(const std::optional<std::string>& v) { return v ? *v : ""; }
bool ToInt(const std::optional<std::string>& v, int64_t& out) {
  if (!v) return false;
  try {
    size_t used = 0;
    out = std::stoll(*v, &used);
    return used == v->size();
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

std::vector<Database> Driver::Databases(const Context& ctx) {
  auto s = Get();
  std::vector<Database> out;
  for (auto& r : Query(*s, ctx, "SHOW DATABASES"))
    if (AllSet(r, {0})) out.push_back({*r[0], 0, ""});
  return out;
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  CheckName(database);
  auto s = Get();
  // System-versioned tables are tables too.
  auto rows = Query(*s, ctx,
                    "SELECT TABLE_NAME, TABLE_ROWS, DATA_LENGTH, ENGINE, TABLE_COMMENT \n\t\t"
                    "FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN "
                    "('BASE TABLE', 'SYSTEM VERSIONED')",
                    {database});
  std::vector<Table> out;
  for (auto& r : rows) {
    if (!AllSet(r, {0})) continue;
    Table t;
    t.name = *r[0];
    int64_t n = 0;
    if (r[1] && !ToInt(r[1], n)) continue;
    t.rows = n;
    if (r[2]) {
      int64_t bytes = 0;
      if (!ToInt(r[2], bytes)) continue;
      t.size = FormatBytes(bytes);
    }
    t.engine = Or(r[3]);
    t.comment = Or(r[4]);
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The structures of the named tables of database, each kind of object read
// by one catalogue query: for one table that table's rows, for several the
// whole database's, kept for the tables asked for. Both forms read the rows
// in the same order (an index's columns by their place in it, in the
// server's own order of the indexes), so that the two give equal structures.
// Only the columns' read fails the call; indexes, foreign keys and triggers
// the account may not read are left empty.
std::vector<StructureRead> ReadStructures(Shared& s, const Context& ctx,
                                          const std::string& database,
                                          const std::vector<std::string>& tables) {
  const bool one = tables.size() == 1;
  std::vector<StructureRead> out(tables.size());
  std::map<std::string, std::vector<size_t>> at;  // a name may be asked for twice
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    out[i].structure.columns.emplace();
    out[i].structure.indexes.emplace();
    out[i].structure.foreign_keys.emplace();
    at[tables[i]].push_back(i);
  }
  std::vector<Json> args = {database};
  if (one) args.push_back(tables[0]);
  // Calls f with the structure of each read of the row's table.
  auto each = [&](const std::optional<std::string>& table, auto&& f) {
    if (!table) return;
    auto it = at.find(*table);
    if (it == at.end()) return;
    for (size_t i : it->second) f(out[i].structure);
  };

  auto cols =
      Query(s, ctx,
            std::string("SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, "
                        "COLUMN_DEFAULT, COLUMN_KEY, EXTRA, COLUMN_COMMENT, IS_GENERATED, "
                        "GENERATION_EXPRESSION, COLLATION_NAME\n\t\tFROM "
                        "information_schema.COLUMNS WHERE "
                        "TABLE_SCHEMA = ?") +
                (one ? " AND TABLE_NAME = ?" : "") + " ORDER BY TABLE_NAME, ORDINAL_POSITION",
            args);
  for (auto& r : cols) {
    if (!AllSet(r, {0, 1, 2, 3, 5})) continue;
    TableColumn c;
    c.name = *r[1];
    c.type = *r[2];
    c.nullable = *r[3] == "YES";
    if (r[4]) c.default_value = QuoteDefaultIfNeeded(*r[4]);
    c.primary_key = *r[5] == "PRI";
    c.extra = Or(r[6]);
    c.auto_increment = r[6] && r[6]->find("auto_increment") != std::string::npos;
    c.comment = Or(r[7]);
    // A generated column's EXTRA says only "VIRTUAL GENERATED" or "STORED
    // GENERATED": its definition clause carries the expression.
    c.generated = Or(r[8]) == "ALWAYS";
    if (c.generated && r[9])
      c.extra = "GENERATED ALWAYS AS (" + *r[9] + ")" +
                (c.extra.find("STORED") != std::string::npos ? " STORED" : " VIRTUAL");
    // The effective collation of every text column, the table's default
    // included (NULL for the others).
    c.collation = Or(r[10]);
    each(r[0], [&](driver::TableStructure& st) { st.columns->push_back(c); });
  }
  try {
    // Read in the server's order and put in place by SEQ_IN_INDEX here, the
    // sort keeping that order among the indexes.
    auto rows = Query(s, ctx,
                      std::string("SELECT TABLE_NAME, INDEX_NAME, COLUMN_NAME, NON_UNIQUE, "
                                  "INDEX_TYPE, SEQ_IN_INDEX, COLLATION, SUB_PART\n\t\tFROM "
                                  "information_schema.STATISTICS "
                                  "WHERE TABLE_SCHEMA = ?") +
                          (one ? " AND TABLE_NAME = ?" : ""),
                      args);
    std::map<std::string, std::vector<TextRow*>> per_table;
    for (auto& r : rows)
      if (AllSet(r, {0, 1, 2, 3})) per_table[*r[0]].push_back(&r);
    for (auto& [table, list] : per_table) {
      auto seq = [](const TextRow* r) {
        int64_t n = 0;
        return ToInt((*r)[5], n) ? n : 0;
      };
      std::stable_sort(list.begin(), list.end(),
                       [&](const TextRow* a, const TextRow* b) { return seq(a) < seq(b); });
      std::vector<Index> indexes;
      std::map<std::string, size_t> seen;
      for (const TextRow* row : list) {
        const TextRow& r = *row;
        auto it = seen.find(*r[1]);
        if (it == seen.end()) {
          Index ix;
          ix.name = *r[1];
          ix.columns.emplace();
          ix.unique = *r[3] == "0";
          ix.type = Or(r[4]);
          it = seen.emplace(*r[1], indexes.size()).first;
          indexes.push_back(std::move(ix));
        }
        // Each column's direction (COLLATION "D") and prefix (SUB_PART).
        Index& ix = indexes[it->second];
        const size_t at = ix.columns->size();
        ix.columns->push_back(*r[2]);
        int64_t prefix = 0;
        if (Or(r[6]) == "D") {
          ix.descending.resize(at + 1, false);
          ix.descending[at] = true;
        }
        // A SPATIAL index reports a prefix of its own that no statement
        // writes.
        if (ToInt(r[7], prefix) && prefix > 0 && Lower(ix.type) != "spatial") {
          ix.prefix_lengths.resize(at + 1, 0);
          ix.prefix_lengths[at] = prefix;
        }
      }
      // The lists, where any is given, as long as the columns.
      for (auto& ix : indexes) {
        if (!ix.descending.empty()) ix.descending.resize(ix.columns->size(), false);
        if (!ix.prefix_lengths.empty()) ix.prefix_lengths.resize(ix.columns->size(), 0);
      }
      each(table, [&](driver::TableStructure& st) { st.indexes = indexes; });
    }
  } catch (const std::exception&) {
  }
  try {
    // The rules as the server words them: CASCADE, SET NULL, RESTRICT, NO
    // ACTION, SET DEFAULT.
    auto rows = Query(
        s, ctx,
        std::string("SELECT k.TABLE_NAME, k.CONSTRAINT_NAME, k.COLUMN_NAME, "
                    "k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, "
                    "r.DELETE_RULE\n\t\tFROM information_schema.KEY_COLUMN_USAGE k\n\t\tJOIN "
                    "information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = "
                    "k.CONSTRAINT_SCHEMA AND r.TABLE_NAME = k.TABLE_NAME AND r.CONSTRAINT_NAME = "
                    "k.CONSTRAINT_NAME\n\t\tWHERE k.TABLE_SCHEMA = ?") +
            (one ? " AND k.TABLE_NAME = ?" : "") +
            " AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, "
            "k.ORDINAL_POSITION",
        args);
    for (auto& r : rows)
      if (AllSet(r, {0, 1, 2, 3, 4}))
        each(r[0], [&](driver::TableStructure& st) {
          st.foreign_keys->push_back({*r[1], *r[2], *r[3], *r[4], Or(r[5]), Or(r[6])});
        });
  } catch (const std::exception&) {
  }
  try {
    auto rows = Query(
        s, ctx,
        std::string("SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, EVENT_MANIPULATION, "
                    "ACTION_TIMING, ACTION_STATEMENT\n\t\tFROM information_schema.TRIGGERS\n\t\t"
                    "WHERE EVENT_OBJECT_SCHEMA = ?") +
            (one ? " AND EVENT_OBJECT_TABLE = ?" : "") +
            "\n\t\tORDER BY EVENT_OBJECT_TABLE, TRIGGER_NAME",
        args);
    for (auto& r : rows)
      if (AllSet(r, {0, 1, 2, 3, 4}))
        for (size_t i : at.count(*r[0]) ? at[*r[0]] : std::vector<size_t>{})
          out[i].structure.triggers.push_back({*r[1], out[i].table, *r[2], *r[3], *r[4]});
  } catch (const std::exception&) {
  }
  try {
    // MariaDB lists a check by its table (TABLE_NAME), a column's own CHECK
    // with LEVEL 'Column', named after the column; MySQL's view has neither,
    // its table is found through TABLE_CONSTRAINTS (MySQL's check names are
    // the schema's). A server without the view (before MariaDB 10.2, MySQL
    // 8.0.16) keeps no checks, and the query fails.
    std::set<std::string> has;
    for (auto& r : Query(s, ctx,
                         "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                         "'information_schema' AND TABLE_NAME = 'CHECK_CONSTRAINTS'"))
      if (r[0]) has.insert(Upper(*r[0]));
    const bool mariadb = has.count("TABLE_NAME") > 0;
    std::string sql =
        mariadb
            ? std::string("SELECT TABLE_NAME, CONSTRAINT_NAME, CHECK_CLAUSE, ") +
                  (has.count("LEVEL") ? "LEVEL" : "'Table'") +
                  "\n\t\tFROM information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = ?" +
                  (one ? " AND TABLE_NAME = ?" : "")
            : std::string(
                  "SELECT t.TABLE_NAME, c.CONSTRAINT_NAME, c.CHECK_CLAUSE, 'Table'"
                  "\n\t\tFROM information_schema.CHECK_CONSTRAINTS c JOIN "
                  "information_schema.TABLE_CONSTRAINTS t ON t.CONSTRAINT_SCHEMA = "
                  "c.CONSTRAINT_SCHEMA AND t.CONSTRAINT_NAME = c.CONSTRAINT_NAME AND "
                  "t.CONSTRAINT_TYPE = 'CHECK'\n\t\tWHERE c.CONSTRAINT_SCHEMA = ?") +
                  (one ? " AND t.TABLE_NAME = ?" : "");
    // In the server's order, which is each table's order of definition, as
    // SHOW CREATE TABLE writes them.
    auto rows = Query(s, ctx, sql, args);
    for (auto& r : rows)
      if (AllSet(r, {0, 1, 2}))
        each(r[0], [&](driver::TableStructure& st) {
          st.checks.push_back({*r[1], *r[2], Or(r[3]) == "Column" ? *r[1] : std::string()});
        });
  } catch (const std::exception&) {
    for (auto& read : out) read.structure.checks.clear();
  }
  try {
    // The table's default collation (a view has none).
    auto rows = Query(s, ctx,
                      std::string("SELECT TABLE_NAME, TABLE_COLLATION FROM "
                                  "information_schema.TABLES WHERE TABLE_SCHEMA = ?") +
                          (one ? " AND TABLE_NAME = ?" : ""),
                      args);
    for (auto& r : rows)
      if (AllSet(r, {0, 1})) each(r[0], [&](driver::TableStructure& st) { st.collation = *r[1]; });
  } catch (const std::exception&) {
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup above short
  return out;
}

}  // namespace

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& table) {
  CheckName(database);
  CheckName(table);
  auto s = Get();
  return std::move(ReadStructures(*s, ctx, database, {table})[0].structure);
}

std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string& database,
                                                   const std::vector<std::string>& tables) {
  CheckName(database);
  auto s = Get();
  // A name the catalogue cannot hold is that table's failure alone.
  std::vector<std::string> readable;
  std::vector<std::string> refused(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    try {
      CheckName(tables[i]);
      readable.push_back(tables[i]);
    } catch (const std::exception& e) {
      refused[i] = e.what();
    }
  }
  std::vector<StructureRead> read;
  if (!readable.empty()) read = ReadStructures(*s, ctx, database, readable);
  std::vector<StructureRead> out(tables.size());
  for (size_t i = 0, k = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    if (!refused[i].empty()) {
      out[i].error = refused[i];
    } else {
      out[i].structure = std::move(read[k++].structure);
    }
  }
  return out;
}

std::vector<View> Driver::Views(const Context& ctx, const std::string& database) {
  CheckName(database);
  auto s = Get();
  std::vector<View> out;
  for (auto& r : Query(*s, ctx,
                       "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS WHERE "
                       "TABLE_SCHEMA = ?",
                       {database}))
    if (AllSet(r, {0})) out.push_back({*r[0], "", Or(r[1])});
  return out;
}

std::vector<StoredProcedure> Driver::Functions(const Context& ctx, const std::string& database) {
  CheckName(database);
  auto s = Get();
  std::vector<StoredProcedure> out;
  for (auto& r : Query(*s, ctx,
                       "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
                       "ROUTINE_SCHEMA = ?",
                       {database}))
    if (AllSet(r, {0, 1})) out.push_back({*r[0], "", *r[1], ""});
  // Each definition is the server's whole CREATE text; left empty where the
  // account may not read it.
  if (out.empty()) return out;
  try {
    OnPooled(*s, ctx, [&](MySession& session) {
      for (auto& p : out) {
        try {
          if (auto text = ShowCreate(session, p.type, database, p.name))
            p.definition = text->create;
        } catch (const std::exception&) {
          if (ConnectionLost(mysql_errno(session.m))) throw;  // the rest stay empty
        }
      }
      return 0;
    });
  } catch (const std::exception&) {
  }
  ctx.ThrowIfDone();  // a cancel may have cut the texts short
  return out;
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  auto s = Get();
  driver::ServerInfo info;
  info.type = Type();
  try {
    auto rows = Query(*s, ctx, "SELECT VERSION()");
    if (!rows.empty() && rows[0][0]) info.version = *rows[0][0];
  } catch (const std::exception&) {
  }
  try {
    for (auto& r : Query(*s, ctx, "SHOW GLOBAL STATUS WHERE Variable_name = 'Uptime'"))
      if (AllSet(r, {0, 1})) info.uptime = *r[1] + "s";
  } catch (const std::exception&) {
  }
  // The server's connection limit, for the dashboard's gauge; left out when
  // it cannot be read.
  try {
    auto rows = Query(*s, ctx, "SELECT @@max_connections");
    if (!rows.empty() && rows[0][0]) info.variables["max_connections"] = *rows[0][0];
  } catch (const std::exception&) {
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup above short
  return info;
}

std::vector<Process> Driver::Processes(const Context& ctx) {
  auto s = Get();
  std::vector<Process> out;
  for (auto& r : Query(*s, ctx,
                       "SELECT ID, USER, HOST, DB, COMMAND, TIME, STATE, INFO FROM "
                       "information_schema.PROCESSLIST ORDER BY ID")) {
    Process p;
    if (!AllSet(r, {0, 1, 2, 4, 5}) || !ToInt(r[0], p.id) || !ToInt(r[5], p.time)) continue;
    p.user = *r[1];
    p.host = *r[2];
    p.database = Or(r[3]);
    p.command = *r[4];
    p.state = Or(r[6]);
    p.info = Or(r[7]);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<User> Driver::ListUsers(const Context& ctx) {
  auto s = Get();
  DriverType type = Type();
  std::vector<User> out;
  for (auto& r : Query(*s, ctx, ListUsersQuery(type)))
    if (auto u = UserFromRow(type, r)) out.push_back(std::move(*u));
  // The grants are the accounts' details: without them (a server that
  // refuses the query) the accounts are listed all the same.
  try {
    AddPrivileges(out, Query(*s, ctx, PrivilegesQuery()));
  } catch (const std::exception&) {
  }
  return out;
}

// ---- sizes, defaults and accounts as the server reports them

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

std::string PrivilegesQuery() {
  return "SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, NULL, NULL, NULL"
         " FROM information_schema.USER_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, NULL, NULL"
         " FROM information_schema.SCHEMA_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, TABLE_NAME, NULL"
         " FROM information_schema.TABLE_PRIVILEGES"
         " UNION ALL SELECT GRANTEE, PRIVILEGE_TYPE, IS_GRANTABLE, TABLE_SCHEMA, TABLE_NAME,"
         " COLUMN_NAME FROM information_schema.COLUMN_PRIVILEGES";
}

void AddPrivileges(std::vector<User>& users,
                   const std::vector<std::vector<std::optional<std::string>>>& rows) {
  // One account's grants in the order of their scopes; within a scope, in
  // the order the server lists them.
  struct Scope {
    std::string on;  // "" (global), " ON shop.*", " ON shop.orders"
    std::vector<std::string> privileges;
    bool grantable = false;
  };
  struct Grants {
    std::vector<Scope> scopes[3];  // global, database, table
    // Column privileges: (privilege, table) in order, with their columns.
    std::vector<std::pair<std::string, std::string>> column_keys;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> columns;
  };
  std::map<std::string, size_t> index;  // grantee → position in users
  for (size_t i = 0; i < users.size(); ++i) {
    index.emplace("'" + users[i].name + "'@'" + users[i].host + "'", i);
  }
  std::map<size_t, Grants> found;
  for (const auto& r : rows) {
    if (r.size() < 6 || !r[0] || !r[1]) continue;
    auto user = index.find(*r[0]);
    if (user == index.end()) continue;
    const std::string& privilege = *r[1];
    if (privilege == "USAGE") continue;
    const bool grantable = r[2] && *r[2] == "YES";
    Grants& g = found[user->second];
    if (r[5]) {
      if (!r[3] || !r[4]) continue;
      std::pair<std::string, std::string> key{privilege, " ON " + *r[3] + "." + *r[4]};
      auto& cols = g.columns[key];
      if (cols.empty()) g.column_keys.push_back(key);
      cols.push_back(*r[5]);
      continue;
    }
    size_t level = r[4] ? 2 : r[3] ? 1 : 0;
    if (level == 2 && !r[3]) continue;
    std::string on = level == 0 ? "" : " ON " + *r[3] + "." + (level == 2 ? *r[4] : "*");
    auto& scopes = g.scopes[level];
    auto scope =
        std::find_if(scopes.begin(), scopes.end(), [&](const Scope& s) { return s.on == on; });
    if (scope == scopes.end()) scope = scopes.insert(scopes.end(), Scope{on, {}, false});
    scope->privileges.push_back(privilege + on);
    scope->grantable = scope->grantable || grantable;
  }
  for (auto& [at, g] : found) {
    auto& out = users[at].privileges;
    for (const auto& scopes : g.scopes) {
      for (const auto& s : scopes) {
        out.insert(out.end(), s.privileges.begin(), s.privileges.end());
        if (s.grantable) out.push_back("GRANT OPTION" + s.on);
      }
    }
    for (const auto& key : g.column_keys) {
      // The server keeps no order among a grant's columns: by name.
      auto& columns = g.columns[key];
      std::sort(columns.begin(), columns.end());
      std::string list;
      for (const auto& c : columns) list += (list.empty() ? "" : ", ") + c;
      out.push_back(key.first + " (" + list + ")" + key.second);
    }
  }
}

// ---- CREATE texts as the server gives them, and a table's text split so
// that it runs anywhere

namespace {

using sqlscript::Kind;
using sqlscript::Token;

// The tokens of a MariaDB text that carry meaning: no blanks, no comments.
std::vector<Token> Code(const std::string& s) { return sqlscript::CodeTokens(s, Sql().LexRules()); }

bool IsPunct(const std::vector<Token>& code, size_t i, char c) {
  return i < code.size() && sqlscript::IsPunct(code[i], c);
}
bool IsWord(const std::vector<Token>& code, size_t i, std::string_view upper) {
  return i < code.size() && sqlscript::IsWord(code[i], upper);
}
// Whether code[i] is a quoted name that stands for name.
bool IsName(const std::vector<Token>& code, size_t i, const std::string& name) {
  return i < code.size() && code[i].kind == Kind::kName && sqlscript::Unquoted(code[i]) == name;
}

// Calls f(call, database, dot, name) for each sequence call f(`database`.`name`)
// in the text: the indexes of those tokens in code.
template <typename F>
void ForEachSequenceCall(const std::vector<Token>& code, const std::string& database, F&& f) {
  for (size_t i = 0; i + 5 < code.size(); ++i) {
    if (!IsWord(code, i, "NEXTVAL") && !IsWord(code, i, "LASTVAL") && !IsWord(code, i, "SETVAL"))
      continue;
    if (IsPunct(code, i + 1, '(') && IsName(code, i + 2, database) && IsPunct(code, i + 3, '.') &&
        code[i + 4].kind == Kind::kName)
      f(i + 2, i + 3, i + 4);
  }
}

}  // namespace

TableText SplitForeignKeys(const std::string& create_table) {
  auto code = Code(create_table);
  size_t open = 0;
  while (open < code.size() && !IsPunct(code, open, '(')) ++open;
  if (open == code.size()) return {create_table, {}};
  // The elements between the outer parentheses, split at their commas.
  std::vector<std::pair<size_t, size_t>> elements;  // token ranges
  size_t depth = 0, start = open + 1, close = code.size();
  for (size_t i = open; i < code.size() && close == code.size(); ++i) {
    if (IsPunct(code, i, '(')) {
      ++depth;
    } else if (IsPunct(code, i, ')') && --depth == 0) {
      elements.emplace_back(start, i);
      close = i;
    } else if (IsPunct(code, i, ',') && depth == 1) {
      elements.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (close == code.size()) return {create_table, {}};
  TableText out;
  std::vector<std::string> kept;
  for (auto [b, e] : elements) {
    if (b >= e) continue;
    std::string text = create_table.substr(code[b].begin, code[e - 1].end - code[b].begin);
    bool foreign = IsWord(code, b, "FOREIGN") ||
                   (IsWord(code, b, "CONSTRAINT") && b + 2 < e && code[b + 1].kind == Kind::kName &&
                    IsWord(code, b + 2, "FOREIGN"));
    (foreign ? out.foreign_keys : kept).push_back(std::move(text));
  }
  if (out.foreign_keys.empty()) return {create_table, {}};
  out.create = create_table.substr(0, code[open].end) + "\n";
  for (size_t i = 0; i < kept.size(); ++i)
    out.create += "  " + kept[i] + (i + 1 < kept.size() ? ",\n" : "\n");
  out.create += create_table.substr(code[close].begin);
  return out;
}

std::string LocalSequenceCalls(const std::string& text, const std::string& database) {
  auto code = Code(text);
  std::string out;
  size_t at = 0;
  ForEachSequenceCall(code, database, [&](size_t db, size_t dot, size_t) {
    out.append(text, at, code[db].begin - at);
    at = code[dot].end;
  });
  return out + text.substr(at);
}

std::vector<std::string> SequencesCalled(const std::string& text, const std::string& database) {
  auto code = Code(text);
  std::vector<std::string> out;
  ForEachSequenceCall(code, database, [&](size_t, size_t, size_t name) {
    std::string called = sqlscript::Unquoted(code[name]);
    if (std::find(out.begin(), out.end(), called) == out.end()) out.push_back(std::move(called));
  });
  return out;
}

bool NamesObject(const std::string& text, const std::string& database, const std::string& name) {
  auto code = Code(text);
  for (size_t i = 0; i + 2 < code.size(); ++i)
    if (IsName(code, i, database) && IsPunct(code, i + 1, '.') && IsName(code, i + 2, name))
      return true;
  return false;
}

std::optional<CreateText> ShowCreate(MySession& session, const std::string& kind,
                                     const std::string& database, const std::string& name) {
  static const char* const kKinds[] = {"TABLE",    "VIEW",      "SEQUENCE", "TRIGGER",
                                       "FUNCTION", "PROCEDURE", "PACKAGE",  "PACKAGE BODY"};
  if (std::find_if(std::begin(kKinds), std::end(kKinds),
                   [&](const char* k) { return kind == k; }) == std::end(kKinds))
    throw Error("not an object kind: " + kind);
  StatementGuard guard(session);
  UseDatabase(session, database);
  MYSQL* m = session.m;
  std::string sql = "SHOW CREATE " + kind + " " + Sql().QualifiedTable(database, name);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw Error(mysql_error(m));
  MYSQL_RES* res = mysql_store_result(m);
  if (!res) throw Error(mysql_field_count(m) ? mysql_error(m) : "no answer");
  struct Free {
    MYSQL_RES* r;
    ~Free() { mysql_free_result(r); }
  } free_res{res};
  MYSQL_ROW row = mysql_fetch_row(res);
  if (!row) return std::nullopt;
  unsigned long* lengths = mysql_fetch_lengths(res);
  unsigned int n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  CreateText out;
  bool found = false;
  for (unsigned int i = 0; i < n; ++i) {
    std::string column(fields[i].name, fields[i].name_length);
    if (!row[i]) continue;
    std::string value(row[i], lengths[i]);
    // "Create Table", "Create View", "Create Function", …; a trigger's text
    // is its "SQL Original Statement".
    if (column.starts_with("Create ") || column == "SQL Original Statement") {
      out.create = std::move(value);
      out.view = column == "Create View";
      found = true;
    } else if (column == "sql_mode") {
      out.sql_mode = std::move(value);
    } else if (column == "collation_connection") {
      out.collation_connection = std::move(value);
    }
  }
  if (!found) return std::nullopt;
  return out;
}

TableParts TableCreateParts(MySession& session, const std::string& database,
                            const std::string& table, const std::string& create_table) {
  TableParts parts;
  for (const auto& name : SequencesCalled(create_table, database)) {
    std::optional<CreateText> text;
    try {
      text = ShowCreate(session, "SEQUENCE", database, name);
    } catch (const std::exception&) {
      if (ConnectionLost(mysql_errno(session.m))) throw;
      continue;  // no such sequence (any more): the table's text shows what it calls
    }
    if (text) parts.sequences.push_back(text->create);
  }
  auto split = SplitForeignKeys(create_table);
  parts.create = LocalSequenceCalls(split.create, database);
  for (const auto& fk : split.foreign_keys)
    parts.foreign_keys.push_back("ALTER TABLE " + Sql().QuoteIdent(table) + " ADD " + fk);
  return parts;
}

}  // namespace ostrel::driver::mysql
