// What the SQLite driver reads of the file's catalogue: the tables, their
// structures and triggers, the views, the server's version and the pragmas.
#include <algorithm>
#include <optional>

#include "base/text.h"
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::sqlite {
namespace {

// --- reading stored CREATE TABLE texts ------------------------------------------
//
// SQLite's catalogue does not give a generated column's expression, nor
// whether a table uses AUTOINCREMENT; both are read from the table's stored
// CREATE TABLE text on the lexer under SQLite's rules: white space and
// comments separate tokens, '…' is a string, "…", `…` and […] are names.

using sqlscript::IsPunct;
using sqlscript::IsWord;
using sqlscript::Token;

std::vector<Token> Tokens(std::string_view s) { return sqlscript::CodeTokens(s, Sql().LexRules()); }

// A name token as the name it stands for.
std::string NameOf(const Token& t) {
  return t.kind == sqlscript::Kind::kName ? sqlscript::Unquoted(t) : std::string(t.text);
}

// The generated columns' expressions of a CREATE TABLE text, by column name
// (lower case): the text between the parentheses after AS in the column's
// definition, as written.
std::map<std::string, std::string> GeneratedExpressions(std::string_view sql) {
  std::map<std::string, std::string> out;
  std::vector<Token> tokens = Tokens(sql);
  size_t i = 0;
  while (i < tokens.size() && !IsPunct(tokens[i], '(')) ++i;
  // The definitions between the outer parentheses, split at their commas.
  int depth = 0;
  size_t part = i + 1;
  for (++i; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (IsPunct(t, '(')) {
      ++depth;
    } else if (IsPunct(t, ')') && depth > 0) {
      --depth;
    } else if (depth == 0 && (IsPunct(t, ',') || IsPunct(t, ')'))) {
      // tokens[part, i) is one definition; a column's begins with its name.
      int level = 0;
      for (size_t k = part + 1; k + 1 < i; ++k) {
        if (IsPunct(tokens[k], '(')) ++level;
        if (IsPunct(tokens[k], ')')) --level;
        if (level != 0 || !IsWord(tokens[k], "AS") || !IsPunct(tokens[k + 1], '(')) {
          continue;
        }
        int inner = 0;
        for (size_t m = k + 1; m < i; ++m) {
          if (IsPunct(tokens[m], '(')) ++inner;
          if (IsPunct(tokens[m], ')') && --inner == 0) {
            size_t from = tokens[k + 1].end;
            out[Lower(NameOf(tokens[part]))] =
                std::string(sql.substr(from, tokens[m].begin - from));
            break;
          }
        }
        break;
      }
      if (IsPunct(t, ')')) break;
      part = i + 1;
    }
  }
  return out;
}

}  // namespace

// The CHECK clauses between the outer parentheses of a CREATE TABLE text:
// each word CHECK outside any inner parentheses, and the text of the
// parentheses after it, as written; named by a CONSTRAINT name right
// before it.
std::vector<CheckConstraint> CheckConstraints(std::string_view sql) {
  std::vector<CheckConstraint> out;
  std::vector<Token> tokens = Tokens(sql);
  size_t i = 0;
  while (i < tokens.size() && !IsPunct(tokens[i], '(')) ++i;
  int depth = 0;
  for (++i; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (IsPunct(t, '(')) {
      ++depth;
      continue;
    }
    if (IsPunct(t, ')')) {
      if (depth-- == 0) break;  // the end of the definitions
      continue;
    }
    if (depth != 0 || !IsWord(t, "CHECK") || i + 1 >= tokens.size() ||
        !IsPunct(tokens[i + 1], '(')) {
      continue;
    }
    // The parentheses' text, up to the one that closes the first.
    int inner = 0;
    size_t m = i + 1;
    for (; m < tokens.size(); ++m) {
      if (IsPunct(tokens[m], '(')) ++inner;
      if (IsPunct(tokens[m], ')') && --inner == 0) break;
    }
    if (m == tokens.size()) break;  // not closed: no clause to read
    CheckConstraint ck;
    const size_t from = tokens[i + 1].end;
    ck.expression = std::string(sql.substr(from, tokens[m].begin - from));
    if (i >= 2 && IsWord(tokens[i - 2], "CONSTRAINT")) ck.name = NameOf(tokens[i - 1]);
    out.push_back(std::move(ck));
    i = m;
  }
  return out;
}

namespace {

// The triggers of the file by their table's name, upper-cased in ASCII as
// SQLite compares names, each table's in trigger-name order. The trigger
// list's own statement, so that both read a trigger alike; it is costly to
// prepare, so a batch of tables reads it once.
using TriggersByTable = std::map<std::string, std::vector<Trigger>>;
TriggersByTable ReadTriggers(sqlite3* db, const Dialect& sql) {
  TriggersByTable out;
  Stmt trig(db, sql.TriggersSQL(""));
  while (trig.Step()) {
    out[Upper(trig.Text(1))].push_back(
        Trigger{trig.Text(0), trig.Text(1), trig.Text(2), trig.Text(3), trig.Text(4)});
  }
  return out;
}

// The trigger list, or none when it cannot be read: a structure is then
// given without triggers.
std::optional<TriggersByTable> TriggersOrNone(sqlite3* db, const Dialect& sql) {
  try {
    return ReadTriggers(db, sql);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// One table's structure from the catalogue of db, its triggers taken from
// triggers (nullptr: no trigger list could be read).
driver::TableStructure ReadStructure(sqlite3* db, const std::string& table,
                                     const TriggersByTable* triggers) {
  driver::TableStructure s;

  // table_xinfo also lists generated columns (hidden 2: virtual, 3: stored),
  // which table_info leaves out; hidden 1 marks a virtual table's hidden
  // columns, which are no columns of its rows.
  std::vector<TableColumn> cols;
  std::vector<std::pair<size_t, bool>> generated;  // the column and whether it is stored
  {
    Stmt info(db, "PRAGMA table_xinfo(" + Sql().QuoteIdent(table) + ")");
    while (info.Step()) {
      const int64_t hidden = info.Int(6);
      if (hidden == 1) continue;
      TableColumn c;
      c.name = info.Text(1);
      c.type = info.Text(2);
      c.nullable = info.Int(3) == 0;
      if (!info.IsNull(4)) c.default_value = info.Text(4);
      c.primary_key = info.Int(5) > 0;
      c.auto_increment = c.primary_key && Upper(c.type) == "INTEGER";
      c.generated = hidden == 2 || hidden == 3;
      if (c.generated) generated.emplace_back(cols.size(), hidden == 3);
      cols.push_back(std::move(c));
    }
  }
  // The declared collation, which no pragma gives: SQLite's own reading of
  // the CREATE TABLE text, as written there. BINARY, the default, is none
  // (in any case: SQLite matches collation names without regard to case).
  for (auto& c : cols) {
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db, nullptr, table.c_str(), c.name.c_str(), nullptr,
                                      &collation, nullptr, nullptr, nullptr) != SQLITE_OK ||
        collation == nullptr) {
      continue;  // a virtual table's column, say: left without one
    }
    if (Upper(collation) != "BINARY") c.collation = collation;
  }
  if (!generated.empty()) {
    // The catalogue has no expression: it is read from the CREATE TABLE text.
    std::map<std::string, std::string> expressions;
    try {
      Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
      q.BindText(1, table);
      if (q.Step()) expressions = GeneratedExpressions(q.Text(0));
    } catch (const Error&) {
      // Left without the clause.
    }
    for (auto [at, stored] : generated) {
      auto it = expressions.find(Lower(cols[at].name));
      if (it == expressions.end()) continue;
      cols[at].extra =
          "GENERATED ALWAYS AS (" + it->second + ")" + (stored ? " STORED" : " VIRTUAL");
    }
  }
  // The one INTEGER PRIMARY KEY of a table that does not declare
  // AUTOINCREMENT is its rowid.
  size_t keys = 0;
  for (const auto& c : cols) keys += c.primary_key;
  for (auto& c : cols) {
    if (keys != 1 || !c.auto_increment || !c.extra.empty()) continue;
    bool declared = false;
    try {
      Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
      q.BindText(1, table);
      declared = q.Step() && DeclaresAutoincrement(q.Text(0));
    } catch (const Error&) {
      declared = true;  // unread: the column keeps the form it is made with
    }
    if (!declared) c.extra = kRowidKey;
  }
  if (!cols.empty()) s.columns = std::move(cols);
  // The catalogue keeps no checks: they are read from the CREATE TABLE text.
  try {
    Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
    q.BindText(1, table);
    if (q.Step() && !q.IsNull(0)) s.checks = CheckConstraints(q.Text(0));
  } catch (const Error&) {
    s.checks.clear();
  }

  std::vector<Index> indexes;
  try {
    Stmt list(db, "PRAGMA index_list(" + Sql().QuoteIdent(table) + ")");
    while (list.Step()) {
      Index idx;
      idx.name = list.Text(1);
      idx.unique = list.Int(2) == 1;
      // A partial index's predicate, from its stored CREATE INDEX text.
      if (list.Int(4) == 1) {
        Stmt q(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?");
        q.BindText(1, idx.name);
        if (q.Step() && !q.IsNull(0)) idx.where = PartialIndexPredicate(q.Text(0));
      }
      std::vector<std::string> idx_cols;
      std::vector<bool> descending;
      try {
        // The key columns (key = 1) with their direction (desc = 1).
        Stmt info(db, "PRAGMA index_xinfo(" + Sql().QuoteIdent(idx.name) + ")");
        while (info.Step()) {
          if (info.Int(5) != 1) continue;
          if (info.IsNull(2)) continue;  // an expression has no column name
          idx_cols.push_back(info.Text(2));
          descending.push_back(info.Int(3) == 1);
        }
      } catch (const Error&) {
        idx_cols.clear();
        descending.clear();
      }
      if (std::find(descending.begin(), descending.end(), true) != descending.end()) {
        idx.descending = std::move(descending);
      }
      if (!idx_cols.empty()) idx.columns = std::move(idx_cols);
      indexes.push_back(std::move(idx));
    }
  } catch (const Error&) {
    indexes.clear();
  }
  if (!indexes.empty()) s.indexes = std::move(indexes);

  std::vector<ForeignKey> fks;
  try {
    Stmt list(db, "PRAGMA foreign_key_list(" + Sql().QuoteIdent(table) + ")");
    while (list.Step()) {
      if (list.IsNull(4)) continue;  // refers to the parent's key without naming it
      ForeignKey fk;
      fk.name = "fk_" + std::to_string(list.Int(0));
      fk.column = list.Text(3);
      fk.referenced_table = list.Text(2);
      fk.referenced_column = list.Text(4);
      fk.on_update = list.Text(5);
      fk.on_delete = list.Text(6);
      fks.push_back(std::move(fk));
    }
  } catch (const Error&) {
    fks.clear();
  }
  if (!fks.empty()) s.foreign_keys = std::move(fks);

  if (triggers) {
    auto it = triggers->find(Upper(table));
    if (it != triggers->end()) {
      for (const Trigger& t : it->second) {
        s.triggers.push_back(Trigger{t.name, table, t.event, t.timing, t.statement});
      }
    }
  }
  return s;
}

}  // namespace

bool DeclaresAutoincrement(std::string_view sql) {
  std::vector<Token> tokens = Tokens(sql);
  return std::any_of(tokens.begin(), tokens.end(),
                     [](const Token& t) { return IsWord(t, "AUTOINCREMENT"); });
}

std::string PartialIndexPredicate(std::string_view sql) {
  std::vector<Token> tokens = Tokens(sql);
  while (!tokens.empty() && IsPunct(tokens.back(), ';')) tokens.pop_back();
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (IsPunct(tokens[i], '(')) ++depth;
    if (IsPunct(tokens[i], ')')) --depth;
    if (depth != 0 || !IsWord(tokens[i], "WHERE") || i + 1 == tokens.size()) continue;
    const size_t begin = tokens[i + 1].begin;
    return std::string(sql.substr(begin, tokens.back().end - begin));
  }
  return "";
}

std::vector<Database> Driver::Databases(const Context& ctx) {
  Turn turn(*this, ctx);
  Handle();
  return {Database{config_.name.empty() ? config_.file_path : config_.name, 0, ""}};
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string&) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  Stmt names(db,
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER "
             "BY name");
  std::vector<Table> out;
  while (names.Step()) {
    if (names.IsNull(0)) continue;
    Table t;
    t.name = names.Text(0);
    try {
      Stmt count(db, "SELECT COUNT(*) FROM " + Sql().QuoteIdent(t.name));
      if (count.Step()) t.rows = count.Int(0);
    } catch (const Error&) {
      // The table is listed without a count.
    }
    out.push_back(std::move(t));
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string&,
                                              const std::string& table) try {
  Turn turn(*this, ctx);
  std::optional<TriggersByTable> triggers = TriggersOrNone(turn.Db(), Sql());
  driver::TableStructure s = ReadStructure(turn.Db(), table, triggers ? &*triggers : nullptr);
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return s;
} catch (const Error&) {
  Rethrow(ctx);
}

// All the tables in one turn on the file.
std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string&,
                                                   const std::vector<std::string>& tables) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  std::optional<TriggersByTable> triggers = TriggersOrNone(db, Sql());
  std::vector<StructureRead> out(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    try {
      out[i].structure = ReadStructure(db, tables[i], triggers ? &*triggers : nullptr);
    } catch (const Error& e) {
      ctx.ThrowIfDone();
      out[i].error = e.what();
    }
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

std::vector<View> Driver::Views(const Context& ctx, const std::string&) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  Stmt q(db, "SELECT name, sql FROM sqlite_master WHERE type='view' ORDER BY name");
  std::vector<View> out;
  while (q.Step()) out.push_back(View{q.Text(0), "", q.Text(1)});
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  driver::ServerInfo info;
  info.type = kSQLite;
  try {
    Stmt q(db, "SELECT sqlite_version()");
    if (q.Step()) info.version = "SQLite " + q.Text(0);
  } catch (const Error&) {
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return info;
} catch (const Error&) {
  Rethrow(ctx);
}

std::map<std::string, std::string> Driver::Pragmas(const Context& ctx) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  std::map<std::string, std::string> out;
  for (const char* name : {"journal_mode", "wal_autocheckpoint", "synchronous", "cache_size",
                           "page_size", "auto_vacuum", "foreign_keys", "encoding"}) {
    try {
      Stmt q(db, std::string("PRAGMA ") + name);
      if (q.Step()) out[name] = q.Text(0);
    } catch (const Error&) {
    }
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return out;
} catch (const Error&) {
  Rethrow(ctx);
}

}  // namespace ostrel::driver::sqlite
