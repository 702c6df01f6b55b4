// Objects, databases, sessions and accounts: what the driver changes beyond
// rows; and the CREATE TABLE text of a designed table.
#include <cctype>

#include "base/error.h"
#include "base/text.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"

namespace ostrel::driver::mysql {

namespace {
// The name of a table or other object qualified with its database, quoted by the driver's SQL
// dialect.
std::string Q(const std::string& db, const std::string& name) {
  return Sql().QualifiedTable(db, name);
}
// An empty host becomes "%", MySQL's account host that matches any client host.
std::string HostOr(const std::string& host) { return host.empty() ? "%" : host; }
}  // namespace

// Runs on a pooled session. A view comes back as its CREATE text with ";"; a table comes back as
// its sequences, then the table, then each foreign key as a separate statement, each ended by ";"
// and joined by newlines.
std::string Driver::ShowCreateTable(const Context& ctx, const std::string& database,
                                    const std::string& table) {
  auto s = Get();
  try {
    return OnPooled(*s, ctx, [&](MySession& session) {
      auto text = ShowCreate(session, "TABLE", database, table);
      // No CREATE text for the name is reported as an unexpected answer rather than as an empty
      // script.
      if (!text) throw Error("unexpected answer");
      if (text->view) return text->create + ";";
      // Runs on an empty database: sequences first, foreign keys after the
      // table, so that tables referring to each other can all be made.
      auto parts = TableCreateParts(session, database, table, text->create);
      std::string out;
      for (const auto& sequence : parts.sequences) out += sequence + ";\n";
      out += parts.create + ";";
      for (const auto& fk : parts.foreign_keys) out += "\n" + fk + ";";
      return out;
    });
  } catch (const std::exception& e) {
    // Once ctx has ended, the context's own error replaces the failure, so a cancelled call reads
    // as cancelled rather than as a failed statement.
    if (ctx.Done()) throw Error(ctx.Err());
    throw Wrap("show create table", e);
  }
}

void Driver::CreateView(const Context& ctx, const std::string& database, const std::string& name,
                        const std::string& definition) {
  auto s = Get();
  // The definition follows AS verbatim; only the view's name is quoted.
  Exec(*s, ctx, "CREATE VIEW " + Q(database, name) + " AS " + definition);
}

void Driver::DropView(const Context& ctx, const std::string& database, const std::string& name) {
  auto s = Get();
  Exec(*s, ctx, "DROP VIEW " + Q(database, name));
}

void Driver::DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                         const std::string& kind) {
  auto s = Get();
  // The kind is compared in upper case, so "procedure" drops a procedure and any other kind drops
  // a function; IF EXISTS makes a missing routine no error.
  Exec(*s, ctx,
       std::string("DROP ") + (Upper(kind) == "PROCEDURE" ? "PROCEDURE" : "FUNCTION") +
           " IF EXISTS " + Q(database, name));
}

void Driver::CreateDatabase(const Context& ctx, const std::string& name) {
  auto s = Get();
  Exec(*s, ctx, "CREATE DATABASE " + Sql().QuoteIdent(name));
}

void Driver::DropDatabase(const Context& ctx, const std::string& name) {
  auto s = Get();
  Exec(*s, ctx, "DROP DATABASE " + Sql().QuoteIdent(name));
}

