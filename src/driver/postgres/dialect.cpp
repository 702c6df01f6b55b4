// The PostgreSQL dialect: "$n" placeholders, escape strings for line breaks,
// dollar quotes, schemas, CASCADE drops and ALTER COLUMN forms.
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "base/text.h"
#include "driver/postgres/driver.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::postgres {
namespace {

using sqlscript::Rules;

constexpr std::string_view kPostgresRowWords[] = {"SELECT", "SHOW", "EXPLAIN", "WITH"};

// A file also holds the \restrict lines pg_dump writes for psql.
constexpr Rules kPostgresRules{.escape_strings = true,
                               .dollar_quotes = true,
                               .nested_comments = true,
                               .restrict_lines = true,
                               .copy_rows = true,
                               .row_words = kPostgresRowWords};

// The first words of a statement in upper case (letters, digits and
// underscores; anything else ends a word and is passed over), at most max.
std::vector<std::string> LeadingWords(std::string_view text, size_t max) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() && words.size() < max) {
    auto word = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size() && !word(text[i])) ++i;
    std::string w;
    while (i < text.size() && word(text[i]))
      w += char(std::toupper(static_cast<unsigned char>(text[i++])));
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

// Transaction control, the statements PostgreSQL refuses inside a
// transaction block, and COPY (whose data travels apart from the text).
bool PostgresRunsAlone(std::string_view statement) {
  const std::vector<std::string> w = LeadingWords(statement, 6);
  if (w.empty()) return false;
  auto is = [&](size_t i, std::string_view word) { return i < w.size() && w[i] == word; };
  for (std::string_view head : {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT",
                                "RELEASE", "VACUUM", "COPY", "DISCARD", "REINDEX"}) {
    if (w[0] == head) return true;
  }
  if (is(0, "PREPARE") && is(1, "TRANSACTION")) return true;
  if (is(0, "CLUSTER") && w.size() == 1) return true;  // every table: not in a transaction
  if (is(0, "ALTER") && is(1, "SYSTEM")) return true;
  if ((is(0, "CREATE") || is(0, "DROP") || is(0, "ALTER")) &&
      (is(1, "DATABASE") || is(1, "TABLESPACE") || is(1, "SUBSCRIPTION"))) {
    return true;
  }
  for (const std::string& word : w) {
    if (word == "CONCURRENTLY") return true;  // CREATE/DROP INDEX, REINDEX, REFRESH
  }
  return false;
}

