#include "sync/structure.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/error.h"
#include "base/text.h"
#include "sqlscript/lexer.h"
#include "sqlscript/splitter.h"
#include "sync/runner.h"

namespace ostrel::sync {
namespace {

using driver::CheckConstraint;
using driver::ForeignKey;
using driver::Index;
using driver::TableColumn;
using driver::TableStructure;
using driver::Trigger;
using driver::View;

// A name as a script's "-- " comment line shows it. A line break in it would
// end the comment and run the rest of the name as SQL, so every control
// character is written as an escape (\n, \r, \t, \xHH; \u0085 and the like
// for those of Unicode, \u2028 and \u2029 for its line and paragraph
// separators), and the comment keeps to its line.
std::string CommentName(std::string_view name) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (c == 0xc2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      const auto low = static_cast<unsigned char>(name[++i]);
      out += "\\u00";
      out += digits[low >> 4];
      out += digits[low & 15];
    } else if (c == 0xe2 && name.substr(i + 1, 2) == "\x80\xa8") {
      out += "\\u2028";
      i += 2;
    } else if (c == 0xe2 && name.substr(i + 1, 2) == "\x80\xa9") {
      out += "\\u2029";
      i += 2;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Every run of white space as one blank, both ends trimmed.
std::string Collapsed(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Whether text, blanks aside, begins with the word CREATE (a whole CREATE
// statement, as SQLite reports views and triggers).
bool IsCreateText(std::string_view text) {
  std::string t = Upper(Trim(text.substr(0, 64)));
  return t.rfind("CREATE", 0) == 0 &&
         (t.size() == 6 || !std::isalnum(static_cast<unsigned char>(t[6])));
}

// The dialect of the target's driver; sync writes SQL only.
const driver::Dialect& DialectOf(driver::Driver& d) {
  const driver::Dialect* sql = d.SqlDialect();
  if (!sql)
    throw Error("cannot compare the structure of a " + d.Type() + " database: it has no SQL");
  return *sql;
}

template <typename T>
const std::vector<T>& Or(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

// Items keyed by name: one per name, in the order of its first occurrence,
// the later entry winning.
template <typename T>
class Keyed {
 public:
  // fold: names that differ in letter case alone are one name.
  Keyed(const std::vector<T>& items, std::function<const std::string&(const T&)> name,
        bool fold = false)
      : fold_(fold) {
    for (const auto& item : items) {
      auto [it, fresh] = at_.try_emplace(Key(name(item)), items_.size());
      if (fresh) {
        items_.push_back(&item);
      } else {
        items_[it->second] = &item;
      }
    }
  }
  const T* Find(const std::string& name) const {
    auto it = at_.find(Key(name));
    return it == at_.end() ? nullptr : items_[it->second];
  }
  const std::vector<const T*>& items() const { return items_; }

 private:
  std::string Key(const std::string& name) const { return fold_ ? Lower(name) : name; }
  bool fold_;
  std::unordered_map<std::string, size_t> at_;
  std::vector<const T*> items_;
};

// --- definition texts (names unquoted) --------------------------------------

// What the catalogue reports of a column besides its type, nullability and
// default: auto-increment, ON UPDATE, a generated column's clause (MySQL
// "on update current_timestamp()", "auto_increment"), in the server's
// words, compared without regard to letter case.
std::string ColumnExtra(const TableColumn& c) {
  std::string extra = Lower(Trim(c.extra));
  if (c.auto_increment && extra.find("auto_increment") == std::string::npos) {
    extra += extra.empty() ? "auto_increment" : " auto_increment";
  }
  return extra;
}

std::string ColumnDef(const TableColumn& c) {
  std::string out = c.name + " " + c.type;
  if (!c.nullable) out += " NOT NULL";
  if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
  if (auto extra = ColumnExtra(c); !extra.empty()) out += " " + extra;
  if (!c.comment.empty()) out += " COMMENT " + c.comment;
  if (!c.collation.empty()) out += " COLLATE " + c.collation;
  return out;
}

bool Descending(const Index& ix, size_t i) { return i < ix.descending.size() && ix.descending[i]; }
int64_t PrefixLength(const Index& ix, size_t i) {
  return i < ix.prefix_lengths.size() ? ix.prefix_lengths[i] : 0;
}

// An index's definition as the comparison shows it; method is the kind the
// target writes for it (Dialect::IndexMethod), nullopt where it has none
// (the index's own type is shown then).
std::string IndexDef(const Index& ix, const std::optional<std::string>& method) {
  std::string cols;
  const auto& columns = Or(ix.columns);
  for (size_t i = 0; i < columns.size(); ++i) {
    cols += (i ? ", " : "") + columns[i];
    if (PrefixLength(ix, i) > 0) cols += "(" + std::to_string(PrefixLength(ix, i)) + ")";
    if (Descending(ix, i)) cols += " DESC";
  }
  const std::string kind = method.value_or(Upper(ix.type));
  const bool mysql = Upper(kind) == "FULLTEXT" || Upper(kind) == "SPATIAL";
  std::string out = std::string(ix.unique ? "UNIQUE " : "") + (mysql ? Upper(kind) + " " : "") +
                    "INDEX " + ix.name + (mysql || kind.empty() ? "" : " USING " + kind) + " (" +
                    cols + ")";
  if (!Trim(ix.where).empty()) out += " WHERE " + ix.where;
  return out;
}

// A partial index's predicate as compared: blanks collapsed, and without
// the parentheses around the whole that PostgreSQL's catalogue adds (it
// reads "qty > 0" back as "(qty > 0)").
std::string PredicateOf(const Index& ix, const sqlscript::Rules& rules) {
  std::string text = Collapsed(ix.where);
  for (;;) {
    auto tokens = sqlscript::CodeTokens(text, rules);
    if (tokens.size() < 2 || !sqlscript::IsPunct(tokens.front(), '(') ||
        !sqlscript::IsPunct(tokens.back(), ')')) {
      return text;
    }
    // The first "(" must close at the last token, not before.
    int depth = 0;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (sqlscript::IsPunct(tokens[i], '(')) ++depth;
      if (sqlscript::IsPunct(tokens[i], ')') && --depth == 0) return text;
    }
    text = std::string(Trim(std::string_view(text).substr(
        tokens.front().end, tokens.back().begin - tokens.front().end)));
  }
}

std::string ForeignKeyDef(const ForeignKey& fk) {
  std::string out = "FOREIGN KEY (" + fk.column + ") REFERENCES " + fk.referenced_table + "(" +
                    fk.referenced_column + ")";
  if (!fk.on_update.empty()) out += " ON UPDATE " + fk.on_update;
  if (!fk.on_delete.empty()) out += " ON DELETE " + fk.on_delete;
  return out;
}

std::string TriggerDef(const Trigger& t) { return t.timing + " " + t.event + " ON " + t.table; }

// A changed trigger's definition: its head, then its statement, so that a
// change of the statement alone shows.
std::string TriggerBody(const Trigger& t) {
  std::string body = Collapsed(t.statement);
  return IsCreateText(body) ? body : TriggerDef(t) + " FOR EACH ROW " + body;
}

bool TriggersEqual(const Trigger& a, const Trigger& b) {
  return Upper(a.timing) == Upper(b.timing) && Upper(a.event) == Upper(b.event) &&
         Collapsed(a.statement) == Collapsed(b.statement);
}

// A check as the definition shows it: CONSTRAINT name CHECK (condition),
// and the column whose definition carries it.
std::string CheckDef(const CheckConstraint& ck) {
  std::string out = ck.name.empty() ? "" : "CONSTRAINT " + ck.name + " ";
  out += "CHECK (" + Collapsed(ck.expression) + ")";
  if (!ck.column.empty()) out += " ON COLUMN " + ck.column;
  return out;
}

// What a check is matched by: its name, or where it has none (SQLite) its
// condition, blanks aside.
std::string CheckKey(const CheckConstraint& ck) {
  return ck.name.empty() ? "\x01" + Collapsed(ck.expression) : ck.name;
}

// Equal when of the same condition (each server gives its own normalised
// form; blanks aside) on the same level: the table's, or the same column's.
bool ChecksEqual(const CheckConstraint& a, const CheckConstraint& b, bool fold) {
  auto column = [&](const std::string& n) { return fold ? Lower(n) : n; };
  return Collapsed(a.expression) == Collapsed(b.expression) && column(a.column) == column(b.column);
}

// --- statements --------------------------------------------------------------

// The statements of one difference in the target's dialect, each without its
// final ";", joined by ";" and a line feed.
std::string Joined(const std::vector<std::string>& statements) {
  std::string out;
  for (auto st : statements) {
    st = std::string(Trim(st));
    while (!st.empty() && st.back() == ';') st.pop_back();
    if (st.empty()) continue;
    out += (out.empty() ? "" : ";\n") + st;
  }
  return out;
}

// How the target's statements name one table: the dialect's forms, with the
// ALTER TABLE prefix that names the table as a script run in the target
// database does (bare where the script selects its database first).
class Spelling {
 public:
  Spelling(const driver::Dialect& d, const std::string& database, const std::string& table)
      : d_(d), table_(d.SplitTable(database, table)) {
    bool selects = !d.UseDatabaseSQL(database).empty();
    prefix_ = "ALTER TABLE " +
              (selects ? d.QualifiedTable("", table_) : d.AlterTableName(database, table));
  }
  const std::string& prefix() const { return prefix_; }
  std::string AddColumn(const TableColumn& c) const {
    return Joined({d_.AddColumnSQL(prefix_, c, "")});
  }
  std::string DropColumn(const std::string& name) const {
    return Joined({d_.DropColumnSQL(prefix_, table_, name)});
  }
  std::string RenameColumn(const std::string& from, const std::string& to) const {
    return prefix_ + " RENAME COLUMN " + d_.QuoteIdent(from) + " TO " + d_.QuoteIdent(to);
  }
  std::string CreateIndex(const Index& ix) const {
    return Joined({d_.CreateIndexSQL(prefix_, table_, ix)});
  }
  std::string DropIndex(const std::string& name) const {
    return Joined({d_.DropIndexSQL(prefix_, table_, name)});
  }
  std::string AddForeignKey(const ForeignKey& fk) const {
    return prefix_ + " ADD CONSTRAINT " + d_.QuoteIdent(fk.name) + " FOREIGN KEY (" +
           d_.QuoteIdent(fk.column) + ") REFERENCES " + d_.QuoteIdent(fk.referenced_table) + " (" +
           d_.QuoteIdent(fk.referenced_column) + ")" +
           d_.ForeignKeyActions(fk.on_update, fk.on_delete);
  }
  std::string DropForeignKey(const std::string& name) const {
    return Joined({d_.DropForeignKeySQL(prefix_, name)});
  }
  // A table's check: ADD CONSTRAINT name CHECK (condition), the condition
  // as the catalogue gives it (a server's own normalised form).
  std::string AddCheck(const CheckConstraint& ck) const {
    return prefix_ + " ADD " +
           (ck.name.empty() ? "" : "CONSTRAINT " + d_.QuoteIdent(ck.name) + " ") + "CHECK (" +
           ck.expression + ")";
  }
  std::string DropCheck(const std::string& name) const {
    return prefix_ + " DROP CONSTRAINT " + d_.QuoteIdent(name);
  }
  // A column's own check (expression; empty: none) through its definition.
  std::string ColumnCheck(const TableColumn& column, const std::string& expression) const {
    return Joined({d_.ColumnCheckSQL(prefix_, column, expression)});
  }
  std::string CreateTrigger(const Trigger& t) const {
    if (IsCreateText(t.statement)) return t.statement;  // SQLite's whole CREATE TRIGGER text
    return "CREATE TRIGGER " + d_.QuoteIdent(t.name) + " " + t.timing + " " + t.event + " ON " +
           d_.QuoteIdent(t.table) + " FOR EACH ROW " + t.statement;
  }
  std::string DropTrigger(const std::string& name) const {
    return Joined({d_.DropTriggerSQL(table_, name)});
  }

 private:
  const driver::Dialect& d_;
  driver::TableName table_;
  std::string prefix_;
};

std::string CreateViewSQL(const driver::Dialect& d, const std::string& name,
                          const std::string& definition) {
  if (IsCreateText(definition)) return definition;  // SQLite's whole CREATE VIEW text
  return "CREATE VIEW " + d.QuoteIdent(name) + " AS " + definition;
}

// With dropBeforeCreate: the statement, ending with ";" and a line feed,
// that drops what the CREATE of a missing table, view or trigger makes, in
// case the target holds it by the time the script runs; empty for the rest.
std::string DropBeforeCreate(const driver::Dialect& d, const std::string& database,
                             const StructureDifference& diff) {
  if (diff.diff_type != kMissing) return "";
  if (diff.object_type == "table") {
    return "DROP TABLE IF EXISTS " +
           d.QualifiedTable(database, d.SplitTable(database, diff.object_name)) + ";\n";
  }
  if (diff.object_type == "view") {
    return "DROP VIEW IF EXISTS " + d.QuoteIdent(diff.object_name) + ";\n";
  }
  if (diff.object_type == "trigger") {
    return Spelling(d, database, diff.parent_name).DropTrigger(diff.object_name) + ";\n";
  }
  return "";
}

// MySQL writes its own database before each table of a view's definition
// ("`shop`.`orders`"): without it the definition reads the tables of
// whichever database it is created in. Other servers name no database there.
std::string Unqualified(const std::string& definition, const std::string& database,
                        const driver::Dialect& d) {
  if (database.empty()) return definition;
  std::string prefix = d.QuoteIdent(database) + ".";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = definition.find(prefix, from)) != std::string::npos;
       from = at + prefix.size()) {
    out.append(definition, from, at - from);
  }
  out.append(definition, from);
  return out;
}

// SQLite names the indexes behind PRIMARY KEY and UNIQUE constraints
// sqlite_autoindex_<table>_<n>, a name CREATE INDEX refuses. The one on the
// key columns stands for the primary key ("PRIMARY", as MySQL names it); any
// other becomes a unique index named after its columns.
void NameAutoIndexes(const std::string& table, TableStructure& s) {
  if (!s.indexes) return;
  std::vector<std::string> key;
  for (const auto& c : Or(s.columns)) {
    if (c.primary_key) key.push_back(c.name);
  }
  for (auto& ix : *s.indexes) {
    if (ix.name.rfind("sqlite_autoindex_", 0) != 0) continue;
    if (!key.empty() && Or(ix.columns) == key) {
      ix.name = "PRIMARY";
      continue;
    }
    std::string name = table;
    for (const auto& c : Or(ix.columns)) name += "_" + c;
    ix.name = name + "_key";
    ix.unique = true;
  }
}

// A column's default as compared: a nullable column's DEFAULT NULL (as
// MariaDB reports it; PostgreSQL's NULL::character varying) is the same as
// none, and so is an auto-increment column's next value of its sequence
// (PostgreSQL's nextval), which the auto-increment compared with the extra
// stands for.
std::string DefaultOf(const TableColumn& c) {
  const std::string d = Upper(c.default_value);
  const bool null = d == "NULL" || d.rfind("NULL::", 0) == 0;
  if (c.auto_increment && d.rfind("NEXTVAL(", 0) == 0) return "";
  return c.nullable && null ? "" : c.default_value;
}

// A type as compared: in upper case, INTEGER as INT, an integer's display
// width left out
// (MariaDB's int(11), MySQL 8's int: the same range), except where it
// means something (ZEROFILL, MySQL's truth value tinyint(1)).
std::string TypeKey(const std::string& type) {
  std::string t = Upper(Trim(type));
  if (t.rfind("INTEGER", 0) == 0) t = "INT" + t.substr(7);  // one type, two names
  size_t open = t.find('(');
  if (open == std::string::npos || t.find("ZEROFILL") != std::string::npos) return t;
  const std::string word(Trim(std::string_view(t).substr(0, open)));
  static const std::set<std::string> integers = {"TINYINT", "SMALLINT", "MEDIUMINT",
                                                 "INT",     "INTEGER",  "BIGINT"};
  size_t close = t.find(')', open);
  if (!integers.count(word) || close == std::string::npos) return t;
  if (word == "TINYINT" && t.substr(open, close - open + 1) == "(1)") return t;
  return word + t.substr(close + 1);
}

// Also whether the server computes the value (PostgreSQL's identity
// ALWAYS against BY DEFAULT). Collations compared as the target names
// them: without regard to letter case where its names fold (fold_case,
// MySQL and SQLite). Between servers of different kinds both sides' are
// empty (see Run::Tables).
bool ColumnsEqual(const TableColumn& a, const TableColumn& b, bool fold_case) {
  const bool same_collation =
      fold_case ? Lower(a.collation) == Lower(b.collation) : a.collation == b.collation;
  return TypeKey(a.type) == TypeKey(b.type) && a.nullable == b.nullable &&
         DefaultOf(a) == DefaultOf(b) && ColumnExtra(a) == ColumnExtra(b) &&
         a.comment == b.comment && a.generated == b.generated && same_collation;
}

// Equal when of one kind as the target writes it, equally unique, on the
// same columns in the same order, each with the same direction and prefix,
// and with the same predicate.
bool IndexesEqual(const Index& a, const Index& b, const driver::Dialect& target) {
  if (a.unique != b.unique || Or(a.columns) != Or(b.columns)) return false;
  auto method_a = target.IndexMethod(a), method_b = target.IndexMethod(b);
  if (!method_a || !method_b || *method_a != *method_b) return false;
  if (PredicateOf(a, target.LexRules()) != PredicateOf(b, target.LexRules())) return false;
  for (size_t i = 0; i < Or(a.columns).size(); ++i) {
    if (Descending(a, i) != Descending(b, i) || PrefixLength(a, i) != PrefixLength(b, i)) {
      return false;
    }
  }
  return true;
}

// Why the target cannot hold the index as it is: it has no index of its
// kind (a FULLTEXT index on PostgreSQL) or no partial one; "" when it can.
// Such an index is not made: a unique index without its predicate would
// refuse rows the source takes, a FULLTEXT one made plain answers no
// MATCH.
std::string Unholdable(const Index& ix, const driver::Dialect& target) {
  if (!target.IndexMethod(ix)) return "the target has no " + Upper(ix.type) + " indexes";
  if (!Trim(ix.where).empty() && !target.PartialIndexes()) {
    return "the target has no partial indexes (WHERE)";
  }
  return "";
}

// The script's line for an index the target cannot hold: a comment, which
// the runner skips.
std::string NotSynced(const Index& ix, const std::string& why) {
  return "-- Not synced: index " + CommentName(ix.name) + ": " + CommentName(why);
}

// The indexes without the primary key's own: MySQL's PRIMARY, PostgreSQL's
// <table>_pkey, the one the catalogue marks (Oracle), each as the side's
// dialect knows it.
std::vector<Index> WithoutPrimary(const std::optional<std::vector<Index>>& indexes,
                                  const driver::Dialect& d, const std::string& table) {
  std::vector<Index> out;
  for (const auto& ix : Or(indexes)) {
    if (ix.name != "PRIMARY" && !ix.primary_key && !d.IsPrimaryKeyIndex(ix.name, {"", table})) {
      out.push_back(ix);
    }
  }
  return out;
}

class Run {
 public:
  Run(const Context& ctx, driver::Driver& source, driver::Driver& target,
      const std::string& source_db, const std::string& target_db, const StructureSyncOptions& o)
      : ctx_(ctx),
        source_(source),
        target_(target),
        source_db_(source_db),
        target_db_(target_db),
        o_(o),
        sd_(DialectOf(source)),
        td_(DialectOf(target)),
        checks_(source.Type() == target.Type()) {}

  void Tables(const std::vector<std::string>& source_tables,
              const std::vector<std::string>& target_tables) {
    std::set<std::string> in_source(source_tables.begin(), source_tables.end());
    std::set<std::string> in_target(target_tables.begin(), target_tables.end());
    // Each side's structures in one read: the missing tables' and the
    // common ones' from the source, the common ones' from the target.
    std::vector<std::string> missing, common;
    for (const auto& name : source_tables) {
      (in_target.count(name) ? common : missing).push_back(name);
    }
    std::vector<std::string> source_reads = missing;
    source_reads.insert(source_reads.end(), common.begin(), common.end());
    if (!source_reads.empty()) ReadAll(source_, source_db_, source_reads, "source", source_read_);
    // The source's types as the target writes them (MySQL's int(11) is
    // PostgreSQL's integer), and between servers of two kinds its columns
    // read portably first and its defaults in the target's words too (its
    // current_timestamp() PostgreSQL's CURRENT_TIMESTAMP): compared and
    // scripted so. A table with a column no type of the target holds is
    // skipped, with the reason.
    const bool across = &sd_ != &td_;
    for (auto it = source_read_.begin(); it != source_read_.end();) {
      try {
        if (it->second.columns) {
          size_t counters = 0;
          for (auto& c : *it->second.columns) {
            try {
              if (across) c = sd_.PortableColumn(std::move(c));
              c.type = td_.NativeType(c.type);
              if (across) c.default_value = td_.NativeDefault(c, sd_);
            } catch (const std::exception& e) {
              throw Error("column " + c.name + ": " + e.what());
            }
            counters += c.auto_increment;
          }
          // A table gives out one column's values at most: where the
          // source marks several (SQLite's key of several INTEGER
          // columns, which is no rowid), none is.
          if (across && counters > 1) {
            for (auto& c : *it->second.columns) c.auto_increment = false;
          }
        }
        if (across) {
          // Foreign keys without names of their own are named as
          // PostgreSQL does, by table and column, which no other table's
          // share.
          if (!sd_.ForeignKeysHaveNames() && it->second.foreign_keys) {
            for (auto& fk : *it->second.foreign_keys) {
              fk.name = it->first + "_" + fk.column + "_fkey";
            }
          }
        }
        ++it;
      } catch (const std::exception& e) {
        Skip("table", it->first, "cannot copy table " + it->first + ": " + e.what());
        it = source_read_.erase(it);
      }
    }
    // A table skipped on the source is not read on the target.
    std::vector<std::string> target_reads;
    for (const auto& name : common) {
      if (source_read_.count(name)) target_reads.push_back(name);
    }
    if (!target_reads.empty()) ReadAll(target_, target_db_, target_reads, "target", target_read_);
    // A collation's name means something on servers of its own kind only
    // (MariaDB's utf8mb4_bin, PostgreSQL's "C", SQLite's NOCASE): between
    // kinds collations are neither compared nor written, each side's left
    // out (one dialect object serves every server of a kind).
    if (&sd_ != &td_) {
      for (auto* read : {&source_read_, &target_read_}) {
        for (auto& [table, structure] : *read) {
          structure.collation.clear();
          if (!structure.columns) continue;
          for (auto& c : *structure.columns) c.collation.clear();
        }
      }
    }
    for (const auto& name : missing) {
      if (source_read_.count(name)) MissingTable(name);
    }
    for (const auto& name : target_tables) {
      if (!in_source.count(name)) ExtraTable(name);
    }
    for (const auto& name : common) {
      if (source_read_.count(name) && target_read_.count(name)) CommonTable(name);
    }
  }

  void Views() {
    std::vector<View> source_views, target_views;
    // Without either side's list no view can be compared: both are left
    // out, since a view missing from an unread list is not missing.
    try {
      source_views = source_.Views(ctx_, source_db_);
    } catch (const std::exception& e) {
      ctx_.ThrowIfDone();
      return Skip("view", "", std::string("failed to get source views: ") + e.what());
    }
    try {
      target_views = target_.Views(ctx_, target_db_);
    } catch (const std::exception& e) {
      ctx_.ThrowIfDone();
      return Skip("view", "", std::string("failed to get target views: ") + e.what());
    }
    // A view whose definition the account may not read (the catalogue
    // gives none) is left out: scripting it would create, or replace the
    // target's with, a view of no query.
    std::set<std::string> unread;
    for (auto* list : {&source_views, &target_views}) {
      const char* side = list == &source_views ? "source" : "target";
      for (const auto& v : *list) {
        if (!Trim(v.definition).empty() || !unread.insert(v.name).second) continue;
        Skip("view", v.name,
             std::string("failed to get the definition of ") + side + " view " + v.name +
                 ": the catalogue gives none");
      }
    }
    auto readable = [&](std::vector<View>& list) {
      std::erase_if(list, [&](const View& v) { return unread.count(v.name) > 0; });
    };
    readable(source_views);
    readable(target_views);
    auto name = [](const View& v) -> const std::string& { return v.name; };
    Keyed<View> src(source_views, name), tgt(target_views, name);
    for (const View* v : src.items()) {
      if (tgt.Find(v->name)) continue;
      Add("view", v->name, "", kMissing, v->definition, "",
          CreateViewSQL(td_, v->name, Unqualified(v->definition, source_db_, sd_)));
    }
    for (const View* v : tgt.items()) {
      if (src.Find(v->name)) continue;
      Add("view", v->name, "", kExtra, "", "View exists in target",
          "DROP VIEW IF EXISTS " + td_.QuoteIdent(v->name));
    }
    for (const View* v : src.items()) {
      const View* t = tgt.Find(v->name);
      if (!t) continue;
      std::string a = Unqualified(v->definition, source_db_, sd_);
      std::string b = Unqualified(t->definition, target_db_, td_);
      if (Collapsed(a) == Collapsed(b)) continue;
      Add("view", v->name, "", kModified, v->definition, t->definition,
          "DROP VIEW IF EXISTS " + td_.QuoteIdent(v->name) + ";\n" +
              CreateViewSQL(td_, v->name, a));
    }
  }

  // The procedures and functions, keyed by kind and name, compared by their
  // whole CREATE texts (blanks aside). A server without routines (SQLite)
  // has none to compare.
  void Routines() {
    std::vector<driver::StoredProcedure> source_routines, target_routines;
    for (auto [d, db, list, side] :
         {std::tuple{&source_, &source_db_, &source_routines, "source"},
          std::tuple{&target_, &target_db_, &target_routines, "target"}}) {
      try {
        *list = d->Functions(ctx_, *db);
      } catch (const Error& e) {
        ctx_.ThrowIfDone();
        if (e.Is(ErrorKind::kNotSupported)) return;
        return Skip("routine", "", std::string("failed to get ") + side + " routines: " + e.what());
      } catch (const std::exception& e) {
        ctx_.ThrowIfDone();
        return Skip("routine", "", std::string("failed to get ") + side + " routines: " + e.what());
      }
    }
    auto key = [](const driver::StoredProcedure& p) { return Upper(p.type) + " " + p.name; };
    std::map<std::string, const driver::StoredProcedure*> src, tgt;
    std::vector<std::string> src_order, tgt_order;
    for (auto [list, into, order] : {std::tuple{&source_routines, &src, &src_order},
                                     std::tuple{&target_routines, &tgt, &tgt_order}}) {
      for (const auto& p : *list) {
        if (into->emplace(key(p), &p).second) order->push_back(key(p));
        (*into)[key(p)] = &p;
      }
    }
    auto unread = [&](const driver::StoredProcedure& p, const char* side) {
      if (!Trim(p.definition).empty()) return false;
      Skip("routine", p.name,
           std::string("failed to get the definition of ") + side + " routine " + p.name +
               ": the catalogue gives none");
      return true;
    };
    auto drop = [&](const driver::StoredProcedure& p) {
      return "DROP " + Upper(p.type) + " IF EXISTS " + td_.QuoteIdent(p.name);
    };
    for (const auto& k : src_order) {
      const auto& p = *src.at(k);
      auto other = tgt.find(k);
      if (unread(p, "source") || (other != tgt.end() && unread(*other->second, "target"))) {
        continue;
      }
      if (other == tgt.end()) {
        Add("routine", p.name, "", kMissing, p.definition, "", p.definition);
      } else if (Collapsed(p.definition) != Collapsed(other->second->definition)) {
        Add("routine", p.name, "", kModified, p.definition, other->second->definition,
            drop(p) + ";\n" + p.definition);
      }
    }
    for (const auto& k : tgt_order) {
      if (src.count(k)) continue;
      const auto& p = *tgt.at(k);
      Add("routine", p.name, "", kExtra, "", "Routine exists in target", drop(p));
    }
  }

  std::vector<StructureDifference> Take() { return std::move(diffs_); }
  std::vector<SkippedObject> TakeSkipped() { return std::move(skipped_); }

 private:
  // Reads the structures of tables on one side into into. A table whose
  // read failed is left out of into and listed as skipped, named; when the
  // read of them all fails at once, each is read on its own.
  void ReadAll(driver::Driver& d, const std::string& db, const std::vector<std::string>& tables,
               const char* side, std::unordered_map<std::string, TableStructure>& into) {
    auto failed = [&](const std::string& table, const std::string& why) {
      Skip("table", table,
           std::string("failed to get structure of ") + side + " table " + table + ": " + why);
    };
    std::vector<driver::StructureRead> reads;
    try {
      reads = d.TableStructures(ctx_, db, tables);
    } catch (const std::exception&) {
      ctx_.ThrowIfDone();
      reads.clear();
      for (const auto& t : tables) {
        driver::StructureRead r;
        r.table = t;
        try {
          r.structure = d.TableStructure(ctx_, db, t);
        } catch (const std::exception& e) {
          ctx_.ThrowIfDone();
          r.error = e.what();
          if (r.error.empty()) r.error = "unknown error";
        }
        reads.push_back(std::move(r));
      }
    }
    std::set<std::string> skipped;
    for (auto& r : reads) {
      if (!r.error.empty()) {
        if (skipped.insert(r.table).second) failed(r.table, r.error);
        continue;
      }
      NameAutoIndexes(r.table, r.structure);
      into[r.table] = std::move(r.structure);
    }
    for (const auto& t : tables) {
      if (!into.count(t) && skipped.insert(t).second) failed(t, "the driver gave no structure");
    }
  }

  void Skip(const char* type, const std::string& name, std::string error) {
    skipped_.push_back(SkippedObject{type, name, std::move(error)});
  }

  const TableStructure& Read(const std::unordered_map<std::string, TableStructure>& from,
                             const std::string& table) {
    return from.at(table);
  }

  void MissingTable(const std::string& name) {
    const TableStructure& s = Read(source_read_, name);
    driver::TableDefinition def;
    def.name = name;
    def.columns = s.columns;
    for (const auto& ix : Or(s.indexes)) {
      if (ix.name == "PRIMARY" && ix.columns && !ix.columns->empty()) def.primary_key = *ix.columns;
    }
    if (def.primary_key.empty()) {
      for (const auto& c : Or(s.columns)) {
        if (c.primary_key) def.primary_key.push_back(c.name);
      }
    }
    // The indexes the target cannot hold are listed on their own, not made.
    std::vector<Index> unholdable;
    for (auto& ix : WithoutPrimary(s.indexes, sd_, name)) {
      (Unholdable(ix, td_).empty() ? def.indexes : unholdable).push_back(std::move(ix));
    }
    def.foreign_keys = Or(s.foreign_keys);
    def.triggers = s.triggers;
    if (checks_) def.checks = s.checks;
    std::string sql;
    try {
      sql = target_.CreateTableSQL(target_db_, def);
    } catch (const std::exception& e) {
      return Skip("table", name, "failed to build CREATE TABLE for " + name + ": " + e.what());
    }
    if (Trim(sql).empty()) {
      return Skip("table", name,
                  "failed to build CREATE TABLE for " + name + ": the driver gave no statement");
    }
    std::vector<std::string> deps;
    for (const auto& fk : def.foreign_keys) {
      if (!fk.referenced_table.empty() && fk.referenced_table != name) {
        deps.push_back(fk.referenced_table);
      }
    }
    Add("table", name, "", kMissing, sql, "", sql);
    diffs_.back().dependencies = std::move(deps);
    for (const Index& ix : unholdable) {
      Add("index", ix.name, name, kMissing, IndexDef(ix, td_.IndexMethod(ix)), "",
          NotSynced(ix, Unholdable(ix, td_)));
    }
    // No driver's CREATE TABLE writes the table's triggers: each is created
    // after the table.
    if (o_.sync_triggers) {
      Spelling spelling(td_, target_db_, name);
      for (const Trigger& tr : s.triggers) {
        Add("trigger", tr.name, name, kMissing, TriggerDef(tr), "", spelling.CreateTrigger(tr));
      }
    }
  }

  void ExtraTable(const std::string& name) {
    std::string sql;
    try {
      sql = target_.DropTableSQL(target_db_, name);
    } catch (const std::exception& e) {
      return Skip("table", name, "failed to build DROP TABLE for " + name + ": " + e.what());
    }
    if (Trim(sql).empty()) {
      return Skip("table", name,
                  "failed to build DROP TABLE for " + name + ": the driver gave no statement");
    }
    Add("table", name, "", kExtra, "", "Table exists in target", sql);
  }

  void CommonTable(const std::string& table) {
    const TableStructure& s = Read(source_read_, table);
    const TableStructure& t = Read(target_read_, table);
    if (td_.RebuildsTables() && NeedsRebuild(s, t)) return Rebuild(table, s, t);
    if (o_.sync_columns) TableCollation(table, s, t);
    if (o_.sync_columns) Columns(table, s, t);
    if (o_.sync_indexes) Indexes(table, s, t);
    // Where a foreign key changes only with its table, the rebuild above
    // does it.
    if (o_.sync_foreign_keys && !td_.RebuildsTables()) ForeignKeys(table, s, t);
    if (o_.sync_triggers) Triggers(table, s, t);
    // Where a check changes only with its table, the rebuild above does it.
    if (o_.sync_columns && checks_ && !td_.RebuildsTables()) Checks(table, s, t);
  }

  // The checks, matched by name (by condition where they have none), with
  // the columns: a missing one is added, an extra one dropped, a changed
  // one dropped and added again. A column's own check (MariaDB) is given
  // and taken through its column's definition, which a change of the
  // column writes without it: each changed column of the source that has
  // one gets it back after its change.
  void Checks(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    const bool fold = td_.ColumnNamesFoldCase();
    auto name = [](const TableColumn& c) -> const std::string& { return c.name; };
    Keyed<TableColumn> columns(Or(s.columns), name, fold);
    std::map<std::string, const CheckConstraint*> tgt;
    for (const auto& ck : t.checks) tgt[CheckKey(ck)] = &ck;
    std::set<std::string> in_source;
    for (const auto& ck : s.checks) {
      in_source.insert(CheckKey(ck));
      auto it = tgt.find(CheckKey(ck));
      const CheckConstraint* other = it == tgt.end() ? nullptr : it->second;
      if (other && ChecksEqual(ck, *other, fold)) continue;
      std::string change;
      if (!ck.column.empty()) {
        const TableColumn* c = columns.Find(ck.column);
        if (!c) continue;  // no column to carry it
        change = sql.ColumnCheck(*c, ck.expression);
      } else {
        change = sql.AddCheck(ck);
      }
      // The target's check of that name goes first, unless the change of
      // its own column's definition replaces it.
      if (other && other->column.empty()) {
        change = Joined({sql.DropCheck(other->name), change});
      } else if (other && Lower(other->column) != Lower(ck.column)) {
        if (const TableColumn* c = columns.Find(other->column)) {
          change = Joined({sql.ColumnCheck(*c, ""), change});
        }
      }
      Add("check", ck.name, table, other ? kModified : kMissing, CheckDef(ck),
          other ? CheckDef(*other) : "", change);
    }
    for (const auto& ck : t.checks) {
      if (in_source.count(CheckKey(ck))) continue;
      std::string drop;
      if (!ck.column.empty()) {
        // A dropped column takes its check with it.
        const TableColumn* c = columns.Find(ck.column);
        if (!c) continue;
        drop = sql.ColumnCheck(*c, "");
      } else {
        drop = sql.DropCheck(ck.name);
      }
      Add("check", ck.name, table, kExtra, "", "Check exists in target", drop);
    }
    // A changed column is written without its own check: it is given back.
    for (auto& d : diffs_) {
      if (d.object_type != "column" || d.parent_name != table || d.diff_type != kModified) continue;
      const TableColumn* c = columns.Find(d.object_name);
      if (!c) continue;
      for (const auto& ck : s.checks) {
        if (ck.column.empty() ||
            (fold ? Lower(ck.column) != Lower(c->name) : ck.column != c->name)) {
          continue;
        }
        d.sql = Joined({d.sql, sql.ColumnCheck(*c, ck.expression)});
      }
    }
  }

  // The table's default collation (MySQL), which its columns' definitions
  // show against (mariadb-dump writes a column's only where it differs).
  // Compared as the columns' are; the table's columns keep theirs.
  void TableCollation(const std::string& table, const TableStructure& s, const TableStructure& t) {
    if (s.collation.empty() || t.collation.empty()) return;
    if (td_.ColumnNamesFoldCase() ? Lower(s.collation) == Lower(t.collation)
                                  : s.collation == t.collation) {
      return;
    }
    Spelling sql(td_, target_db_, table);
    std::string change = Joined({td_.TableCollationSQL(sql.prefix(), s.collation)});
    if (change.empty()) return;
    Add("table", table, "", kModified, "DEFAULT COLLATE " + s.collation,
        "DEFAULT COLLATE " + t.collation, change);
  }

  // The columns, extra ones first; then, in the source's order, the
  // missing and the modified ones. Where the target's columns have positions
  // (MySQL), each column is added at its place in the source's order and a
  // column out of its place is moved (" FIRST", " AFTER x"): the statements,
  // run in order, leave the target's columns in the source's order.
  void Columns(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto name = [](const TableColumn& c) -> const std::string& { return c.name; };
    const bool fold = td_.ColumnNamesFoldCase();
    const bool positions = td_.ColumnPositions();
    auto key = [&](const std::string& n) { return fold ? Lower(n) : n; };
    Keyed<TableColumn> src(Or(s.columns), name, fold), tgt(Or(t.columns), name, fold);
    // The target's columns as the script goes along (their names as the
    // source spells them), the extra ones dropped first.
    std::vector<std::string> order;
    for (const TableColumn* c : tgt.items()) {
      if (const TableColumn* in_source = src.Find(c->name)) {
        order.push_back(in_source->name);
        continue;
      }
      Add("column", c->name, table, kExtra, "", "Column exists in target", sql.DropColumn(c->name));
    }
    auto position_of = [&](const std::string& column) -> std::string {
      auto at = std::find_if(order.begin(), order.end(),
                             [&](const std::string& n) { return key(n) == key(column); });
      if (at == order.end() || at == order.begin()) return " FIRST";
      return " AFTER " + td_.QuoteIdent(*(at - 1));
    };
    // Where a column goes: after the source column before it, which is in
    // place already.
    auto place = [&](const std::string& previous) {
      return previous.empty() ? order.begin() : std::find(order.begin(), order.end(), previous) + 1;
    };
    std::string previous;  // the source column before the one at hand
    for (const TableColumn* c : src.items()) {
      const std::string wanted =
          previous.empty() ? std::string(" FIRST") : " AFTER " + td_.QuoteIdent(previous);
      const TableColumn* other = tgt.Find(c->name);
      if (!other) {
        // Added at the end, where it lands anyway, without a position.
        auto at = place(previous);
        const bool at_end = at == order.end();
        order.insert(at, c->name);
        previous = c->name;
        std::string add = positions && !at_end
                              ? Joined({td_.AddColumnSQL(sql.prefix(), *c, wanted)})
                              : sql.AddColumn(*c);
        if (!c->comment.empty()) add = Joined({add, td_.ColumnCommentSQL(sql.prefix(), *c)});
        Add("column", c->name, table, kMissing, ColumnDef(*c), "", add);
        continue;
      }
      const std::string had = position_of(c->name);
      const bool moved = positions && had != wanted;
      if (moved) {
        order.erase(std::find(order.begin(), order.end(), c->name));
        order.insert(place(previous), c->name);
      }
      previous = c->name;
      // A name that differs in letter case alone is renamed, which keeps the
      // column's values, then changed where its definition differs too.
      const bool renamed = other->name != c->name;
      const bool equal = ColumnsEqual(*c, *other, fold);
      if (!renamed && equal && !moved) continue;
      std::string change;
      if (renamed) change = sql.RenameColumn(other->name, c->name);
      if (!equal || moved) {
        TableColumn current = *other;
        current.name = c->name;
        change += (change.empty() ? "" : ";\n") +
                  Joined(td_.ChangeColumnSQL(sql.prefix(), current, *c, moved ? wanted : ""));
        if (c->comment != other->comment) {
          if (auto comment = td_.ColumnCommentSQL(sql.prefix(), *c); !comment.empty()) {
            change = Joined({change, comment});
          }
        }
      }
      Add("column", c->name, table, kModified, ColumnDef(*c) + (moved ? wanted : ""),
          ColumnDef(*other) + (moved ? had : ""), change);
    }
  }

  // Whether bringing t in line with s needs what the target's ALTER TABLE
  // cannot do: a column changed or out of its place, a foreign key or a
  // check added or changed.
  bool NeedsRebuild(const TableStructure& s, const TableStructure& t) const {
    auto name = [](const TableColumn& c) -> const std::string& { return c.name; };
    const bool fold = td_.ColumnNamesFoldCase();
    Keyed<TableColumn> src(Or(s.columns), name, fold), tgt(Or(t.columns), name, fold);
    std::vector<std::string> a, b;  // the common columns in each side's order
    if (o_.sync_columns) {
      for (const TableColumn* c : src.items()) {
        const TableColumn* other = tgt.Find(c->name);
        if (!other) continue;
        if (!ColumnsEqual(*c, *other, fold)) return true;
        a.push_back(Lower(c->name));
      }
      for (const TableColumn* c : tgt.items()) {
        if (src.Find(c->name)) b.push_back(Lower(c->name));
      }
      if (a != b) return true;
      // A missing column is added at the end: one that belongs before a
      // common column needs the rebuild too.
      bool common_after = false;
      for (auto it = src.items().rbegin(); it != src.items().rend(); ++it) {
        const bool common = tgt.Find((*it)->name) != nullptr;
        if (!common && common_after) return true;
        common_after = common_after || common;
      }
    }
    // Foreign keys by what they are: SQLite's have no names of their own
    // (the catalogue numbers them, in an order a rebuild reverses).
    if (o_.sync_foreign_keys) {
      std::multiset<std::string> theirs;
      for (const auto& fk : Or(t.foreign_keys)) theirs.insert(ForeignKeyDef(fk));
      for (const auto& fk : Or(s.foreign_keys)) {
        auto it = theirs.find(ForeignKeyDef(fk));
        if (it == theirs.end()) return true;
        theirs.erase(it);
      }
      if (o_.drop_extra && !theirs.empty()) return true;
    }
    // Checks by what they are too: a rebuild writes the source's.
    if (o_.sync_columns && checks_) {
      std::multiset<std::string> theirs;
      for (const auto& ck : t.checks) theirs.insert(CheckKey(ck) + "\n" + Collapsed(ck.expression));
      for (const auto& ck : s.checks) {
        auto it = theirs.find(CheckKey(ck) + "\n" + Collapsed(ck.expression));
        if (it == theirs.end()) return true;
        theirs.erase(it);
      }
      if (o_.drop_extra && !theirs.empty()) return true;
    }
    return false;
  }

  // The table made anew as the source's (SQLite): its columns in the
  // source's order with the target's extra ones after them unless they
  // are to be dropped, its key, indexes, foreign keys, checks and triggers; the rows
  // copied by column name; one unit, in a transaction, the copy's row count
  // and the foreign keys checked before it commits, the foreign keys off
  // around it (a pragma a transaction ignores).
  void Rebuild(const std::string& table, const TableStructure& s, const TableStructure& t) {
    auto name = [](const TableColumn& c) -> const std::string& { return c.name; };
    const bool fold = td_.ColumnNamesFoldCase();
    Keyed<TableColumn> src(Or(s.columns), name, fold), tgt(Or(t.columns), name, fold);
    driver::TableDefinition def;
    def.name = table + "__rebuilt";
    std::vector<TableColumn> columns;
    std::vector<std::string> into, from;  // the copy's columns, new and old
    for (const TableColumn* c : src.items()) {
      columns.push_back(*c);
      if (const TableColumn* old = tgt.Find(c->name)) {
        into.push_back(td_.QuoteIdent(c->name));
        from.push_back(td_.QuoteIdent(old->name));
      }
    }
    if (!o_.drop_extra || !o_.sync_columns) {
      for (const TableColumn* c : tgt.items()) {
        if (src.Find(c->name)) continue;
        columns.push_back(*c);
        into.push_back(td_.QuoteIdent(c->name));
        from.push_back(td_.QuoteIdent(c->name));
      }
    }
    def.columns = columns;
    for (const auto& c : columns) {
      if (c.primary_key) def.primary_key.push_back(c.name);
    }
    def.foreign_keys = Or(s.foreign_keys);
    // The source's checks, and the target's own unless they are to be
    // dropped; the target's alone where checks are not synced.
    if (o_.sync_columns && checks_) {
      def.checks = s.checks;
      if (!o_.drop_extra) {
        std::set<std::string> mine;
        for (const auto& ck : s.checks) mine.insert(CheckKey(ck));
        for (const auto& ck : t.checks) {
          if (!mine.count(CheckKey(ck))) def.checks.push_back(ck);
        }
      }
    } else {
      def.checks = t.checks;
    }
    std::string create;
    try {
      create = target_.CreateTableSQL(target_db_, def);
    } catch (const std::exception& e) {
      return Skip("table", table, "failed to build CREATE TABLE for " + table + ": " + e.what());
    }
    const std::string fresh = td_.QuoteIdent(def.name), old = td_.QuoteIdent(table);
    // An error the statement raises when its condition holds (SQLite's
    // abs() of the smallest integer overflows), which ends the unit.
    auto fail_if = [](const std::string& condition) {
      return "SELECT CASE WHEN " + condition + " THEN abs(-9223372036854775808) ELSE 0 END";
    };
    std::vector<std::string> unit;
    for (auto& st : sqlscript::Split(create, {td_.LexRules(), sqlscript::SplitMode::kScript})) {
      unit.push_back(st.sql);
    }
    unit.push_back("INSERT INTO " + fresh + " (" + Join(into) + ") SELECT " + Join(from) +
                   " FROM " + old);
    unit.push_back(
        fail_if("(SELECT count(*) FROM " + old + ") <> (SELECT count(*) FROM " + fresh + ")"));
    unit.push_back("DROP TABLE " + old);
    unit.push_back("ALTER TABLE " + fresh + " RENAME TO " + old);
    // Index names are the database's, not the table's: made once the old
    // table and its indexes are gone.
    Spelling spelling(td_, target_db_, table);
    std::vector<Index> unholdable;
    for (const auto& ix : WithoutPrimary(s.indexes, sd_, table)) {
      if (Unholdable(ix, td_).empty()) {
        unit.push_back(spelling.CreateIndex(ix));
      } else {
        unholdable.push_back(ix);
      }
    }
    // The source's triggers, and the target's own unless they are to be
    // dropped: each goes with the old table.
    std::vector<Trigger> triggers = o_.sync_triggers ? s.triggers : t.triggers;
    if (o_.sync_triggers && !o_.drop_extra) {
      for (const Trigger& tr : t.triggers) {
        bool known = false;
        for (const Trigger& mine : s.triggers) known = known || mine.name == tr.name;
        if (!known) triggers.push_back(tr);
      }
    }
    for (const Trigger& tr : triggers) unit.push_back(spelling.CreateTrigger(tr));
    unit.push_back(
        fail_if("EXISTS (SELECT 1 FROM pragma_foreign_key_check(" + td_.Literal(table) + "))"));
    std::string sql = "PRAGMA foreign_keys = OFF;\n" + std::string(kUnitMark) +
                      std::to_string(unit.size()) + " statements\n" + Joined(unit) +
                      ";\nPRAGMA foreign_keys = ON";
    Add("table", table, "", kModified, create, "Table rebuilt from the source's definition", sql);
    // What the new table cannot hold is listed on its own, not made.
    for (const Index& ix : unholdable) {
      Add("index", ix.name, table, kMissing, IndexDef(ix, td_.IndexMethod(ix)), "",
          NotSynced(ix, Unholdable(ix, td_)));
    }
  }

  static std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  }

  // The indexes: missing, extra and changed ones; one the target cannot
  // hold is listed with a comment for its statement and the target's index
  // of its name left as it is.
  void Indexes(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto a = WithoutPrimary(s.indexes, sd_, table), b = WithoutPrimary(t.indexes, td_, table);
    auto name = [](const Index& ix) -> const std::string& { return ix.name; };
    Keyed<Index> src(a, name), tgt(b, name);
    auto def = [&](const Index& ix) { return IndexDef(ix, td_.IndexMethod(ix)); };
    for (const Index* ix : src.items()) {
      if (tgt.Find(ix->name)) continue;
      const std::string why = Unholdable(*ix, td_);
      Add("index", ix->name, table, kMissing, def(*ix), "",
          why.empty() ? sql.CreateIndex(*ix) : NotSynced(*ix, why));
    }
    for (const Index* ix : tgt.items()) {
      if (src.Find(ix->name)) continue;
      Add("index", ix->name, table, kExtra, "", "Index exists in target", sql.DropIndex(ix->name));
    }
    for (const Index* ix : src.items()) {
      const Index* other = tgt.Find(ix->name);
      if (!other || IndexesEqual(*ix, *other, td_)) continue;
      const std::string why = Unholdable(*ix, td_);
      Add("index", ix->name, table, kModified, def(*ix), def(*other),
          why.empty() ? sql.DropIndex(ix->name) + ";\n" + sql.CreateIndex(*ix)
                      : NotSynced(*ix, why));
    }
  }

  // A foreign key as compared: its column, the table and column it
  // references and its actions, no action given being NO ACTION; between
  // servers of different kinds RESTRICT too, which MySQL's NO ACTION is.
  std::string Compared(ForeignKey fk) const {
    for (std::string* action : {&fk.on_update, &fk.on_delete}) {
      *action = Upper(*action);
      if (action->empty() || (&sd_ != &td_ && *action == "RESTRICT")) *action = "NO ACTION";
    }
    return ForeignKeyDef(fk);
  }

  void ForeignKeys(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto name = [](const ForeignKey& fk) -> const std::string& { return fk.name; };
    Keyed<ForeignKey> src(Or(s.foreign_keys), name), tgt(Or(t.foreign_keys), name);
    for (const ForeignKey* fk : src.items()) {
      const ForeignKey* other = tgt.Find(fk->name);
      if (!other) {
        Add("foreignKey", fk->name, table, kMissing, ForeignKeyDef(*fk), "",
            sql.AddForeignKey(*fk));
      } else if (Compared(*fk) != Compared(*other)) {
        Add("foreignKey", fk->name, table, kModified, ForeignKeyDef(*fk), ForeignKeyDef(*other),
            sql.DropForeignKey(fk->name) + ";\n" + sql.AddForeignKey(*fk));
      }
    }
    for (const ForeignKey* fk : tgt.items()) {
      if (src.Find(fk->name)) continue;
      Add("foreignKey", fk->name, table, kExtra, "", "Foreign key exists in target",
          sql.DropForeignKey(fk->name));
    }
  }

  void Triggers(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto name = [](const Trigger& tr) -> const std::string& { return tr.name; };
    Keyed<Trigger> src(s.triggers, name), tgt(t.triggers, name);
    for (const Trigger* tr : src.items()) {
      if (tgt.Find(tr->name)) continue;
      Add("trigger", tr->name, table, kMissing, TriggerDef(*tr), "", sql.CreateTrigger(*tr));
    }
    for (const Trigger* tr : tgt.items()) {
      if (src.Find(tr->name)) continue;
      Add("trigger", tr->name, table, kExtra, "", "Trigger exists in target",
          sql.DropTrigger(tr->name));
    }
    // A trigger on both sides whose timing, event or statement differs
    // (blanks aside) is dropped and created again.
    for (const Trigger* tr : src.items()) {
      const Trigger* other = tgt.Find(tr->name);
      if (!other || TriggersEqual(*tr, *other)) continue;
      Add("trigger", tr->name, table, kModified, TriggerBody(*tr), TriggerBody(*other),
          sql.DropTrigger(tr->name) + ";\n" + sql.CreateTrigger(*tr));
    }
  }

  void Add(const char* type, const std::string& name, const std::string& parent,
           std::string_view diff, std::string source_def, std::string target_def, std::string sql) {
    StructureDifference d;
    d.object_type = type;
    d.object_name = name;
    d.parent_name = parent;
    d.diff_type = std::string(diff);
    d.source_def = std::move(source_def);
    d.target_def = std::move(target_def);
    d.sql = std::move(sql);
    d.selected = diff == kMissing ? o_.create_missing
                 : diff == kExtra ? o_.drop_extra
                                  : o_.alter_different;
    diffs_.push_back(std::move(d));
  }

  const Context& ctx_;
  driver::Driver& source_;
  driver::Driver& target_;
  const std::string& source_db_;
  const std::string& target_db_;
  const StructureSyncOptions& o_;
  const driver::Dialect& sd_;
  const driver::Dialect& td_;
  // Whether checks are compared and written: only between servers of one
  // kind, as a check's condition is in its server's own SQL (its functions,
  // quoting and operators), which another kind of server may read otherwise
  // or not at all.
  const bool checks_;
  std::vector<StructureDifference> diffs_;
  std::vector<SkippedObject> skipped_;
  std::unordered_map<std::string, TableStructure> source_read_, target_read_;
};

// The distinct names of the tables that pass the filter, in listing order.
std::vector<std::string> Filtered(const std::vector<driver::Table>& tables,
                                  const StructureSyncOptions& o) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& t : tables) {
    if (!ShouldIncludeTable(t.name, o.include_tables, o.exclude_tables)) continue;
    if (seen.insert(t.name).second) out.push_back(t.name);
  }
  return out;
}

