// What the SQLite driver changes in the file beyond rows: the CREATE texts,
// views, the AUTOINCREMENT position and VACUUM; and what the file cannot do.
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"

namespace ostrel::driver::sqlite {

// Every other capability this server lacks keeps the contract's default.
void Driver::DropRoutine(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  throw Error("not supported");
}

std::string Driver::CreateTableSQL(const std::string&, const TableDefinition& def) {
  static const std::vector<TableColumn> none;
  const Dialect& sql = Sql();
  const auto& cols = def.columns ? *def.columns : none;
  std::vector<std::string> key;
  for (const auto& c : cols) {
    if (c.primary_key) key.push_back(c.name);
  }
  // SQLite takes a key of several columns only as a table constraint.
  const bool table_key = key.size() > 1;

  std::vector<std::string> lines;
  for (const auto& c : cols) {
    std::string line =
        "  " + sql.QuoteIdent(c.name) + " " + c.type + sql.CollateClause(c.collation);
    if (c.primary_key && !table_key) {
      line += " PRIMARY KEY";
      if (c.auto_increment && c.extra != kRowidKey) line += " AUTOINCREMENT";
    }
    // NOT NULL also on a single key column, which SQLite's catalogue
    // reports as such (a key column may hold NULL there otherwise).
    if (!c.nullable) line += " NOT NULL";
    if (!c.default_value.empty()) line += " DEFAULT " + c.default_value;
    lines.push_back(std::move(line));
  }
  if (table_key) {
    std::string line = "  PRIMARY KEY (";
    for (size_t i = 0; i < key.size(); ++i) {
      if (i > 0) line += ", ";
      line += sql.QuoteIdent(key[i]);
    }
    lines.push_back(line + ")");
  }
  for (const auto& fk : def.foreign_keys) {
    std::string line = "  FOREIGN KEY (" + sql.QuoteIdent(fk.column) + ") REFERENCES " +
                       sql.QuoteIdent(fk.referenced_table) + " (" +
                       sql.QuoteIdent(fk.referenced_column) + ")";
    if (!fk.on_update.empty()) line += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) line += " ON DELETE " + fk.on_delete;
    lines.push_back(std::move(line));
  }
  for (const auto& ck : def.checks) {
    // SQLite keeps the condition as written: one that may hold a "--"
    // comment gets its closing parenthesis on a line of its own, so that
    // the comment ends before it.
    const bool comment = ck.expression.find("--") != std::string::npos;
    lines.push_back("  " + (ck.name.empty() ? "" : "CONSTRAINT " + sql.QuoteIdent(ck.name) + " ") +
                    "CHECK (" + ck.expression + (comment ? "\n  )" : ")"));
  }
  std::string out = "CREATE TABLE " + sql.QuoteIdent(def.name) + " (\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += ',';
    out += '\n';
  }
  out += ");\n";
  for (const auto& idx : def.indexes) {
    out += idx.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    out += sql.QuoteIdent(idx.name) + " ON " + sql.QuoteIdent(def.name) + " (" +
           sql.IndexColumnsSQL(idx) + ")" + sql.IndexWhereSQL(idx) + ";\n";
  }
  return out;
}

std::string Driver::ShowCreateTable(const Context& ctx, const std::string&,
                                    const std::string& table) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  try {
    Stmt q(db, "SELECT type, sql FROM sqlite_master WHERE type IN ('table', 'view') AND name=?");
    q.BindText(1, table);
    if (!q.Step()) throw Error("no such table: " + table);
    std::string out = q.Text(1) + ";";
    if (q.Text(0) == "view") return out;
    // The indexes written out; those SQLite made itself for UNIQUE and
    // PRIMARY KEY constraints have no text and come with the table.
    Stmt indexes(db,
                 "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT "
                 "NULL ORDER BY rowid");
    indexes.BindText(1, table);
    while (indexes.Step()) out += "\n" + indexes.Text(0) + ";";
    return out;
  } catch (const Error& e) {
    throw Wrap("show create table", e);
  }
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::CreateView(const Context& ctx, const std::string&, const std::string& name,
                        const std::string& definition) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "CREATE VIEW " + Sql().QuoteIdent(name) + " AS " + definition).Run();
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::DropView(const Context& ctx, const std::string&, const std::string& name) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "DROP VIEW " + Sql().QuoteIdent(name)).Run();
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::ResetAutoIncrement(const Context& ctx, const std::string&, const std::string& table,
                                int64_t next_value) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  int64_t count = 0;
  try {
    Stmt q(db, "SELECT COUNT(*) FROM sqlite_sequence WHERE name=?");
    q.BindText(1, table);
    if (q.Step()) count = q.Int(0);
  } catch (const Error& e) {
    throw Wrap("table may not have AUTOINCREMENT column", e);
  }
  if (count != 0) {
    Stmt st(db, "UPDATE sqlite_sequence SET seq=? WHERE name=?");
    st.BindInt(1, next_value - 1);
    st.BindText(2, table);
    st.Run();
  } else {
    Stmt st(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    st.BindText(1, table);
    st.BindInt(2, next_value - 1);
    st.Run();
  }
} catch (const Error&) {
  Rethrow(ctx);
}

void Driver::Vacuum(const Context& ctx) try {
  Turn turn(*this, ctx);
  Stmt(turn.Db(), "VACUUM").Run();
} catch (const Error&) {
  Rethrow(ctx);
}

}  // namespace ostrel::driver::sqlite
