#include "driver/dialect.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "base/error.h"
#include "sqlscript/rows.h"

namespace ostrel::driver {
namespace {

// ---- reading SQL text

using sqlscript::Rules;

constexpr std::string_view kQueryWords[] = {"SELECT", "WITH"};
constexpr std::string_view kMySQLRowWords[] = {"SELECT",  "SHOW", "DESCRIBE",
                                               "EXPLAIN", "WITH", "CHECKSUM"};
constexpr std::string_view kPostgresRowWords[] = {"SELECT", "SHOW", "EXPLAIN", "WITH"};
constexpr std::string_view kSQLiteRowWords[] = {"SELECT", "WITH", "PRAGMA", "EXPLAIN"};
constexpr std::string_view kOracleRowWords[] = {"SELECT", "WITH", "EXPLAIN"};
// A procedure run with EXEC (which begins EXECUTE too) may return rows.
constexpr std::string_view kMSSQLRowWords[] = {"SELECT", "WITH", "EXEC", "SHOW"};

// The standard's forms: '…' strings, "…" names, -- and /* */ comments.
constexpr Rules kStandardRules{.row_words = kQueryWords};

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

// A file also holds the \restrict lines pg_dump writes for psql.
constexpr Rules kPostgresRules{.escape_strings = true,
                               .dollar_quotes = true,
                               .nested_comments = true,
                               .restrict_lines = true,
                               .row_words = kPostgresRowWords};

constexpr Rules kSQLiteRules{.backquoted_names = true,
                             .bracketed_names = true,
                             .trigger_bodies = true,
                             .row_words = kSQLiteRowWords};

// Oracle's text adds q'[…]' quotes to the standard's forms; a text of
// several statements is read as SQL*Plus reads it.
constexpr Rules kOracleRules{.q_quotes = true, .plsql_units = true, .row_words = kOracleRowWords};

// A file's batches end at GO lines, as sqlcmd reads them.
constexpr Rules kMSSQLRules{.bracketed_names = true,
                            .doubled_brackets = true,
                            .nested_comments = true,
                            .batch_lines = true,
                            .row_words = kMSSQLRowWords};

// ---- spelling

// name between open and close, every close character inside doubled. A name
// holding NUL is refused: no quoting keeps it, and leaving the byte out would
// name another object.
std::string Enclosed(std::string_view name, char open, char close) {
  CheckName(name);
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    out.push_back(c);
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

// A text value for dialects whose literals know no escapes: quoted runs with
// single quotes doubled, and each run of line feeds, carriage returns and NUL
// bytes as the dialect's character function, all joined by its concatenation
// operator. With several_codes the function takes a run's codes at once
// (SQLite's char(10,13)); otherwise each code is a call of its own.
struct PlainLiterals {
  const char* open;     // "'" or "N'"
  const char* concat;   // "||" or " + "
  const char* char_fn;  // "char(", "CHR(", "NCHAR("
  bool several_codes;

  std::string Of(std::string_view text) const {
    if (text.empty()) return std::string(open) + "'";
    auto special = [](char c) { return c == '\n' || c == '\r' || c == '\0'; };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (!out.empty()) out += concat;
      if (special(text[i])) {
        bool first = true;
        if (several_codes) out += char_fn;
        while (i < text.size() && special(text[i])) {
          std::string code = std::to_string(int(static_cast<unsigned char>(text[i])));
          if (several_codes) {
            out += (first ? "" : ",") + code;
          } else {
            out += (first ? "" : concat) + std::string(char_fn) + code + ")";
          }
          first = false;
          ++i;
        }
        if (several_codes) out += ')';
      } else {
        out += open;
        while (i < text.size() && !special(text[i])) {
          out += text[i];
          if (text[i] == '\'') out += '\'';
          ++i;
        }
        out += '\'';
      }
    }
    return out;
  }
};

std::string JoinNames(const Dialect& d, const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += d.QuoteIdent(names[i]);
  }
  return out;
}

// "name = placeholder" for each entry joined by sep (or what match writes of
// it), the values appended to args.
std::string Assignments(const Dialect& d, const ValueMap& map, const char* sep,
                        std::vector<Json>& args, const KeyMatch& match = {}) {
  std::string out;
  for (const auto& [name, value] : map) {
    if (!out.empty()) out += sep;
    args.push_back(value);
    std::string quoted = d.QuoteIdent(name);
    std::string mark = d.Placeholder(static_cast<int>(args.size()));
    out += match ? match(name, quoted, mark) : quoted + " = " + mark;
  }
  return out;
}

// ---- the dialects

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
  std::string QuoteIdent(std::string_view name) const override { return Enclosed(name, '`', '`'); }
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
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type;
    // A generated column's clause, as the catalogue reports it in extra.
    // A generated column takes no default (MariaDB reports it as NULL).
    const bool generated =
        c.extra.size() > 10 && strncasecmp(c.extra.c_str(), "GENERATED ", 10) == 0;
    if (generated) out += " " + c.extra;
    if (!c.nullable) out += " NOT NULL";
    if (c.auto_increment) out += " AUTO_INCREMENT";
    if (!c.default_value.empty() && !generated) out += " DEFAULT " + c.default_value;
    if (!c.comment.empty()) out += " COMMENT " + Literal(c.comment);
    return out;
  }
  std::string DropIndexSQL(const std::string& prefix, const TableName&,
                           const std::string& index) const override {
    return prefix + " DROP INDEX " + QuoteIdent(index) + ";";
  }
  std::string CreateIndexSQL(const std::string& prefix, const TableName&,
                             const Index& index) const override {
    static const std::vector<std::string> none;
    return prefix + (index.unique ? " ADD UNIQUE INDEX " : " ADD INDEX ") + QuoteIdent(index.name) +
           " (" + JoinNames(*this, index.columns ? *index.columns : none) + ");";
  }
  std::string DropForeignKeySQL(const std::string& prefix, const std::string& name) const override {
    return prefix + " DROP FOREIGN KEY " + QuoteIdent(name) + ";";
  }
};

