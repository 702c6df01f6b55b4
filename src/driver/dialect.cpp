#include "driver/dialect.h"

#include <cctype>
#include <string_view>

#include "base/error.h"

namespace ostrel::driver {
namespace {

// ---- reading a query's text, for the row limit

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every run of white space as one blank.
std::string CollapseSpace(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (char c : s) {
    if (IsSpace(c)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

// A small scanner over SQL text that knows quotes and comments, enough to
// find the statement that follows a WITH list.
class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}

  char Peek() { return Skip(), i_ < s_.size() ? s_[i_] : '\0'; }
  void Advance() { ++i_; }

  // The next bare word (letters, digits, "_", "$"), consumed; "" when none.
  std::string Word() {
    Skip();
    size_t start = i_;
    while (i_ < s_.size() && IsWordChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  size_t Position() const { return i_; }
  void Rewind(size_t pos) { i_ = pos; }

  // A quoted name ("…", `…`, […]) consumed; false when none is next.
  bool QuotedName() {
    Skip();
    if (i_ >= s_.size()) return false;
    char open = s_[i_];
    if (open != '"' && open != '`' && open != '[') return false;
    return SkipQuoted();
  }

  // A balanced "( … )" consumed; false when none is next or it never closes.
  bool Parens() {
    Skip();
    if (i_ >= s_.size() || s_[i_] != '(') return false;
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        if (!SkipQuoted()) return false;
        continue;
      }
      if (SkipComment()) continue;
      ++i_;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
    }
    return false;
  }

 private:
  // Skips white space and comments.
  void Skip() {
    while (i_ < s_.size()) {
      if (IsSpace(s_[i_])) {
        ++i_;
      } else if (!SkipComment()) {
        break;
      }
    }
  }

  bool SkipComment() {
    if (s_.compare(i_, 2, "--") == 0) {
      size_t end = s_.find('\n', i_);
      i_ = end == std::string::npos ? s_.size() : end + 1;
      return true;
    }
    if (s_.compare(i_, 2, "/*") == 0) {
      size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string::npos ? s_.size() : end + 2;
      return true;
    }
    return false;
  }

  // Skips a quoted text starting at i_; a doubled closing quote stays inside,
  // and so does a backslash-escaped character in a literal.
  bool SkipQuoted() {
    char open = s_[i_];
    char close = open == '[' ? ']' : open;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\\' && open == '\'' && i_ < s_.size()) {
        ++i_;
      } else if (c == close) {
        if (i_ < s_.size() && s_[i_] == close) {
          ++i_;
        } else {
          return true;
        }
      }
    }
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Whether the statement after the WITH list of upper (which begins with
// "WITH") is a SELECT. A text that cannot be followed counts as not.
bool WithLeadsToSelect(const std::string& upper) {
  if (upper.size() > 4 && IsWordChar(upper[4])) return false;
  Scanner sc(upper);
  sc.Word();  // WITH
  size_t pos = sc.Position();
  if (sc.Word() != "RECURSIVE") sc.Rewind(pos);
  while (true) {
    if (!sc.QuotedName() && sc.Word().empty()) return false;
    if (sc.Peek() == '(' && !sc.Parens()) return false;  // column list
    if (sc.Word() != "AS") return false;
    pos = sc.Position();
    std::string word = sc.Word();
    if (word == "NOT") word = sc.Word();
    if (word != "MATERIALIZED") sc.Rewind(pos);
    if (!sc.Parens()) return false;
    if (sc.Peek() != ',') break;
    sc.Advance();
  }
  while (sc.Peek() == '(') sc.Advance();
  return sc.Word() == "SELECT";
}

bool IsPlainQuery(const std::string& upper) {
  if (upper.rfind("SELECT", 0) == 0) return true;
  return upper.rfind("WITH", 0) == 0 && WithLeadsToSelect(upper);
}

bool LimitsRows(const std::string& upper) {
  std::string collapsed = CollapseSpace(upper);
  return collapsed.find(" LIMIT ") != std::string::npos ||
         upper.find("\nLIMIT") != std::string::npos ||
         collapsed.find("SELECT TOP ") != std::string::npos ||
         collapsed.find(" FETCH ") != std::string::npos;
}

// ---- spelling

// name between open and close, every close character inside doubled, NUL
// bytes left out.
std::string Enclosed(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    if (c == '\0') continue;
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

// "name = placeholder" for each entry joined by sep, the values appended to args.
std::string Assignments(const Dialect& d, const ValueMap& map, const char* sep,
                        std::vector<Json>& args) {
  std::string out;
  for (const auto& [name, value] : map) {
    if (!out.empty()) out += sep;
    args.push_back(value);
    out += d.QuoteIdent(name) + " = " + d.Placeholder(static_cast<int>(args.size()));
  }
  return out;
}

// ---- the dialects

// Whether type reads as a MySQL column type: words of letters, digits and
// "_", blanks, parentheses, commas and single-quoted values ('' inside one
// stands for a quote). A backslash inside a value is refused: whether it
// escapes the next quote depends on the server's sql_mode.
bool IsMySQLColumnType(std::string_view type) {
  for (size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c == '\'') {
      for (++i;; ++i) {
        if (i >= type.size() || type[i] == '\\') return false;
        if (type[i] == '\'') {
          if (i + 1 < type.size() && type[i + 1] == '\'') {
            ++i;
            continue;
          }
          break;
        }
      }
      continue;
    }
    bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && c != ' ' && c != '\t' && c != '(' && c != ')' && c != ',') {
      return false;
    }
  }
  return true;
}

// Whether text holds a ";" outside quoted strings ('…', "…", `…`, a doubled
// quote staying inside) as MySQL reads it, with backslash escapes when
// backslashes is set.
bool HasSeparator(std::string_view text, bool backslashes) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '\\' && backslashes && quote != '`') {
        ++i;
      } else if (c == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          ++i;
        } else {
          quote = 0;
        }
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == ';') {
      return true;
    }
  }
  return false;
}

