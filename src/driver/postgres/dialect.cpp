// The PostgreSQL dialect: "$n" placeholders, escape strings for line breaks,
// dollar quotes, schemas, CASCADE drops and ALTER COLUMN forms.
#include <algorithm>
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
  // A generated column's clause and an identity (ColumnClause) belong to
  // its definition.
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = Dialect::ColumnDefinition(c);
    if (const std::string& clause = ColumnClause(c); !clause.empty()) out += " " + clause;
    return out;
  }
  // A column whose generation expression comes or changes is made again
  // (its values are computed); one whose expression goes keeps its values
  // as they are (DROP EXPRESSION). An identity goes before a default comes
  // and comes after a default goes.
  std::vector<std::string> ChangeColumnSQL(const std::string& prefix, const TableColumn& current,
                                           const TableColumn& desired,
                                           const std::string&) const override {
    std::vector<std::string> out;
    std::string col = prefix + " ALTER COLUMN " + QuoteIdent(desired.name);
    auto expression = [](const TableColumn& c) {
      return !ColumnClause(c).empty() && !IsIdentity(c);
    };
    if (expression(desired) && desired.extra != current.extra) {
      return {prefix + " DROP COLUMN " + QuoteIdent(current.name) + ";",
              prefix + " ADD COLUMN " + ColumnDefinition(desired) + ";"};
    }
    if (expression(current)) out.push_back(col + " DROP EXPRESSION;");
    const bool identity = IsIdentity(desired), was_identity = IsIdentity(current);
    if (was_identity && !identity) out.push_back(col + " DROP IDENTITY IF EXISTS;");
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
    // "GENERATED ALWAYS AS IDENTITY" → "GENERATED ALWAYS", as ADD and SET take it.
    const std::string kind = identity ? desired.extra.substr(0, desired.extra.size() - 12) : "";
    if (identity && !was_identity) {
      out.push_back(col + " ADD " + desired.extra + ";");
    } else if (identity && desired.extra != current.extra) {
      out.push_back(col + " SET " + kind + ";");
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
  std::string NativeDefault(const TableColumn& column, const Dialect& from) const override;
  // text is unbounded (MySQL's holds 64 KB), json a text kept as written:
  // character varying and jsonb say so to another server.
  TableColumn PortableColumn(TableColumn c) const override {
    if (c.type == "text") c.type = "character varying";
    if (c.type == "json") c.type = "jsonb";
    return c;
  }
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
  // PostgreSQL's own access methods are pg_am's names, in lower case: each
  // is written as it is, btree (the default) as none. MySQL's words, in
  // upper case, name no method here: its BTREE and HASH (a MEMORY table's
  // default, unlike PostgreSQL's hash never unique) are the plain kind, its
  // FULLTEXT and SPATIAL none PostgreSQL has.
  std::optional<std::string> IndexMethod(const Index& index) const override {
    const std::string& type = index.type;
    const bool own = !type.empty() && !std::isdigit(static_cast<unsigned char>(type[0])) &&
                     std::all_of(type.begin(), type.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                     });
    if (own) return type == "btree" ? "" : type;
    return Dialect::IndexMethod(index);
  }
  bool PartialIndexes() const override { return true; }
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

// The type a literal is cast to in a default as PostgreSQL's catalogue
// writes it (pg_get_expr): the column's type without its length or
// precision, character(n) as bpchar.
std::string CastName(const std::string& type) {
  std::string t = Lower(Trim(type));
  if (size_t open = t.find('('); open != std::string::npos) {
    size_t close = t.find(')', open);
    if (close == std::string::npos) return t;
    t = std::string(Trim(t.substr(0, open))) + " " + std::string(Trim(t.substr(close + 1)));
    t = std::string(Trim(t));
  }
  return t == "character" ? "bpchar" : t;
}

// A number as PostgreSQL's catalogue writes it in a default: as it is,
// except that a negative one is a literal cast to its own type (integer,
// bigint or numeric).
std::string NumberDefault(const std::string& number) {
  if (number.empty() || number[0] != '-') return number;
  if (number.find_first_of(".eE") != std::string::npos) return "'" + number + "'::numeric";
  const bool small = number.size() < 11 || (number.size() == 11 && number <= "-2147483648");
  return "'" + number + (small ? "'::integer" : "'::bigint");
}

// Another server's default (MySQL's above all) in PostgreSQL's words as
// pg_get_expr writes them: current_timestamp() as CURRENT_TIMESTAMP, a
// text with its cast, a truth value as true and false on a boolean.
std::string PostgresDialect::NativeDefault(const TableColumn& c, const Dialect& from) const {
  using M = DefaultMeaning;
  const M m = from.ReadDefault(c.default_value);
  const std::string cast = CastName(c.type);
  const bool numeric = cast == "smallint" || cast == "integer" || cast == "bigint" ||
                       cast == "numeric" || cast == "real" || cast == "double precision";
  switch (m.kind) {
    case M::kNull:
      return "";
    case M::kText:
      if (numeric && IsNumberLiteral(m.value)) return NumberDefault(m.value);
      return Literal(m.value) + "::" + cast;
    case M::kNumber:
      return NumberDefault(m.value);
    case M::kTrue:
      return cast == "boolean" ? "true" : "1";
    case M::kFalse:
      return cast == "boolean" ? "false" : "0";
    case M::kNow:
      return m.precision < 0 ? "CURRENT_TIMESTAMP"
                             : "CURRENT_TIMESTAMP(" + std::to_string(m.precision) + ")";
    case M::kToday:
      return "CURRENT_DATE";
    case M::kSequence:
    case M::kOther:
      break;
  }
  return c.default_value;
}

}  // namespace

const std::string& ColumnClause(const TableColumn& c) {
  static const std::string none;
  const bool clause = c.extra.rfind("GENERATED ALWAYS AS (", 0) == 0 ||
                      c.extra == "GENERATED ALWAYS AS IDENTITY" ||
                      c.extra == "GENERATED BY DEFAULT AS IDENTITY";
  return clause ? c.extra : none;
}

bool IsIdentity(const TableColumn& c) {
  return !ColumnClause(c).empty() && c.extra.ends_with(" AS IDENTITY");
}

const Dialect& Sql() {
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::postgres
