// The SQLite dialect: literals joined with char() for line breaks, names in
// any of its quotes, trigger bodies, and the trigger list read from the stored
// CREATE TRIGGER texts.
#include <cmath>

#include "base/json.h"
#include "base/text.h"
#include "driver/sqlite/driver.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::sqlite {
namespace {

using sqlscript::Rules;

constexpr std::string_view kSQLiteRowWords[] = {"SELECT", "WITH", "PRAGMA", "EXPLAIN"};

constexpr Rules kSQLiteRules{.backquoted_names = true,
                             .bracketed_names = true,
                             .trigger_bodies = true,
                             .row_words = kSQLiteRowWords};

class SQLiteDialect final : public Dialect {
 public:
  const Rules& LexRules() const override { return kSQLiteRules; }
  std::string BeginSQL() const override { return "BEGIN"; }
  bool TransactionalDDL() const override { return true; }
  bool RebuildsTables() const override { return true; }
  bool PartialIndexes() const override { return true; }
  std::string Literal(std::string_view text) const override {
    static const PlainLiteralForm kForm{"'", "||", "char(", true};
    return PlainLiteral(text, kForm);
  }
  // SQLite keeps only each trigger's CREATE TRIGGER text, which it stores as
  // "CREATE TRIGGER " followed by the statement as written from the trigger's
  // name on (quoted as written; schema and IF NOT EXISTS left out). The
  // timing and event are read from the words after the name: BEFORE, AFTER
  // or INSTEAD OF (none is BEFORE, SQLite's default), then DELETE, INSERT or
  // UPDATE, separated by white space. A head that reads otherwise (a comment
  // between the words, say) leaves both empty.
  std::string TriggersSQL(const std::string&) const override {
    const std::string space = "char(32, 9, 10, 12, 13)";
    auto word = [&](const std::string& text, const std::string& w) {
      return text + " GLOB '" + w + "[' || " + space + " || ']*'";
    };
    auto after = [&](const std::string& text, int skip) {
      return "ltrim(substr(" + text + ", " + std::to_string(skip) + "), " + space + ")";
    };
    const std::string of = after("h", 8);
    const std::string read =
        word("e", "DELETE") + " OR " + word("e", "INSERT") + " OR " + word("e", "UPDATE");
    return "WITH named AS (SELECT name, tbl_name, sql, substr(sql, 16) AS rest, "
           "CASE substr(sql, 16, 1) "
           "WHEN '\"' THEN '\"' || replace(name, '\"', '\"\"') || '\"' "
           "WHEN '`' THEN '`' || replace(name, '`', '``') || '`' "
           "WHEN '[' THEN '[' || name || ']' "
           "WHEN '''' THEN '''' || replace(name, '''', '''''') || '''' "
           "ELSE name END AS token "
           "FROM sqlite_master WHERE type = 'trigger'), "
           "heads AS (SELECT name, tbl_name, sql, "
           "CASE WHEN substr(sql, 1, 15) = 'CREATE TRIGGER ' "
           "AND substr(rest, 1, length(token)) = token "
           "AND instr(" +
           space + ", substr(rest, length(token) + 1, 1)) > 0 THEN upper(" +
           after("substr(rest, length(token) + 1, 200)", 1) +
           ") ELSE '' END AS h FROM named), "
           "timed AS (SELECT name, tbl_name, sql, "
           "CASE WHEN " +
           word("h", "BEFORE") + " THEN " + after("h", 7) + " WHEN " + word("h", "AFTER") +
           " THEN " + after("h", 6) + " WHEN " + word("h", "INSTEAD") + " AND " + word(of, "OF") +
           " THEN " + after(of, 3) +
           " ELSE h END AS e, "
           "CASE WHEN " +
           word("h", "AFTER") + " THEN 'AFTER' WHEN " + word("h", "INSTEAD") +
           " THEN 'INSTEAD OF' ELSE 'BEFORE' END AS timing FROM heads) "
           "SELECT name AS trigger_name, tbl_name AS event_object_table, "
           "CASE WHEN " +
           word("e", "DELETE") + " THEN 'DELETE' WHEN " + word("e", "INSERT") +
           " THEN 'INSERT' WHEN " + word("e", "UPDATE") +
           " THEN 'UPDATE' ELSE '' END AS event_manipulation, "
           "CASE WHEN " +
           read +
           " THEN timing ELSE '' END AS action_timing, "
           "sql AS action_statement FROM timed ORDER BY name";
  }
  // A text literal's bytes pass through the SQL text, which SQLite reads as
  // UTF-8 up to any NUL; other text goes as its bytes, cast back to text.
  std::string TextValueLiteral(std::string_view text) const override {
    if (text.find('\0') == std::string_view::npos && ValidUtf8(text)) return Literal(text);
    return "CAST(" + BytesLiteral(text) + " AS TEXT)";
  }
  // A number beyond the doubles reads as an infinity; NaN is stored as NULL.
  std::string NonFiniteLiteral(double value) const override {
    if (std::isnan(value)) return "NULL";
    return value > 0 ? "9e999" : "-9e999";
  }
  // What decides that two keys are one is the primary key's unique index
  // (origin 'pk'), whose columns may be declared with a collation of their
  // own (PRIMARY KEY (k COLLATE NOCASE)): its key columns' collations, in
  // key order. A rowid key has no such index: no rows, an integer key. The
  // table is found as the reads find it (its name unqualified: the temp
  // schema, main, then the attached ones), its name a literal. SQLite keeps
  // one encoding per database, the one reported.
  std::string ColumnCollationsSQL(const std::string&, const std::string& table) const override {
    return "SELECT x.name, e.encoding, x.coll FROM pragma_index_list(" + Literal(table) +
           ") AS l, pragma_index_xinfo(l.name) AS x, pragma_encoding AS e "
           "WHERE l.origin = 'pk' AND x.key = 1 AND x.name IS NOT NULL ORDER BY x.seqno";
  }
  // NOCASE folds the 26 ASCII letters alone, as the built-in lower() does
  // (É and é stay apart); RTRIM ignores trailing spaces, not tabs or other
  // blanks. Either key is text, which ORDER BY sorts by its bytes (a
  // function's result carries no collation). BINARY compares the bytes
  // themselves; so are any other collation's keys compared (one defined by
  // another program: this connection lacks it, so a statement that writes
  // to its index fails instead of touching a row).
  std::string CollationKey(const std::string& value, const std::string&,
                           const std::string& collation) const override {
    if (Lower(collation) == "nocase") return "lower(" + value + ")";
    if (Lower(collation) == "rtrim") return "rtrim(" + value + ", ' ')";
    return "";
  }
  bool ColumnNamesFoldCase() const override { return true; }
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type + CollateClause(c.collation);
    if (c.primary_key) {
      out +=
          c.auto_increment && c.extra != kRowidKey ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    }
    if (!c.nullable) out += " NOT NULL";
    if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
    return out;
  }
  TableColumn PortableColumn(TableColumn c) const override;
  // Any type name is taken as it is, except another server's unbounded
  // text as it reads it (PostgreSQL's text as character varying), which is
  // SQLite's TEXT.
  std::string NativeType(const std::string& type) const override {
    return Lower(Trim(type)) == "character varying" ? "text" : type;
  }
  bool ForeignKeysHaveNames() const override { return false; }
};