class MySQLDialect final : public Dialect {
 public:
  std::string QuoteIdent(std::string_view name) const override { return Enclosed(name, '`', '`'); }
  std::string QualifiedTable(const std::string& database, const std::string& table) const override {
    if (database.empty()) return QuoteIdent(table);
    return QuoteIdent(database) + "." + QuoteIdent(table);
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
    return "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, EVENT_MANIPULATION, ACTION_TIMING, "
           "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
           Literal(database) + " ORDER BY TRIGGER_NAME";
  }
  std::string ForeignKeyChecksSQL(bool on) const override {
    return on ? "SET FOREIGN_KEY_CHECKS=1" : "SET FOREIGN_KEY_CHECKS=0";
  }
  std::string DropTableCascadeSQL(const std::string& database,
                                  const std::string& table) const override {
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
    if (HasSeparator(c.default_value, true) || HasSeparator(c.default_value, false)) {
      throw Error("column " + c.name + ": not a default value: " + c.default_value);
    }
  }
  std::string ColumnDefinition(const TableColumn& c) const override {
    std::string out = QuoteIdent(c.name) + " " + c.type;
    if (!c.nullable) out += " NOT NULL";
    if (c.auto_increment) out += " AUTO_INCREMENT";
    if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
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
                                  const std::string& table) const override {
    return "DROP TABLE IF EXISTS " + QualifiedTable(database, table) + " CASCADE";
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
  std::string QuoteIdent(std::string_view name) const override { return Enclosed(name, '[', ']'); }
  std::string AlterTableName(const std::string& database, const std::string& table) const override {
    TableName t = SplitTable(database, table);
    return QuoteIdent(database) + "." + (t.schema.empty() ? "dbo" : QuoteIdent(t.schema)) + "." +
           QuoteIdent(t.name);
  }
  std::string Literal(std::string_view text) const override {
    static const PlainLiterals kForm{"N'", " + ", "NCHAR(", false};
    return kForm.Of(text);
  }
};

class OracleDialect final : public LimitInTheCallDialect {
 public:
  std::string Literal(std::string_view text) const override {
    static const PlainLiterals kForm{"'", " || ", "CHR(", false};
    return kForm.Of(text);
  }
  std::string Placeholder(int n) const override { return ":" + std::to_string(n); }

 protected:
  // A user's schema is the database the page browses.
  std::string DefaultSchema(const std::string& database) const override { return database; }
};

}  // namespace

// ---- names

std::string Dialect::QuoteIdent(std::string_view name) const { return Enclosed(name, '"', '"'); }

TableName Dialect::SplitTable(const std::string& database, const std::string& table) const {
  if (!HasSchemas()) return {"", table};
  size_t dot = table.find('.');
  if (dot == std::string::npos) return {DefaultSchema(database), table};
  return {table.substr(0, dot), table.substr(dot + 1)};
}

std::string Dialect::Qualify(const TableName& name) const {
  if (name.schema.empty()) return QuoteIdent(name.name);
  return QuoteIdent(name.schema) + "." + QuoteIdent(name.name);
}

std::string Dialect::QualifiedTable(const std::string& database, const std::string& table) const {
  return Qualify(SplitTable(database, table));
}

std::string Dialect::AlterTableName(const std::string& database, const std::string& table) const {
  return QualifiedTable(database, table);
}

std::string Dialect::Placeholder(int) const { return "?"; }

bool Dialect::HasSchemas() const { return false; }

std::string Dialect::DefaultSchema(const std::string&) const { return ""; }

// ---- statements

LimitedStatement Dialect::ApplyRowLimit(const std::string& text, int64_t limit) const {
  if (limit <= 0) return {text, 0};
  std::string upper = Upper(Trim(text));
  if (!IsPlainQuery(upper) || LimitsRows(upper)) return {text, 0};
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

std::string Dialect::DeleteAllRowsSQL(const std::string& database, const std::string& table) const {
  return "DELETE FROM " + QualifiedTable(database, table);
}

std::string Dialect::DropTableSQL(const std::string& database, const std::string& table) const {
  return "DROP TABLE " + QualifiedTable(database, table) + ";";
}

std::string Dialect::DropTableCascadeSQL(const std::string&, const std::string&) const {
  return "";
}

// ---- row edits

BoundStatement Dialect::InsertRowSQL(const std::string& database, const std::string& table,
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

BoundStatement Dialect::UpdateRowSQL(const std::string& database, const std::string& table,
                                     const ValueMap& key, const ValueMap& values) const {
  BoundStatement out;
  std::string set = Assignments(*this, values, ", ", out.args);
  std::string where = Assignments(*this, key, " AND ", out.args);
  out.sql = "UPDATE " + QualifiedTable(database, table) + " SET " + set + " WHERE " + where;
  return out;
}

BoundStatement Dialect::DeleteRowSQL(const std::string& database, const std::string& table,
                                     const ValueMap& key) const {
  BoundStatement out;
  std::string where = Assignments(*this, key, " AND ", out.args);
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
