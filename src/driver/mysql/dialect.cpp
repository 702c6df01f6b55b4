// The MySQL dialect, which MariaDB shares: backquoted names, literals with
// backslash escapes, "USE `db`", the foreign-key switch, column positions and
// the checks of a designed column that DDL committed statement by statement
// needs.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/text.h"
#include "driver/mysql/driver.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::mysql {

std::string IndexKind(const Index& index) {
  // FULLTEXT and SPATIAL indexes are never unique.
  if (strcasecmp(index.type.c_str(), "FULLTEXT") == 0) return "FULLTEXT ";
  if (strcasecmp(index.type.c_str(), "SPATIAL") == 0) return "SPATIAL ";
  return index.unique ? "UNIQUE " : "";
}

namespace {

using sqlscript::Rules;

constexpr std::string_view kMySQLRowWords[] = {"SELECT",  "SHOW", "DESCRIBE",
                                               "EXPLAIN", "WITH", "CHECKSUM"};

// MariaDB and MySQL in their default SQL mode, as their server and client
// read text. A text that begins with a comment takes the statement path, as
// only the leading letters of the text count.
constexpr Rules kMySQLRules{.backslash_escapes = true,
                            .double_quoted_strings = true,
                            .backquoted_names = true,
                            .hash_comments = true,
                            .dash_comments_need_blank = true,
                            .delimiter_lines = true,
                            .row_words = kMySQLRowWords,
                            .row_word_opens_text = true};

// The same with NO_BACKSLASH_ESCAPES, where a backslash is a plain byte.
constexpr Rules kMySQLPlainRules = [] {
  Rules r = kMySQLRules;
  r.backslash_escapes = false;
  return r;
}();

// Whether type reads as a MySQL column type: words of letters, digits and
// "_", blanks, parentheses, commas and single-quoted values ('' inside one
// stands for a quote). A backslash inside a value is refused: whether it
// escapes the next quote depends on the server's sql_mode.
bool IsMySQLColumnType(std::string_view type) {
  using sqlscript::Kind;
  auto only = [](std::string_view text, auto allowed) {
    for (char c : text) {
      if (!allowed(c)) return false;
    }
    return true;
  };
  auto word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  sqlscript::Lexer lexer(type, kMySQLRules);
  sqlscript::Token t;
  while (lexer.Next(t)) {
    bool fits = false;
    switch (t.kind) {
      case Kind::kWord:
      case Kind::kNumber:
        fits = only(t.text, word_byte);
        break;
      case Kind::kSpace:
        fits = only(t.text, [](char c) { return c == ' ' || c == '\t'; });
        break;
      case Kind::kPunct:
        fits = t.text == "(" || t.text == ")" || t.text == ",";
        break;
      case Kind::kString:
        fits = t.text[0] == '\'' && t.text.find('\\') == std::string_view::npos;
        break;
      default:
        break;
    }
    if (!fits) return false;
  }
  return true;
}

// Whether text holds a ";" that could end a MySQL statement read under
// rules: one outside quoted strings and names, or one inside a comment (the
// server runs the text of a /*! … */ comment).
bool HasSeparator(std::string_view text, const sqlscript::Rules& rules) {
  sqlscript::Lexer lexer(text, rules);
  sqlscript::Token t;
  while (lexer.Next(t)) {
    if (sqlscript::IsPunct(t, ';')) return true;
    const bool comment =
        t.kind == sqlscript::Kind::kComment || t.kind == sqlscript::Kind::kUnterminatedComment;
    if (comment && t.text.find(';') != std::string_view::npos) return true;
  }
  return false;
}

class MySQLDialect final : public Dialect {
 public:
  const Rules& LexRules() const override { return kMySQLRules; }
  std::string QuoteIdent(std::string_view name) const override {
    return EnclosedName(name, '`', '`');
  }
  std::string QualifiedTable(const std::string& database, const TableName& table) const override {
    if (database.empty()) return QuoteIdent(table.name);
    return QuoteIdent(database) + "." + QuoteIdent(table.name);
  }
  // Quotes doubled, which reads the same whatever the session's SQL mode;
  // backslashes and the characters that would break a line escaped, as every
  // MySQL literal must (in the default mode a backslash escapes).
  std::string Literal(std::string_view text) const override {
    std::string out = "'";
    out.reserve(text.size() + 2);
    for (char c : text) {
      switch (c) {
        case '\'':
          out += "''";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\0':
          out += "\\0";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\x1a':
          out += "\\Z";
          break;
        default:
          out += c;
      }
    }
    return out + "'";
  }
  bool BackslashEscapes() const override { return true; }
  std::string UseDatabaseSQL(const std::string& database) const override {
    return "USE " + QuoteIdent(database);
  }
  std::string TriggersSQL(const std::string& database) const override {
    CheckName(database);
    return "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, EVENT_MANIPULATION, ACTION_TIMING, "
           "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
           Literal(database) + " ORDER BY TRIGGER_NAME";
  }
  std::string ForeignKeyChecksSQL(bool on) const override {
    return on ? "SET FOREIGN_KEY_CHECKS=1" : "SET FOREIGN_KEY_CHECKS=0";
  }
  std::string DropTableCascadeSQL(const std::string& database,
                                  const TableName& table) const override {
    return "DROP TABLE IF EXISTS " + QualifiedTable(database, table);
  }
  std::string TextOfColumn(const std::string& quoted) const override {
    return "CAST(" + quoted + " AS CHAR)";
  }
  std::string HexOfColumn(const std::string& quoted) const override {
    return "HEX(" + quoted + ")";
  }
  std::string ByteOrder(const std::string& quoted) const override { return "BINARY " + quoted; }
  std::string ColumnCollationsSQL(const std::string& database,
                                  const std::string& table) const override {
    return "SELECT COLUMN_NAME, CHARACTER_SET_NAME, COLLATION_NAME FROM information_schema.COLUMNS "
           "WHERE TABLE_SCHEMA = " +
           Literal(database) + " AND TABLE_NAME = " + Literal(table) +
           " AND COLLATION_NAME IS NOT NULL";
  }
  // Every collation but binary and the NO PAD binary ones takes some values
  // with different bytes for one: letter case, accents, trailing spaces
  // (PAD SPACE, also of the _bin collations).
  std::string CollationKey(const std::string& value, const std::string& charset,
                           const std::string& collation) const override {
    auto plain = [](const std::string& name) {
      for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
      }
      return !name.empty();
    };
    if (!plain(charset) || !plain(collation) || collation == "binary") return "";
    // NO PAD collations: MariaDB's _nopad_ ones, MySQL's _0900_ ones. The
    // others compare as if the shorter value were padded with spaces, which
    // WEIGHT_STRING does not do: trailing spaces are taken off first.
    const bool no_pad = collation.find("_nopad_") != std::string::npos ||
                        collation.find("_0900_") != std::string::npos;
    if (no_pad && collation.size() >= 4 && collation.compare(collation.size() - 4, 4, "_bin") == 0)
      return "";
    std::string text = "CONVERT(" + value + " USING " + charset + ")";
    if (!no_pad) text = "TRIM(TRAILING ' ' FROM " + text + ")";
    return "WEIGHT_STRING(" + text + " COLLATE " + collation + ")";
  }
  bool ColumnNamesFoldCase() const override { return true; }
  bool ColumnPositions() const override { return true; }
  bool ForeignKeysOwnAnIndex() const override { return true; }
  void CheckDesignedColumn(const TableColumn& c) const override {
    if (!IsMySQLColumnType(c.type)) {
      throw Error("column " + c.name + ": not a column type: " + c.type);
    }
    // A default that ends its statement, whether or not the server reads
    // backslashes as escapes.
    if (HasSeparator(c.default_value, kMySQLRules) ||
        HasSeparator(c.default_value, kMySQLPlainRules)) {
      throw Error("column " + c.name + ": not a default value: " + c.default_value);
    }
  }
  // A collation's name is a word of letters, digits and "_"; any other is
  // quoted.
  std::string CollateClause(const std::string& collation) const override {
    if (collation.empty()) return "";
    const bool plain = std::all_of(collation.begin(), collation.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
    });
    return " COLLATE " + (plain ? collation : QuoteIdent(collation));
  }
  std::string TableCollationSQL(const std::string& prefix,
                                const std::string& collation) const override {
    if (collation.empty()) return "";
    return prefix + " DEFAULT" + CollateClause(collation) + ";";
  }
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type + CollateClause(c.collation);
    // A generated column's clause, as the catalogue reports it in extra.
    // A generated column takes no default (MariaDB reports it as NULL).
    const bool generated =
        c.extra.size() > 10 && strncasecmp(c.extra.c_str(), "GENERATED ", 10) == 0;
    if (generated) out += " " + c.extra;
    if (!c.nullable) out += " NOT NULL";
    if (c.auto_increment) out += " AUTO_INCREMENT";
    if (!c.default_value.empty() && !generated) out += " DEFAULT " + c.default_value;
    // The ON UPDATE clause the catalogue reports in extra ("on update
    // current_timestamp()").
    if (size_t at = Lower(c.extra).find("on update "); at != std::string::npos) {
      out += " ON UPDATE " + c.extra.substr(at + 10);
    }
    if (!c.comment.empty()) out += " COMMENT " + Literal(c.comment);
    return out;
  }
  std::string DropIndexSQL(const std::string& prefix, const TableName&,
                           const std::string& index) const override {
    return prefix + " DROP INDEX " + QuoteIdent(index) + ";";
  }
  std::optional<std::string> IndexMethod(const Index& index) const override {
    const std::string kind = Upper(IndexKind(index));
    return kind == "FULLTEXT " || kind == "SPATIAL " ? kind.substr(0, kind.size() - 1) : "";
  }
  std::string CreateIndexSQL(const std::string& prefix, const TableName&,
                             const Index& index) const override {
    return prefix + " ADD " + IndexKind(index) + "INDEX " + QuoteIdent(index.name) + " (" +
           IndexColumnsSQL(index) + ");";
  }
  std::string DropForeignKeySQL(const std::string& prefix, const std::string& name) const override {
    return prefix + " DROP FOREIGN KEY " + QuoteIdent(name) + ";";
  }
  std::string NativeType(const std::string& type) const override;
  std::string NativeDefault(const TableColumn& column, const Dialect& from) const override;
};