class PostgresDialect final : public Dialect {
 public:
  bool RunsAlone(std::string_view statement) const override { return PostgresRunsAlone(statement); }
  const Rules& LexRules() const override { return kPostgresRules; }
  std::string BeginSQL() const override { return "BEGIN"; }
  bool TransactionalDDL() const override { return true; }
  // A text with a line break is an escape string (E'…\n…'), so that no
  // statement spans lines inside a value. PostgreSQL's text holds no NUL.
  std::string Literal(std::string_view text) const override {
    bool escapes = text.find_first_of("\n\r") != std::string_view::npos;
    std::string out = escapes ? "E'" : "'";
    for (char c : text) {
      if (c == '\0') continue;
      if (c == '\'') {
        out += "''";
      } else if (escapes && c == '\\') {
        out += "\\\\";
      } else if (escapes && c == '\n') {
        out += "\\n";
      } else if (escapes && c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    return out + "'";
  }
  std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
  std::string TriggersSQL(const std::string&) const override {
    return "SELECT DISTINCT trigger_schema, trigger_name, event_object_table, "
           "string_agg(event_manipulation, '/') OVER (PARTITION BY trigger_schema, "
           "trigger_name, event_object_table ORDER BY event_manipulation ROWS BETWEEN UNBOUNDED "
           "PRECEDING AND UNBOUNDED FOLLOWING) AS event_manipulation, action_timing, "
           "action_statement "
           "FROM information_schema.triggers "
           "WHERE trigger_schema NOT IN ('pg_catalog', 'information_schema') "
           "ORDER BY trigger_schema, trigger_name, event_object_table, action_timing";
  }
  std::string DropTableCascadeSQL(const std::string& database,
                                  const TableName& table) const override {
    return "DROP TABLE IF EXISTS " + QualifiedTable(database, table) + " CASCADE";
  }
  // pg_class sees every relation, also those the user holds no privilege on,
  // which information_schema leaves out.
  std::string TableExistsSQL(const TableName& table) const override {
    return "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
           "c.relnamespace WHERE n.nspname = " +
           Literal(table.schema.empty() ? "public" : table.schema) +
           " AND c.relname = " + Literal(table.name) +
           " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')";
  }
  std::vector<std::string> ChangeColumnSQL(const std::string& prefix, const TableColumn& current,
                                           const TableColumn& desired,
                                           const std::string&) const override {
    std::vector<std::string> out;
    std::string col = prefix + " ALTER COLUMN " + QuoteIdent(desired.name);
    // A new type takes its default collation unless COLLATE names one, so
    // the collation goes with every change of either.
    if (desired.type != current.type || desired.collation != current.collation) {
      out.push_back(col + " TYPE " + desired.type + CollateClause(desired.collation) + ";");
    }
    if (desired.nullable != current.nullable) {
      out.push_back(col + (desired.nullable ? " DROP NOT NULL;" : " SET NOT NULL;"));
    }
    if (desired.default_value != current.default_value) {
      out.push_back(desired.default_value.empty()
                        ? col + " DROP DEFAULT;"
                        : col + " SET DEFAULT " + desired.default_value + ";");
    }
    return out;
  }
  // The comment is no part of the column's definition: COMMENT ON names
  // the table as the prefix does.
  std::string ColumnCommentSQL(const std::string& prefix,
                               const TableColumn& column) const override {
    if (prefix.rfind("ALTER TABLE ", 0) != 0) return "";
    return "COMMENT ON COLUMN " + prefix.substr(12) + "." + QuoteIdent(column.name) + " IS " +
           (column.comment.empty() ? "NULL" : Literal(column.comment)) + ";";
  }
  // decode() of the hexadecimal text, which reads the same whatever
  // standard_conforming_strings says.
  std::string BytesLiteral(std::string_view bytes) const override {
    std::string hex = Dialect::BytesLiteral(bytes);  // X'…'
    return "decode(" + hex.substr(1) + ", 'hex')";
  }
  std::string NonFiniteLiteral(double value) const override {
    if (std::isnan(value)) return "'NaN'::float8";
    return value > 0 ? "'Infinity'::float8" : "'-Infinity'::float8";
  }
  std::string NativeType(const std::string& type) const override;
  // A trigger belongs to its table.
  std::string DropTriggerSQL(const TableName& table, const std::string& name) const override {
    return "DROP TRIGGER IF EXISTS " + QuoteIdent(name) + " ON " + Qualify(table) + ";";
  }
  // bytea arrives as its bytes.
  std::string HexOfColumn(const std::string&) const override { return ""; }
  // Read as text first, so that any type (uuid, a date) sorts as the text
  // it arrives as.
  std::string ByteOrder(const std::string& quoted) const override {
    return "CAST(" + quoted + " AS TEXT) COLLATE \"C\"";
  }
  bool IsPrimaryKeyIndex(const std::string& index, const TableName& table) const override {
    return Dialect::IsPrimaryKeyIndex(index, table) || index == table.name + "_pkey";
  }
  std::string DropPrimaryKeyClause(const TableName& table) const override {
    return "DROP CONSTRAINT IF EXISTS " + QuoteIdent(table.name + "_pkey");
  }

 protected:
  bool HasSchemas() const override { return true; }
};

// Other servers' types (MySQL's above all) in PostgreSQL's words, as its
// catalogue spells them (format_type), so that a copied column compares
// equal to the one it was made from. The display width (int(11)) goes; an
// unsigned type takes the next larger one, so that its values fit;
// tinyint(1), MySQL's truth value, stays a number (its rows hold 0 and 1).
// PostgreSQL's own spellings come back unchanged.
std::string PostgresDialect::NativeType(const std::string& type) const {
  std::string t = Lower(Trim(type));
  size_t word = 0;
  while (word < t.size() && std::isalpha(static_cast<unsigned char>(t[word]))) ++word;
  const std::string base = t.substr(0, word);
  std::string rest = std::string(Trim(t.substr(word)));
  std::string args;
  if (!rest.empty() && rest[0] == '(') {
    size_t close = rest.find(')');
    if (close == std::string::npos) return type;
    args = rest.substr(0, close + 1);
    rest = std::string(Trim(rest.substr(close + 1)));
  }
  bool is_unsigned = false;
  for (const char* flag : {"unsigned", "zerofill"}) {
    for (size_t at; (at = rest.find(flag)) != std::string::npos;) {
      rest.erase(at, strlen(flag));
      is_unsigned = true;
    }
  }
  rest = std::string(Trim(rest));
  if (!rest.empty()) return type;  // "double precision", "timestamp with time zone" …
  static const std::map<std::string, std::pair<std::string, std::string>> integers = {
      {"tinyint", {"smallint", "smallint"}}, {"smallint", {"smallint", "integer"}},
      {"mediumint", {"integer", "integer"}}, {"int", {"integer", "bigint"}},
      {"integer", {"integer", "bigint"}},    {"bigint", {"bigint", "numeric(20,0)"}},
  };
  if (auto it = integers.find(base); it != integers.end()) {
    return is_unsigned ? it->second.second : it->second.first;
  }
  if (base == "decimal" || base == "numeric") return "numeric" + args;
  if (base == "varchar") return "character varying" + args;
  if (base == "char") return "character" + args;
  if (base == "datetime" || base == "timestamp") return "timestamp" + args + " without time zone";
  if (base == "time") return "time" + args + " without time zone";
  static const std::map<std::string, std::string> words = {
      {"tinytext", "text"},
      {"mediumtext", "text"},
      {"longtext", "text"},
      {"tinyblob", "bytea"},
      {"blob", "bytea"},
      {"mediumblob", "bytea"},
      {"longblob", "bytea"},
      {"binary", "bytea"},
      {"varbinary", "bytea"},
      {"year", "smallint"},
      {"enum", "text"},
      {"set", "text"},
      {"double", "double precision"},
      {"float", "real"},
      {"bool", "boolean"},
      {"text", "text"},
  };
  if (auto it = words.find(base); it != words.end()) return it->second;
  return type;
}

}  // namespace

const Dialect& Sql() {
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::postgres
