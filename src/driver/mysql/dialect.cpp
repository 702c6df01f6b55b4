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
  std::string CreateIndexSQL(const std::string& prefix, const TableName&,
                             const Index& index) const override {
    return prefix + " ADD " + IndexKind(index) + "INDEX " + QuoteIdent(index.name) + " (" +
           IndexColumnsSQL(index) + ");";
  }
  std::string DropForeignKeySQL(const std::string& prefix, const std::string& name) const override {
    return prefix + " DROP FOREIGN KEY " + QuoteIdent(name) + ";";
  }
};

}  // namespace

const Dialect& Sql() {
  static const MySQLDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::mysql