class PostgresDialect final : public Dialect {
 public:
  const Rules& LexRules() const override { return kPostgresRules; }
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
    if (desired.type != current.type) out.push_back(col + " TYPE " + desired.type + ";");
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
  bool IsPrimaryKeyIndex(const std::string& index, const TableName& table) const override {
    return Dialect::IsPrimaryKeyIndex(index, table) || index == table.name + "_pkey";
  }
  std::string DropPrimaryKeyClause(const TableName& table) const override {
    return "DROP CONSTRAINT IF EXISTS " + QuoteIdent(table.name + "_pkey");
  }

 protected:
  bool HasSchemas() const override { return true; }
};

class SQLiteDialect final : public Dialect {
 public:
  const Rules& LexRules() const override { return kSQLiteRules; }
  std::string Literal(std::string_view text) const override {
    static const PlainLiterals kForm{"'", "||", "char(", true};
    return kForm.Of(text);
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
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type;
    if (c.primary_key) out += c.auto_increment ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    if (!c.nullable) out += " NOT NULL";
    if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
    return out;
  }
};

// The dialects whose queries limit their rows with TOP or OFFSET … FETCH,
// which needs the query's shape: the driver stops reading instead. Both
// address tables in schemas.
class LimitInTheCallDialect : public Dialect {
 protected:
  LimitedStatement LimitRows(const std::string& text, const std::string&,
                             int64_t limit) const override {
    return {text, limit};
  }
  bool HasSchemas() const override { return true; }
};