// A type read as its words before any "(", the text inside the
// parentheses, and the words after them, in lower case.
struct TypeWords {
  std::string base, args, rest;
  bool ok = true;
};
TypeWords ReadType(const std::string& type) {
  TypeWords t;
  std::string low = Lower(Trim(type));
  size_t open = low.find('(');
  t.base = std::string(Trim(low.substr(0, open)));
  if (open == std::string::npos) return t;
  size_t close = low.find(')', open);
  if (close == std::string::npos) {
    t.ok = false;
    return t;
  }
  t.args = std::string(Trim(low.substr(open + 1, close - open - 1)));
  t.rest = std::string(Trim(low.substr(close + 1)));
  return t;
}

// A whole number of at most four digits, or -1.
int SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 4) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The longest varchar whose every character a 4-byte character set holds
// within MySQL's 65,535 bytes; a longer one is text.
constexpr int kLongestVarchar = 16383;

// PostgreSQL's and SQLite's types (SQLite's as its PortableColumn reads
// them) in MySQL's words as MariaDB's catalogue writes them (COLUMN_TYPE):
// int(11), varchar(n), datetime(6), longtext. Each holds every value of
// the other's type: a text or binary of no length is longtext or
// longblob; a timestamp keeps its fraction digits (PostgreSQL's bare
// timestamp has 6); a fixed-length text (character(n)) varchar(n); a
// truth value is tinyint(1), a uuid char(36), a jsonb longtext (the text
// MariaDB's json is). MySQL's own spellings (int(11), tinyint(1), text,
// char(n), json, timestamp, enum(…) …) come back unchanged: where the
// other server's word is MySQL's too but means more (PostgreSQL's text,
// SQLite's TEXT and INTEGER), that server's PortableColumn says so.
std::string MySQLDialect::NativeType(const std::string& type) const {
  const TypeWords t = ReadType(type);
  if (!t.ok) return type;
  auto fails = [&](const std::string& why) -> std::string {
    throw Error("no MySQL type holds the values of " + type + ": " + why);
  };
  const std::string& b = t.base;
  const bool plain = t.args.empty() && t.rest.empty();
  // Integers by their range; a MySQL spelling with a display width stays.
  // MySQL's own bare words (MySQL 8 writes no width) stay as they are.
  static const std::pair<const char*, const char*> integers[] = {
      {"int2", "smallint(6)"},        {"integer", "int(11)"}, {"int4", "int(11)"},
      {"int8", "bigint(20)"},         {"serial", "int(11)"},  {"bigserial", "bigint(20)"},
      {"smallserial", "smallint(6)"},
  };
  for (auto [from, to] : integers) {
    if (b == from && plain) return to;
  }
  if (b == "real" || b == "float4") return plain ? "float" : type;
  if (b == "double precision" || b == "float8" || b == "double") return plain ? "double" : type;
  if (b == "numeric" || b == "decimal") {
    if (t.args.empty()) return fails("a decimal number without a precision");
    std::string p = t.args, scale = "0";
    if (size_t comma = p.find(','); comma != std::string::npos) {
      scale = std::string(Trim(p.substr(comma + 1)));
      p = std::string(Trim(p.substr(0, comma)));
    }
    const int digits = SmallNumber(p), fraction = SmallNumber(scale);
    if (digits < 1 || fraction < 0 || fraction > digits) return type;
    if (digits > 65 || fraction > 30) {
      return fails("MySQL's decimals have at most 65 digits, 30 after the point");
    }
    return "decimal(" + std::to_string(digits) + "," + std::to_string(fraction) + ")" +
           (t.rest.empty() ? "" : " " + t.rest);
  }
  if (b == "character varying" || b == "varchar" || b == "nvarchar" ||
      b == "national character varying" || b == "varying character" || b == "nchar varying") {
    const int n = SmallNumber(t.args);
    if (t.args.empty() || n < 0 || n > kLongestVarchar) return "longtext";
    return "varchar(" + std::to_string(n) + ")";
  }
  // A fixed-length text as varchar: MySQL's char drops the trailing blanks
  // PostgreSQL's keeps and SQLite's may hold.
  if (b == "character" || b == "nchar" || b == "national character" || b == "bpchar") {
    if (t.args.empty()) return b == "bpchar" ? "longtext" : "varchar(1)";
    const int n = SmallNumber(t.args);
    if (n < 0 || n > kLongestVarchar) return "longtext";
    return "varchar(" + std::to_string(n) + ")";
  }
  if (b == "clob" || b == "jsonb" || b == "xml") return plain ? "longtext" : type;
  if (b == "bytea") return plain ? "longblob" : type;
  if (b == "boolean" || b == "bool") return "tinyint(1)";
  if (b == "uuid") return "char(36)";
  // Date-times: PostgreSQL's carry their fraction digits (6 unless given);
  // SQLite's DATETIME, which names no fraction, is datetime. MySQL's
  // timestamp, which holds 1970 to 2038 only, is no copy's type.
  if (t.rest.find("with time zone") != std::string::npos ||
      (b.find("with time zone") != std::string::npos)) {
    return fails("MySQL keeps no time zone with a date-time");
  }
  const bool without_zone =
      t.rest == "without time zone" ||
      (b.size() > 18 && b.compare(b.size() - 18, 18, " without time zone") == 0);
  std::string word = b;
  if (size_t blank = word.find(' '); blank != std::string::npos) word = word.substr(0, blank);
  if ((word == "timestamp" || word == "datetime" || word == "time") &&
      (without_zone || (t.rest.empty() && word == b && word != "timestamp"))) {
    const std::string to = word == "time" ? "time" : "datetime";
    if (!t.args.empty()) {
      const int n = SmallNumber(t.args);
      if (n < 0 || n > 6) return type;
      return n == 0 ? to : to + "(" + t.args + ")";
    }
    return without_zone ? to + "(6)" : to;
  }
  return type;
}