// Where a difference goes in the script: removals first (foreign keys and
// checks, triggers, views, routines, indexes, columns, tables), then
// columns, whole tables, indexes, routines, views, triggers, foreign keys
// and checks (which may name the columns added before them).
int Rank(const StructureDifference& d) {
  static const std::map<std::string, int, std::less<>> removal = {
      {"foreignKey", 0}, {"check", 0}, {"trigger", 1}, {"view", 2},
      {"routine", 3},    {"index", 4}, {"column", 5},  {"table", 6}};
  static const std::map<std::string, int, std::less<>> creation = {
      {"column", 0}, {"table", 1},   {"index", 2},      {"routine", 3},
      {"view", 4},   {"trigger", 5}, {"foreignKey", 6}, {"check", 7}};
  bool extra = d.diff_type == kExtra;
  const auto& ranks = extra ? removal : creation;
  auto it = ranks.find(d.object_type);
  return (extra ? 0 : 10) + (it == ranks.end() ? 9 : it->second);
}

}  // namespace

StructureComparer::StructureComparer(driver::Driver& source, driver::Driver& target,
                                     std::string source_database, std::string target_database,
                                     StructureSyncOptions options)
    : source_(source),
      target_(target),
      source_database_(std::move(source_database)),
      target_database_(std::move(target_database)),
      options_(std::move(options)) {}