// A type by its affinity, in the words another server takes for what it
// holds: integer affinity (its name holds INT) 64 bits, bigint; text
// affinity (CHAR, CLOB, TEXT) unbounded text, character varying, with the
// length its CHAR(n) or VARCHAR(n) names; BLOB any bytes, bytea; real
// affinity (REAL, FLOA, DOUB) a double; TIMESTAMP a datetime. The rowid
// mark is SQLite's alone.
TableColumn SQLiteDialect::PortableColumn(TableColumn c) const {
  const std::string up = Upper(c.type);
  auto has = [&](const char* word) { return up.find(word) != std::string::npos; };
  std::string length;
  if (size_t open = up.find('('); open != std::string::npos && up.back() == ')') {
    length = up.substr(open);
  }
  if (has("INT")) {
    c.type = "bigint";
  } else if (has("CHAR")) {
    c.type = (has("VAR") ? "character varying" : "character") + length;
  } else if (has("CLOB") || has("TEXT")) {
    c.type = "character varying";
  } else if (has("BLOB")) {
    c.type = "bytea";
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    c.type = "double precision";
  } else if (up == "TIMESTAMP") {
    c.type = "datetime";  // a date-time as text, no time zone
  }
  if (c.extra == kRowidKey) c.extra.clear();
  return c;
}

}  // namespace

const Dialect& Sql() {
  static const SQLiteDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::sqlite