// Steps run in this order: refuse a database holding non-table objects, create the new database,
// move each table, check the old one is empty, then drop it. A failure after the create leaves the
// new database with the tables moved so far, and the old database is kept.
void Driver::RenameDatabase(const Context& ctx, const std::string& old_name,
                            const std::string& new_name) {
  auto s = Get();
  // Only tables can move between databases; views, triggers, routines and
  // events would be lost with the old database, so such a database is refused.
  auto others =
      Query(*s, ctx,
            "SELECT 'view', TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = ? "
            "UNION ALL SELECT 'trigger', TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
            "TRIGGER_SCHEMA = ? UNION ALL SELECT LOWER(ROUTINE_TYPE), ROUTINE_NAME FROM "
            "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? UNION ALL SELECT 'event', "
            "EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ?",
            {old_name, old_name, old_name, old_name});
  // Each object is listed as its kind and name, e.g. "view v1, procedure p"; a NULL cell is
  // written as empty text.
  if (!others.empty()) {
    std::string list;
    for (auto& r : others)
      list += (list.empty() ? "" : ", ") + (r[0] ? *r[0] : std::string()) + " " +
              (r[1] ? *r[1] : std::string());
    throw Error("cannot rename database " + old_name +
                ": it holds objects that cannot be moved: " + list);
  }
  try {
    // The new database is made before any table moves, so a name already in use fails here with
    // nothing moved.
    Exec(*s, ctx, "CREATE DATABASE " + Sql().QuoteIdent(new_name));
  } catch (const std::exception& e) {
    throw Wrap("create new database", e);
  }
  std::vector<TextRow> tables;
  try {
    tables =
        Query(*s, ctx, "SELECT table_name FROM information_schema.tables WHERE table_schema = ?",
              {old_name});
  } catch (const std::exception& e) {
    throw Wrap("list tables", e);
  }
  for (auto& r : tables) {
    // A NULL table name stops the rename before that table; tables already moved stay in the new
    // database.
    if (!r[0]) throw Error("list tables: a table name could not be read");
    try {
      // RENAME TABLE moves the table across databases under the same name.
      Exec(*s, ctx, "RENAME TABLE " + Q(old_name, *r[0]) + " TO " + Q(new_name, *r[0]));
    } catch (const std::exception& e) {
      throw Wrap("rename table " + *r[0], e);
    }
  }
  // Never drop a database that still holds a table (one made meanwhile, say).
  auto left =
      Query(*s, ctx, "SELECT table_name FROM information_schema.tables WHERE table_schema = ?",
            {old_name});
  // Any table still here blocks the drop, and the error names every such table.
  if (!left.empty()) {
    std::string list;
    for (auto& r : left) list += (list.empty() ? "" : ", ") + (r[0] ? *r[0] : std::string());
    throw Error("drop old database: it still holds tables: " + list);
  }
  try {
    Exec(*s, ctx, "DROP DATABASE " + Sql().QuoteIdent(old_name));
  } catch (const std::exception& e) {
    throw Wrap("drop old database", e);
  }
}

void Driver::ResetAutoIncrement(const Context& ctx, const std::string& database,
                                const std::string& table, int64_t next_value) {
  auto s = Get();
  // next_value is written as decimal text; the server decides how it treats a value below the
  // table's current maximum.
  Exec(*s, ctx,
       "ALTER TABLE " + Q(database, table) + " AUTO_INCREMENT = " + std::to_string(next_value));
}

void Driver::KillProcess(const Context& ctx, int64_t id) {
  auto s = Get();
  Exec(*s, ctx, "KILL " + std::to_string(id));
}

// The names are checked before a session is taken. User, host and password are bound as "?"
// values, so none of them is spliced into the statement text.
void Driver::CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                        const std::string& host) {
  CheckName(user);
  CheckName(host);
  auto s = Get();
  Exec(*s, ctx, "CREATE USER ?@? IDENTIFIED BY ?", {user, HostOr(host), password});
}

void Driver::DropUser(const Context& ctx, const std::string& user, const std::string& host) {
  CheckName(user);
  CheckName(host);
  auto s = Get();
  Exec(*s, ctx, "DROP USER ?@?", {user, HostOr(host)});
}

void Driver::ChangePassword(const Context& ctx, const std::string& user, const std::string& host,
                            const std::string& new_password) {
  CheckName(user);
  CheckName(host);
  auto s = Get();
  Exec(*s, ctx, "ALTER USER ?@? IDENTIFIED BY ?", {user, HostOr(host), new_password});
}

// Privileges cannot be bound as values, so each one is checked by ValidPrivilege before it is
// spliced into the text. An empty list grants ALL PRIVILEGES, and an empty database grants on *.*,
// that is, every database.
void Driver::GrantPrivileges(const Context& ctx, const std::string& user, const std::string& host,
                             const std::string& database,
                             const std::vector<std::string>& privileges) {
  CheckName(user);
  CheckName(host);
  std::string part;
  for (auto& p : privileges) {
    if (!ValidPrivilege(p)) throw Error("invalid privilege: " + p);
    part += (part.empty() ? "" : ", ") + p;
  }
  if (part.empty()) part = "ALL PRIVILEGES";
  auto s = Get();
  std::string target = database.empty() ? "*.*" : Sql().QuoteIdent(database) + ".*";
  Exec(*s, ctx, "GRANT " + part + " ON " + target + " TO ?@?", {user, HostOr(host)});
}