ComparisonResult StructureComparer::Compare(const Context& ctx) {
  ComparisonResult result;
  result.source_database = source_database_;
  result.target_database = target_database_;
  std::vector<driver::Table> source_tables, target_tables;
  try {
    source_tables = source_.Tables(ctx, source_database_);
  } catch (const std::exception& e) {
    throw Error(std::string("failed to get source tables: ") + e.what());
  }
  try {
    target_tables = target_.Tables(ctx, target_database_);
  } catch (const std::exception& e) {
    throw Error(std::string("failed to get target tables: ") + e.what());
  }
  auto source_names = Filtered(source_tables, options_);
  auto target_names = Filtered(target_tables, options_);

  Run run(ctx, source_, target_, source_database_, target_database_, options_);
  if (options_.sync_tables) run.Tables(source_names, target_names);
  if (options_.sync_views) {
    run.Views();
    run.Routines();
  }
  auto diffs = run.Take();
  if (auto skipped = run.TakeSkipped(); !skipped.empty()) result.skipped = std::move(skipped);
  result.tables_compared = int64_t(source_names.size());
  result.structure_changes = int64_t(diffs.size());
  if (!diffs.empty()) result.structure_diffs = std::move(diffs);
  return result;
}

std::vector<StructureDifference> SortCreateTables(std::vector<StructureDifference> diffs) {
  std::vector<size_t> positions;
  std::unordered_map<std::string, size_t> number;
  for (size_t i = 0; i < diffs.size(); ++i) {
    if (diffs[i].object_type == "table" && diffs[i].diff_type == kMissing) {
      number.emplace(diffs[i].object_name, positions.size());
      positions.push_back(i);
    }
  }
  if (positions.empty()) return diffs;
  size_t n = positions.size();
  std::vector<std::vector<size_t>> edges(n);
  std::vector<int> unmet(n, 0);
  for (size_t k = 0; k < n; ++k) {
    for (const auto& dep : Or(diffs[positions[k]].dependencies)) {
      auto it = number.find(dep);
      if (it == number.end() || it->second == k) continue;
      edges[it->second].push_back(k);
      ++unmet[k];
    }
  }
  std::deque<size_t> queue;
  for (size_t k = 0; k < n; ++k) {
    if (unmet[k] == 0) queue.push_back(k);
  }
  std::vector<size_t> order;
  std::vector<bool> placed(n, false);
  while (!queue.empty()) {
    size_t k = queue.front();
    queue.pop_front();
    order.push_back(k);
    placed[k] = true;
    for (size_t to : edges[k]) {
      if (--unmet[to] == 0) queue.push_back(to);
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (!placed[k]) order.push_back(k);
  }
  std::vector<StructureDifference> out = diffs;
  for (size_t i = 0; i < n; ++i) out[positions[i]] = diffs[positions[order[i]]];
  return out;
}

std::string StructureComparer::GenerateScript(
    const ComparisonResult& result, const std::optional<std::vector<StructureDifference>>& ticks) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  auto key = [](const StructureDifference& d) {
    return Key{d.object_type, d.parent_name, d.object_name, d.diff_type};
  };
  std::set<Key> ticked;
  if (ticks) {
    for (const auto& d : *ticks) {
      if (d.selected) ticked.insert(key(d));
    }
  }
  std::vector<StructureDifference> chosen;
  for (const auto& d : Or(result.structure_diffs)) {
    if (ticks ? ticked.count(key(d)) > 0 : d.selected) chosen.push_back(d);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const auto& a, const auto& b) { return Rank(a) < Rank(b); });
  chosen = SortCreateTables(std::move(chosen));

  std::string out;
  if (options_.use_transaction) out += "START TRANSACTION;\n\n";
  if (auto use = DialectOf(target_).UseDatabaseSQL(target_database_); !use.empty()) {
    out += use + ";\n\n";
  }
  for (const auto& d : chosen) {
    out += "-- " + CommentName(d.diff_type) + ": " + CommentName(d.object_type) + " " +
           CommentName(d.object_name) + "\n";
    if (options_.drop_before_create) {
      out += DropBeforeCreate(DialectOf(target_), target_database_, d);
    }
    out += d.sql;
    // A comment line alone (what the target cannot hold) ends no statement.
    const bool comment = d.sql.rfind("-- ", 0) == 0 && d.sql.find('\n') == std::string::npos;
    if (!comment && (d.sql.empty() || d.sql.back() != ';')) out += ';';
    out += "\n\n";
  }
  if (options_.use_transaction) out += "COMMIT;\n";
  return out;
}

}  // namespace ostrel::sync