// The fraction digits a datetime(n) or time(n) type keeps: n, 0 without.
int FractionDigits(const std::string& type) {
  const TypeWords t = ReadType(type);
  return t.args.empty() ? 0 : std::max(0, SmallNumber(t.args));
}

// A number as MariaDB's catalogue writes it for a decimal(p,s) column:
// with s digits after the point.
std::string DecimalDefault(const std::string& number, const std::string& type) {
  const TypeWords t = ReadType(type);
  size_t comma = t.args.find(',');
  if (t.base != "decimal" || comma == std::string::npos ||
      number.find_first_of("eE") != std::string::npos) {
    return number;
  }
  const int scale = SmallNumber(Trim(t.args.substr(comma + 1)));
  if (scale <= 0) return number;
  std::string out = number;
  size_t point = out.find('.');
  if (point == std::string::npos) {
    out += '.';
    point = out.size() - 1;
  }
  const int have = int(out.size() - point - 1);
  if (have < scale) out.append(size_t(scale - have), '0');
  return out;
}

std::string MySQLDialect::NativeDefault(const TableColumn& c, const Dialect& from) const {
  using M = DefaultMeaning;
  const M m = from.ReadDefault(c.default_value);
  const std::string base = ReadType(c.type).base;
  const bool numeric = base == "tinyint" || base == "smallint" || base == "mediumint" ||
                       base == "int" || base == "bigint" || base == "decimal" || base == "float" ||
                       base == "double";
  switch (m.kind) {
    case M::kNull:
    case M::kSequence:  // AUTO_INCREMENT gives the next value
      return "";
    case M::kText: {
      if (numeric && IsNumberLiteral(m.value)) return DecimalDefault(m.value, c.type);
      std::string literal = Literal(m.value);
      // MariaDB keeps a text or blob column's default as an expression,
      // whose literal its catalogue writes with \' for a quote.
      if (base.find("text") != std::string::npos || base.find("blob") != std::string::npos) {
        std::string inside = literal.substr(1, literal.size() - 2), out;
        for (size_t i = 0; i < inside.size(); ++i) {
          if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') {
            out += "\\'";
            ++i;
          } else {
            out += inside[i];
          }
        }
        literal = "'" + out + "'";
      }
      return literal;
    }
    case M::kNumber:
      return DecimalDefault(m.value, c.type);
    case M::kTrue:
      return "1";
    case M::kFalse:
      return "0";
    case M::kNow:
      if (base == "datetime" || base == "timestamp") {
        const int digits = FractionDigits(c.type);
        return "current_timestamp(" + (digits ? std::to_string(digits) : std::string()) + ")";
      }
      return c.default_value;
    case M::kToday:
      return base == "date" ? "curdate()" : c.default_value;
    case M::kOther:
      break;
  }
  return c.default_value;
}

}  // namespace

const Dialect& Sql() {
  static const MySQLDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::mysql