class MSSQLDialect final : public LimitInTheCallDialect {
 public:
  const Rules& LexRules() const override { return kMSSQLRules; }
  std::string QuoteIdent(std::string_view name) const override { return Enclosed(name, '[', ']'); }
  std::string AlterTableName(const std::string& database, const std::string& table) const override {
    TableName t = SplitTable(database, table);
    if (database.empty()) return Qualify(t);
    return QuoteIdent(database) + "." + Qualify(t);
  }
  // ---- ALTER forms: SQL Server writes ADD and ALTER COLUMN without COLUMN
  // after them, reaches defaults and the key through their constraints'
  // names (looked up in the same batch), and indexes with DROP INDEX … ON.
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type;
    if (c.auto_increment) out += " IDENTITY(1,1)";
    out += c.nullable ? " NULL" : " NOT NULL";
    if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
    return out;
  }
  std::string AddColumnSQL(const std::string& prefix, const TableColumn& column,
                           const std::string&) const override {
    return prefix + " ADD " + ColumnDefinition(column) + ";";
  }
  std::vector<std::string> ChangeColumnSQL(const std::string& prefix, const TableColumn& current,
                                           const TableColumn& desired,
                                           const std::string&) const override {
    std::vector<std::string> out;
    bool new_default = current.default_value != desired.default_value;
    if (new_default) out.push_back(DropDefault(prefix, current.name));
    if (current.type != desired.type || current.nullable != desired.nullable) {
      out.push_back(prefix + " ALTER COLUMN " + QuoteIdent(desired.name) + " " + desired.type +
                    (desired.nullable ? " NULL" : " NOT NULL") + ";");
    }
    if (new_default && !desired.default_value.empty()) {
      out.push_back(prefix + " ADD DEFAULT " + desired.default_value + " FOR " +
                    QuoteIdent(desired.name) + ";");
    }
    return out;
  }
  std::string DropColumnSQL(const std::string& prefix, const TableName&,
                            const std::string& column) const override {
    return DropDefault(prefix, column) + "\n" + prefix + " DROP COLUMN " + QuoteIdent(column) + ";";
  }
  // The key's index carries the key constraint's name, which SQL Server
  // makes "PK_" or "PK__" and a suffix unless the table's maker named it.
  bool IsPrimaryKeyIndex(const std::string& index, const TableName&) const override {
    return index.rfind("PK_", 0) == 0;
  }
  std::string DropPrimaryKeySQL(const std::string& prefix, const TableName&) const override {
    return "DECLARE @ostrel_key nvarchar(300) = (SELECT QUOTENAME(name) FROM sys.key_constraints "
           "WHERE type = 'PK' AND parent_object_id = OBJECT_ID(" +
           ObjectName(prefix) + "));\nIF @ostrel_key IS NOT NULL EXEC(N'" + Doubled(prefix) +
           " DROP CONSTRAINT ' + @ostrel_key);";
  }
  std::string DropIndexSQL(const std::string& prefix, const TableName&,
                           const std::string& index) const override {
    return "DROP INDEX IF EXISTS " + QuoteIdent(index) + " ON " + Target(prefix) + ";";
  }
  std::string CreateIndexSQL(const std::string& prefix, const TableName&,
                             const Index& index) const override {
    std::string out = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      QuoteIdent(index.name) + " ON " + Target(prefix) + " (";
    if (index.columns) {
      for (size_t i = 0; i < index.columns->size(); ++i) {
        out += (i ? ", " : "") + QuoteIdent((*index.columns)[i]);
      }
    }
    return out + ");";
  }
  std::string ReferentialAction(const std::string& action) const override {
    std::string out = action;
    for (char& c : out) {
      if (c == '_') c = ' ';
    }
    return out;
  }

  // Pieces joined by + make an nvarchar(4000) at most unless the first is
  // nvarchar(max), so a text with line breaks casts its first piece.
  std::string Literal(std::string_view text) const override {
    static const PlainLiterals kForm{"N'", " + ", "NCHAR(", false};
    std::string out = kForm.Of(text);
    size_t end = 0;
    if (out.rfind("N'", 0) == 0) {
      end = 2;
      while (end < out.size() &&
             !(out[end] == '\'' && (end + 1 == out.size() || out[end + 1] != '\''))) {
        end += out[end] == '\'' ? 2 : 1;
      }
      ++end;
    } else {
      end = out.find(')') + 1;
    }
    if (end >= out.size()) return out;
    return "CAST(" + out.substr(0, end) + " AS nvarchar(max))" + out.substr(end);
  }

 protected:
  // A bare name is a table of dbo, the schema the driver addresses it in,
  // whatever the login's default schema is.
  std::string DefaultSchema(const std::string&) const override { return "dbo"; }

 private:
  // The table of an ALTER TABLE prefix, as the prefix names it.
  static std::string Target(const std::string& prefix) {
    return prefix.substr(std::string_view("ALTER TABLE ").size());
  }
  static std::string Doubled(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    return out;
  }
  // The table of prefix as an N'…' literal for OBJECT_ID.
  static std::string ObjectName(const std::string& prefix) {
    return "N'" + Doubled(Target(prefix)) + "'";
  }
  // Drops the column's default constraint, whatever its name, when it has one.
  static std::string DropDefault(const std::string& prefix, const std::string& column) {
    std::string quoted = "[";
    for (char c : column) {
      quoted.push_back(c);
      if (c == ']') quoted.push_back(']');
    }
    quoted.push_back(']');
    // One variable per column, as a script is one batch and declares once.
    uint64_t h = 14695981039346656037ull;
    for (char c : column) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char var[40];
    std::snprintf(var, sizeof var, "@ostrel_default_%016llx", static_cast<unsigned long long>(h));
    return "DECLARE " + std::string(var) +
           " nvarchar(300) = (SELECT QUOTENAME(d.name) FROM "
           "sys.default_constraints d INNER JOIN sys.columns c ON c.object_id = "
           "d.parent_object_id AND c.column_id = d.parent_column_id WHERE d.parent_object_id = "
           "OBJECT_ID(" +
           ObjectName(prefix) + ") AND c.name = N'" + Doubled(column) + "');\nIF " + var +
           " IS NOT NULL EXEC(N'" + Doubled(prefix) + " DROP CONSTRAINT ' + " + var + ");";
  }
};