void Driver::FlushPrivileges(const Context& ctx) {
  auto s = Get();
  Exec(*s, ctx, "FLUSH PRIVILEGES");
}

// ---- table scripts and privileges that need no server

namespace {
std::string JoinIdents(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + Sql().QuoteIdent(names[i]);
  return out;
}
}  // namespace

// Builds the script without a server. For example, columns id and name with key id give three
// lines: two column definitions and "  PRIMARY KEY (id)" with the names quoted. The lines are
// joined by ",\n", then ")", the table options and ";" follow.
std::string CreateTableSQL(const std::string& database, const TableDefinition& def) {
  std::string out = "CREATE TABLE " + Sql().QualifiedTable(database, def.name) + " (\n";
  // Absent columns are read as no columns; the key, indexes and checks are still written.
  const auto& cols = def.columns ? *def.columns : std::vector<TableColumn>{};
  // The table's lines: its columns, each with its own CHECK where it has
  // one (MariaDB's column-level check), then its key, indexes, foreign keys
  // and checks.
  std::vector<std::string> lines;
  for (const auto& c : cols) {
    std::string line = "  " + Sql().ColumnDefinition(c);
    // A check tied to this column is appended to its line; checks with no column are written later
    // as table-level lines.
    for (const auto& ck : def.checks) {
      if (!ck.column.empty() && ck.column == c.name) line += " CHECK (" + ck.expression + ")";
    }
    lines.push_back(std::move(line));
  }
  if (!def.primary_key.empty()) {
    lines.push_back("  PRIMARY KEY (" + JoinIdents(def.primary_key) + ")");
  }
  for (const auto& ix : def.indexes) {
    lines.push_back("  " + IndexKind(ix) + "KEY " + Sql().QuoteIdent(ix.name) + " (" +
                    Sql().IndexColumnsSQL(ix) + ")");
  }
  for (const auto& fk : def.foreign_keys) {
    std::string line = "  CONSTRAINT " + Sql().QuoteIdent(fk.name) + " FOREIGN KEY (" +
                       Sql().QuoteIdent(fk.column) + ") REFERENCES " +
                       Sql().QuoteIdent(fk.referenced_table) + " (" +
                       Sql().QuoteIdent(fk.referenced_column) + ")";
    // ON UPDATE and ON DELETE actions are written verbatim and only when set.
    if (!fk.on_update.empty()) line += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) line += " ON DELETE " + fk.on_delete;
    lines.push_back(std::move(line));
  }
  for (const auto& ck : def.checks) {
    if (!ck.column.empty()) continue;
    lines.push_back("  " +
                    (ck.name.empty() ? "" : "CONSTRAINT " + Sql().QuoteIdent(ck.name) + " ") +
                    "CHECK (" + ck.expression + ")");
  }
  // Every line but the last ends with a comma, so the list stays valid however many kinds of line
  // are present.
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  }
  out += ")";
  // Engine and charset are written verbatim; the comment goes through Sql().Literal so its quotes
  // are escaped.
  if (!def.engine.empty()) out += " ENGINE=" + def.engine;
  if (!def.charset.empty()) out += " DEFAULT CHARSET=" + def.charset;
  if (!def.comment.empty()) out += " COMMENT=" + Sql().Literal(def.comment);
  return out + ";";
}

// Accepts words of letters and underscores separated by single spaces. "SELECT" and "CREATE VIEW"
// pass; " SELECT", "ALL  PRIVILEGES", "SELECT;" and any digit fail. This keeps spliced GRANT text
// limited to keyword shapes.
bool ValidPrivilege(const std::string& p) {
  if (p.empty() || p.front() == ' ' || p.back() == ' ') return false;
  char prev = 0;
  for (char c : p) {
    if (c == ' ') {
      // prev holds the last character, so a second space in a row is refused.
      if (prev == ' ') return false;
    } else if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
    prev = c;
  }
  return true;
}

}  // namespace ostrel::driver::mysql
