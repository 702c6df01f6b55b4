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
#include "sqlscript/splitter.h"
#include "sync/runner.h"

namespace ostrel::sync {
namespace {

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

// The index's kind as the definition shows it and the script writes it:
// FULLTEXT or SPATIAL; "" for the plain kind.
std::string IndexKindOf(const Index& ix) {
  std::string type = Upper(ix.type);
  return type == "FULLTEXT" || type == "SPATIAL" ? type : "";
}

std::string IndexDef(const Index& ix) {
  std::string cols;
  const auto& columns = Or(ix.columns);
  for (size_t i = 0; i < columns.size(); ++i) {
    cols += (i ? ", " : "") + columns[i];
    if (PrefixLength(ix, i) > 0) cols += "(" + std::to_string(PrefixLength(ix, i)) + ")";
    if (Descending(ix, i)) cols += " DESC";
  }
  std::string kind = IndexKindOf(ix);
  return std::string(ix.unique ? "UNIQUE " : "") + (kind.empty() ? "" : kind + " ") + "INDEX " +
         ix.name + " (" + cols + ")";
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
// none.
std::string DefaultOf(const TableColumn& c) {
  const std::string d = Upper(c.default_value);
  const bool null = d == "NULL" || d.rfind("NULL::", 0) == 0;
  return c.nullable && null ? "" : c.default_value;
}

// Collations compared as the target names them: without regard to letter
// case where its names fold (fold_case, MySQL and SQLite). Between servers
// of different kinds both sides' are empty (see Run::Tables).
bool ColumnsEqual(const TableColumn& a, const TableColumn& b, bool fold_case) {
  const bool same_collation =
      fold_case ? Lower(a.collation) == Lower(b.collation) : a.collation == b.collation;
  return Upper(a.type) == Upper(b.type) && a.nullable == b.nullable &&
         DefaultOf(a) == DefaultOf(b) && ColumnExtra(a) == ColumnExtra(b) &&
         a.comment == b.comment && same_collation;
}

// Equal when of one kind, equally unique, on the same columns in the same
// order, each with the same direction and prefix.
bool IndexesEqual(const Index& a, const Index& b) {
  if (a.unique != b.unique || Or(a.columns) != Or(b.columns)) return false;
  if (IndexKindOf(a) != IndexKindOf(b)) return false;
  for (size_t i = 0; i < Or(a.columns).size(); ++i) {
    if (Descending(a, i) != Descending(b, i) || PrefixLength(a, i) != PrefixLength(b, i)) {
      return false;
    }
  }
  return true;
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
        td_(DialectOf(target)) {}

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
    // PostgreSQL's integer): compared and scripted so.
    for (auto& [table, structure] : source_read_) {
      if (!structure.columns) continue;
      for (auto& c : *structure.columns) c.type = td_.NativeType(c.type);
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
    def.indexes = WithoutPrimary(s.indexes, sd_, name);
    def.foreign_keys = Or(s.foreign_keys);
    def.triggers = s.triggers;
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
  // cannot do: a column changed or out of its place, a foreign key added
  // or changed.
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
    return false;
  }

  // The table made anew as the source's (SQLite): its columns in the
  // source's order with the target's extra ones after them unless they
  // are to be dropped, its key, indexes, foreign keys and triggers; the rows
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
    for (const auto& ix : WithoutPrimary(s.indexes, sd_, table)) {
      unit.push_back(spelling.CreateIndex(ix));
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
  }

  static std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
  }

  void Indexes(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto a = WithoutPrimary(s.indexes, sd_, table), b = WithoutPrimary(t.indexes, td_, table);
    auto name = [](const Index& ix) -> const std::string& { return ix.name; };
    Keyed<Index> src(a, name), tgt(b, name);
    for (const Index* ix : src.items()) {
      if (tgt.Find(ix->name)) continue;
      Add("index", ix->name, table, kMissing, IndexDef(*ix), "", sql.CreateIndex(*ix));
    }
    for (const Index* ix : tgt.items()) {
      if (src.Find(ix->name)) continue;
      Add("index", ix->name, table, kExtra, "", "Index exists in target", sql.DropIndex(ix->name));
    }
    for (const Index* ix : src.items()) {
      const Index* other = tgt.Find(ix->name);
      if (!other || IndexesEqual(*ix, *other)) continue;
      Add("index", ix->name, table, kModified, IndexDef(*ix), IndexDef(*other),
          sql.DropIndex(ix->name) + ";\n" + sql.CreateIndex(*ix));
    }
  }

  void ForeignKeys(const std::string& table, const TableStructure& s, const TableStructure& t) {
    Spelling sql(td_, target_db_, table);
    auto name = [](const ForeignKey& fk) -> const std::string& { return fk.name; };
    Keyed<ForeignKey> src(Or(s.foreign_keys), name), tgt(Or(t.foreign_keys), name);
    for (const ForeignKey* fk : src.items()) {
      if (tgt.Find(fk->name)) continue;
      Add("foreignKey", fk->name, table, kMissing, ForeignKeyDef(*fk), "", sql.AddForeignKey(*fk));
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

// Where a difference goes in the script: removals first (foreign keys,
// triggers, views, routines, indexes, columns, tables), then columns, whole
// tables, indexes, routines, views, triggers and foreign keys.
int Rank(const StructureDifference& d) {
  static const std::map<std::string, int, std::less<>> removal = {
      {"foreignKey", 0}, {"trigger", 1}, {"view", 2}, {"routine", 3},
      {"index", 4},      {"column", 5},  {"table", 6}};
  static const std::map<std::string, int, std::less<>> creation = {
      {"column", 0}, {"table", 1},   {"index", 2},     {"routine", 3},
      {"view", 4},   {"trigger", 5}, {"foreignKey", 6}};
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
    if (d.sql.empty() || d.sql.back() != ';') out += ';';
    out += "\n\n";
  }
  if (options_.use_transaction) out += "COMMIT;\n";
  return out;
}

}  // namespace ostrel::sync