// Whether type reads as an Oracle column type: words and numbers, blanks,
// parentheses, commas, dots and quoted names ("HR"."POINT"); nothing that
// could end the statement or start a comment.
bool IsOracleColumnType(std::string_view type) {
  using sqlscript::Kind;
  sqlscript::Lexer lexer(type, kOracleRules);
  sqlscript::Token t;
  while (lexer.Next(t)) {
    bool fits = false;
    switch (t.kind) {
      case Kind::kWord:
      case Kind::kNumber:
      case Kind::kName:
        fits = true;
        break;
      case Kind::kSpace:
        fits = t.text.find_first_not_of(" \t") == std::string_view::npos;
        break;
      case Kind::kPunct:
        fits = t.text == "(" || t.text == ")" || t.text == "," || t.text == ".";
        break;
      default:
        break;
    }
    if (!fits) return false;
  }
  return true;
}

// Whether an Oracle default expression could end its statement or reach
// past it under the terminator rule: a ";" or a line break outside quotes,
// a comment, or a quote it never closes.
bool SpillsOver(std::string_view text) {
  using sqlscript::Kind;
  sqlscript::Lexer lexer(text, kOracleRules);
  sqlscript::Token t;
  while (lexer.Next(t)) {
    if (sqlscript::IsUnterminated(t.kind) || t.kind == Kind::kComment) return true;
    if (sqlscript::IsPunct(t, ';')) return true;
    if (t.kind == Kind::kSpace && t.text.find_first_of("\n\r") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Whether the column is virtual: its clause ("GENERATED ALWAYS AS (…)
// VIRTUAL") in extra, where the Oracle catalogue reports it.
bool IsVirtual(const TableColumn& c) {
  return c.extra.size() > 20 && strncasecmp(c.extra.c_str(), "GENERATED ALWAYS AS ", 20) == 0;
}

class OracleDialect final : public LimitInTheCallDialect {
 public:
  const Rules& LexRules() const override { return kOracleRules; }
  // Oracle's quoted identifiers have no escape for a double quote: a name
  // holding one is refused rather than turned into two names.
  std::string QuoteIdent(std::string_view name) const override {
    if (name.find('"') != std::string_view::npos) throw Error(kOracleQuoteInName);
    return Enclosed(name, '"', '"');
  }

  // ---- ALTER forms: Oracle adds and modifies columns in parentheses, a
  // MODIFY carrying only what changed (it refuses NOT NULL on a column that
  // already has it); DEFAULT goes before NOT NULL; an identity is GENERATED
  // BY DEFAULT, so that rows may still bring their own keys; indexes and
  // constraints are dropped without IF EXISTS, which Oracle lacks.
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type;
    if (IsVirtual(c)) {
      out += " " + c.extra;
    } else if (c.auto_increment) {
      out += " GENERATED BY DEFAULT AS IDENTITY";
    } else if (!c.default_value.empty()) {
      out += " DEFAULT " + c.default_value;
    }
    if (!c.nullable) out += " NOT NULL";
    return out;
  }
  std::string AddColumnSQL(const std::string& prefix, const TableColumn& column,
                           const std::string&) const override {
    return prefix + " ADD (" + ColumnDefinition(column) + ");";
  }
  std::vector<std::string> ChangeColumnSQL(const std::string& prefix, const TableColumn& current,
                                           const TableColumn& desired,
                                           const std::string&) const override {
    std::vector<std::string> out;
    const std::string name = QuoteIdent(desired.name);
    if (current.auto_increment && !desired.auto_increment) {
      out.push_back(prefix + " MODIFY (" + name + " DROP IDENTITY);");
    }
    std::string change;
    if (desired.type != current.type) change += " " + desired.type;
    if (desired.auto_increment && !current.auto_increment) {
      change += " GENERATED BY DEFAULT AS IDENTITY";
    } else if (desired.default_value != current.default_value && !desired.auto_increment) {
      change += " DEFAULT " + (desired.default_value.empty() ? "NULL" : desired.default_value);
    }
    if (desired.nullable != current.nullable) change += desired.nullable ? " NULL" : " NOT NULL";
    if (!change.empty()) out.push_back(prefix + " MODIFY (" + name + change + ");");
    return out;
  }
  std::string DropIndexSQL(const std::string&, const TableName& table,
                           const std::string& index) const override {
    return "DROP INDEX " + Qualify({table.schema, index}) + ";";
  }
  // The index goes into the table's schema, not the session's.
  std::string CreateIndexSQL(const std::string&, const TableName& table,
                             const Index& index) const override {
    std::string out = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      Qualify({table.schema, index.name}) + " ON " + Qualify(table) + " (";
    if (index.columns) {
      for (size_t i = 0; i < index.columns->size(); ++i) {
        out += (i ? ", " : "") + QuoteIdent((*index.columns)[i]);
      }
    }
    return out + ");";
  }
  std::string DropForeignKeySQL(const std::string& prefix, const std::string& name) const override {
    return prefix + " DROP CONSTRAINT " + QuoteIdent(name) + ";";
  }
  bool DropsDependentsFirst() const override { return true; }
  // Oracle has no ON UPDATE, and of the delete rules only CASCADE and SET
  // NULL are written: NO ACTION is its default and RESTRICT means the same.
  // Any other word is written as it is, for the server to refuse.
  std::string ForeignKeyActions(const std::string&, const std::string& on_delete) const override {
    std::string rule;
    for (char c : on_delete) {
      rule.push_back(c == '_' ? ' '
                              : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (rule.empty() || rule == "NO ACTION" || rule == "RESTRICT") return "";
    if (rule == "CASCADE" || rule == "SET NULL") return " ON DELETE " + rule;
    return " ON DELETE " + on_delete;
  }
  // Oracle commits each DDL statement, so a script that stops half-way
  // keeps its first statements: what could split a statement is refused
  // before any runs.
  void CheckDesignedColumn(const TableColumn& c) const override {
    if (!IsOracleColumnType(c.type)) {
      throw Error("column " + c.name + ": not a column type: " + c.type);
    }
    if (SpillsOver(c.default_value)) {
      throw Error("column " + c.name + ": not a default value: " + c.default_value);
    }
  }
  std::string Literal(std::string_view text) const override {
    static const PlainLiterals kForm{"'", " || ", "CHR(", false};
    return kForm.Of(text);
  }
  std::string Placeholder(int n) const override { return ":" + std::to_string(n); }
  std::string TableExistsSQL(const TableName& table) const override {
    return "SELECT 1 FROM all_objects WHERE owner = " + Literal(table.schema) +
           " AND object_name = " + Literal(table.name) + " AND object_type IN ('TABLE', 'VIEW')";
  }

 protected:
  // A user's schema is the database the page browses.
  std::string DefaultSchema(const std::string& database) const override { return database; }
  // Users, and so schemas, are stored in upper case.
  std::string StoredSchema(std::string schema) const override {
    for (char& c : schema) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return schema;
  }
};

}  // namespace

// ---- names

std::string Dialect::QuoteIdent(std::string_view name) const { return Enclosed(name, '"', '"'); }

TableName Dialect::SplitTable(const std::string& database, const std::string& table) const {
  if (!HasSchemas()) return {"", table};
  size_t dot = table.find('.');
  if (dot == std::string::npos) return {StoredSchema(DefaultSchema(database)), table};
  return {StoredSchema(table.substr(0, dot)), table.substr(dot + 1)};
}

std::vector<TableName> Dialect::TableSplits(const std::string& database,
                                            const std::string& table) const {
  if (!HasSchemas() || table.find('.') == std::string::npos) {
    return {SplitTable(database, table)};
  }
  std::vector<TableName> out;
  for (size_t dot = table.find('.'); dot != std::string::npos; dot = table.find('.', dot + 1)) {
    out.push_back({StoredSchema(table.substr(0, dot)), table.substr(dot + 1)});
  }
  return out;
}

std::string Dialect::TableExistsSQL(const TableName& table) const {
  return "SELECT 1 FROM information_schema.tables WHERE table_schema = " + Literal(table.schema) +
         " AND table_name = " + Literal(table.name);
}

std::string Dialect::Qualify(const TableName& name) const {
  if (name.schema.empty()) return QuoteIdent(name.name);
  return QuoteIdent(name.schema) + "." + QuoteIdent(name.name);
}

std::string Dialect::QualifiedTable(const std::string&, const TableName& table) const {
  return Qualify(table);
}

std::string Dialect::QualifiedTable(const std::string& database, const std::string& table) const {
  return QualifiedTable(database, SplitTable(database, table));
}

std::string Dialect::AlterTableName(const std::string& database, const std::string& table) const {
  return QualifiedTable(database, table);
}

std::string Dialect::Placeholder(int) const { return "?"; }

bool Dialect::HasSchemas() const { return false; }

std::string Dialect::DefaultSchema(const std::string&) const { return ""; }

// ---- statements

const Rules& Dialect::LexRules() const { return kStandardRules; }

LimitedStatement Dialect::ApplyRowLimit(const std::string& text, int64_t limit) const {
  if (limit <= 0) return {text, 0};
  sqlscript::RowStatement query = sqlscript::ReadRowStatement(text, LexRules());
  if (!query.plain_query || query.limits_rows) return {text, 0};
  std::string trimmed = text;
  while (!trimmed.empty() &&
         (trimmed.back() == ';' || trimmed.back() == ' ' || trimmed.back() == '\t' ||
          trimmed.back() == '\r' || trimmed.back() == '\n')) {
    trimmed.pop_back();
  }
  return LimitRows(text, trimmed, limit);
}

LimitedStatement Dialect::LimitRows(const std::string&, const std::string& trimmed,
                                    int64_t limit) const {
  return {trimmed + " LIMIT " + std::to_string(limit), 0};
}

std::string Dialect::UseDatabaseSQL(const std::string&) const { return ""; }

std::string Dialect::TriggersSQL(const std::string&) const { return ""; }

std::string Dialect::ForeignKeyChecksSQL(bool) const { return ""; }

std::string Dialect::DeleteAllRowsSQL(const std::string& database, const TableName& table) const {
  return "DELETE FROM " + QualifiedTable(database, table);
}

std::string Dialect::DeleteAllRowsSQL(const std::string& database, const std::string& table) const {
  return DeleteAllRowsSQL(database, SplitTable(database, table));
}

std::string Dialect::DropTableSQL(const std::string& database, const TableName& table) const {
  return "DROP TABLE " + QualifiedTable(database, table) + ";";
}

std::string Dialect::DropTableSQL(const std::string& database, const std::string& table) const {
  return DropTableSQL(database, SplitTable(database, table));
}

std::string Dialect::DropTableCascadeSQL(const std::string&, const TableName&) const { return ""; }

std::string Dialect::DropTableCascadeSQL(const std::string& database,
                                         const std::string& table) const {
  return DropTableCascadeSQL(database, SplitTable(database, table));
}

// ---- resolving names

void CheckName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) throw Error(kNulInName);
}

TableName ResolveTable(const Dialect& d, const std::string& database, const std::string& table,
                       const std::function<bool(const TableName&)>& exists) {
  CheckName(table);
  std::vector<TableName> splits = d.TableSplits(database, table);
  if (splits.size() == 1) return splits.front();
  const TableName* found = nullptr;
  for (const TableName& t : splits) {
    if (!exists(t)) continue;
    if (found) throw Error("ambiguous table name: " + table);
    found = &t;
  }
  return found ? *found : splits.front();
}

// ---- row edits

BoundStatement Dialect::InsertRowSQL(const std::string& database, const TableName& table,
                                     const ValueMap& values) const {
  BoundStatement out;
  std::string names, marks;
  for (const auto& [name, value] : values) {
    if (!out.args.empty()) {
      names += ", ";
      marks += ", ";
    }
    out.args.push_back(value);
    names += QuoteIdent(name);
    marks += Placeholder(static_cast<int>(out.args.size()));
  }
  out.sql =
      "INSERT INTO " + QualifiedTable(database, table) + " (" + names + ") VALUES (" + marks + ")";
  return out;
}

BoundStatement Dialect::UpdateRowSQL(const std::string& database, const TableName& table,
                                     const ValueMap& key, const ValueMap& values,
                                     const KeyMatch& match) const {
  BoundStatement out;
  std::string set = Assignments(*this, values, ", ", out.args);
  std::string where = Assignments(*this, key, " AND ", out.args, match);
  out.sql = "UPDATE " + QualifiedTable(database, table) + " SET " + set + " WHERE " + where;
  return out;
}

BoundStatement Dialect::DeleteRowSQL(const std::string& database, const TableName& table,
                                     const ValueMap& key, const KeyMatch& match) const {
  BoundStatement out;
  std::string where = Assignments(*this, key, " AND ", out.args, match);
  out.sql = "DELETE FROM " + QualifiedTable(database, table) + " WHERE " + where;
  return out;
}

// ---- the forms of an ALTER script

bool Dialect::ColumnPositions() const { return false; }

std::string Dialect::ColumnDefinition(const TableColumn& c) const {
  std::string out = QuoteIdent(c.name) + " " + c.type;
  if (!c.nullable) out += " NOT NULL";
  if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
  return out;
}

std::vector<std::string> Dialect::ChangeColumnSQL(const std::string& prefix, const TableColumn&,
                                                  const TableColumn& desired,
                                                  const std::string& position) const {
  return {prefix + " MODIFY COLUMN " + ColumnDefinition(desired) + position + ";"};
}

void Dialect::CheckDesignedColumn(const TableColumn&) const {}

bool Dialect::IsPrimaryKeyIndex(const std::string& index, const TableName&) const {
  return index == "PRIMARY";
}

bool Dialect::ForeignKeysOwnAnIndex() const { return false; }

std::string Dialect::DropPrimaryKeyClause(const TableName&) const { return "DROP PRIMARY KEY"; }

std::string Dialect::DropIndexSQL(const std::string&, const TableName& table,
                                  const std::string& index) const {
  return "DROP INDEX IF EXISTS " + Qualify({table.schema, index}) + ";";
}

std::string Dialect::CreateIndexSQL(const std::string&, const TableName& table,
                                    const Index& index) const {
  static const std::vector<std::string> none;
  return std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
         QuoteIdent(index.name) + " ON " + Qualify(table) + " (" +
         JoinNames(*this, index.columns ? *index.columns : none) + ");";
}

std::string Dialect::DropForeignKeySQL(const std::string& prefix, const std::string& name) const {
  return prefix + " DROP CONSTRAINT IF EXISTS " + QuoteIdent(name) + ";";
}

std::string Dialect::AddColumnSQL(const std::string& prefix, const TableColumn& column,
                                  const std::string& position) const {
  return prefix + " ADD COLUMN " + ColumnDefinition(column) + position + ";";
}

std::string Dialect::DropColumnSQL(const std::string& prefix, const TableName&,
                                   const std::string& column) const {
  return prefix + " DROP COLUMN " + QuoteIdent(column) + ";";
}

std::string Dialect::DropPrimaryKeySQL(const std::string& prefix, const TableName& table) const {
  return prefix + " " + DropPrimaryKeyClause(table) + ";";
}

std::string Dialect::ReferentialAction(const std::string& action) const { return action; }

std::string Dialect::ForeignKeyActions(const std::string& on_update,
                                       const std::string& on_delete) const {
  std::string out;
  if (!on_update.empty()) out += " ON UPDATE " + ReferentialAction(on_update);
  if (!on_delete.empty()) out += " ON DELETE " + ReferentialAction(on_delete);
  return out;
}

const Dialect* DialectFor(const DriverType& type) {
  static const MySQLDialect mysql;
  static const PostgresDialect postgres;
  static const SQLiteDialect sqlite;
  static const MSSQLDialect mssql;
  static const OracleDialect oracle;
  if (type == kMySQL || type == kMariaDB) return &mysql;
  if (type == kPostgreSQL) return &postgres;
  if (type == kSQLite) return &sqlite;
  if (type == kMSSQL) return &mssql;
  if (type == kOracle) return &oracle;
  return nullptr;
}

}  // namespace ostrel::driver
