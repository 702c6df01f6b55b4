/*
 * Default SQL spellings for a Dialect: quoting of names and literals, splitting and qualifying
 * table names, row-limit rewrites, row edits with numbered placeholders, reading a column default
 * back into a DefaultMeaning, and the statements of an ALTER script. The composite builders go
 * through QuoteIdent, Placeholder, QualifiedTable, SplitTable and LexRules instead of spelling
 * names or marks themselves, so those members decide the form of every statement built here. Free
 * helpers for quoting, name checks, table resolution and number reading sit beside the members.
 */
#include "driver/dialect.h"

#include <cstring>
#include <string_view>

#include "base/error.h"
#include "base/number.h"
#include "base/text.h"
#include "sqlscript/rows.h"

namespace ostrel::driver {
namespace {

// ---- reading SQL text

using sqlscript::Rules;

// The statement words kStandardRules counts as row queries.
constexpr std::string_view kQueryWords[] = {"SELECT", "WITH"};

// The standard's forms: '…' strings, "…" names, -- and /* */ comments.
constexpr Rules kStandardRules{.row_words = kQueryWords};

// ---- spelling

// "name = placeholder" for each entry joined by sep (or what match writes of
// it), the values appended to args.
std::string Assignments(const Dialect& d, const ValueMap& map, const char* sep,
                        std::vector<Json>& args, const KeyMatch& match = {}) {
  std::string out;
  for (const auto& [name, value] : map) {
    // The separator goes only between entries, so an empty map gives an empty text.
    if (!out.empty()) out += sep;
    args.push_back(value);
    std::string quoted = d.QuoteIdent(name);
    // Marks are numbered by args.size() after each push, so the numbering carries on across calls
    // that share args: two SET values followed by one key column give that key Placeholder(3).
    std::string mark = d.Placeholder(static_cast<int>(args.size()));
    // When match is given, it writes the comparison itself from the bare name, its quoted form and
    // the mark; otherwise the comparison is "quoted = mark".
    out += match ? match(name, quoted, mark) : quoted + " = " + mark;
  }
  return out;
}

}  // namespace

// ---- pieces of the dialects

std::string EnclosedName(std::string_view name, char open, char close) {
  CheckName(name);
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    out.push_back(c);
    // The close character is doubled inside the name, so with '"' a name a"b becomes "a""b".
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

// Splits text into runs of ordinary characters, each quoted after form.open with single quotes
// doubled, and runs of newline, carriage return and NUL, each written as decimal character codes
// through form.char_fn, the pieces joined by form.concat.
std::string PlainLiteral(std::string_view text, const PlainLiteralForm& form) {
  // Empty text still yields a literal: form.open followed by the closing quote.
  if (text.empty()) return std::string(form.open) + "'";
  auto special = [](char c) { return c == '\n' || c == '\r' || c == '\0'; };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // concat goes between pieces, never before the first.
    if (!out.empty()) out += form.concat;
    if (special(text[i])) {
      bool first = true;
      // With several_codes one char_fn call takes all the codes of a run, so "\r\n" gives char_fn
      // then "13,10)"; otherwise each code gets its own call and closing parenthesis, joined by
      // concat.
      if (form.several_codes) out += form.char_fn;
      while (i < text.size() && special(text[i])) {
        std::string code = std::to_string(int(static_cast<unsigned char>(text[i])));
        if (form.several_codes) {
          out += (first ? "" : ",") + code;
        } else {
          out += (first ? "" : form.concat) + std::string(form.char_fn) + code + ")";
        }
        first = false;
        ++i;
      }
      if (form.several_codes) out += ')';
    } else {
      out += form.open;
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

// ---- names

std::string Dialect::QuoteIdent(std::string_view name) const {
  return EnclosedName(name, '"', '"');
}

std::string Dialect::QuoteNames(const std::vector<std::string>& names) const {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += QuoteIdent(names[i]);
  }
  return out;
}

// Without schemas the whole text is the table name, dots included. Otherwise the first dot splits
// it, so "a.b.c" gives schema a and table b.c, and a name with no dot takes
// DefaultSchema(database); the schema always passes through StoredSchema.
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
  // Every dot is a possible split, since a name may itself hold dots: "a.b.c" yields (a, b.c) and
  // then (a.b, c), and ResolveTable chooses among them.
  for (size_t dot = table.find('.'); dot != std::string::npos; dot = table.find('.', dot + 1)) {
    out.push_back({StoredSchema(table.substr(0, dot)), table.substr(dot + 1)});
  }
  return out;
}

std::string Dialect::TableExistsSQL(const TableName& table) const {
  // Schema and table go in as literals through Literal, not as placeholders.
  return "SELECT 1 FROM information_schema.tables WHERE table_schema = " + Literal(table.schema) +
         " AND table_name = " + Literal(table.name);
}

std::string Dialect::Qualify(const TableName& name) const {
  // An empty schema gives the bare quoted name.
  if (name.schema.empty()) return QuoteIdent(name.name);
  return QuoteIdent(name.schema) + "." + QuoteIdent(name.name);
}

std::string Dialect::QualifiedTable(const std::string&, const TableName& table) const {
  return Qualify(table);
}

std::string Dialect::QualifiedTable(const std::string& database, const std::string& table) const {
  return QualifiedTable(database, SplitTable(database, table));
}

std::string Dialect::PreparedInsert(const std::string& database, const TableName& table,
                                    const std::vector<std::string>& columns) const {
  std::string sql = "INSERT INTO " + QualifiedTable(database, table) + " (";
  std::string marks;
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + QuoteIdent(columns[i]);
    // Marks are numbered from 1 in column order; no columns give "() VALUES ()".
    marks += (i ? ", " : "") + Placeholder(int(i) + 1);
  }
  return sql + ") VALUES (" + marks + ")";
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
  // A limit of 0 or below, a statement that is not a plain query, or one that already limits its
  // rows comes back unchanged, paired with 0.
  if (limit <= 0) return {text, 0};
  sqlscript::RowStatement query = sqlscript::ReadRowStatement(text, LexRules());
  if (!query.plain_query || query.limits_rows) return {text, 0};
  // Trailing semicolons and whitespace are stripped so the clause lands inside the statement:
  // "SELECT 1;\n" with 5 gives "SELECT 1 LIMIT 5".
  std::string trimmed = text;
  while (!trimmed.empty() &&
         (trimmed.back() == ';' || trimmed.back() == ' ' || trimmed.back() == '\t' ||
          trimmed.back() == '\r' || trimmed.back() == '\n')) {
    trimmed.pop_back();
  }
  // LimitRows receives both the original and the trimmed text.
  return LimitRows(text, trimmed, limit);
}

LimitedStatement Dialect::LimitRows(const std::string&, const std::string& trimmed,
                                    int64_t limit) const {
  return {trimmed + " LIMIT " + std::to_string(limit), 0};
}

std::string Dialect::UseDatabaseSQL(const std::string&) const { return ""; }

bool Dialect::RunsAlone(std::string_view) const { return false; }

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
  // A NUL anywhere in a name throws Error(kNulInName) before the name is used.
  if (name.find('\0') != std::string_view::npos) throw Error(kNulInName);
}

TableName ResolveTable(const Dialect& d, const std::string& database, const std::string& table,
                       const std::function<bool(const TableName&)>& exists) {
  CheckName(table);
  std::vector<TableName> splits = d.TableSplits(database, table);
  // A single split is returned without asking exists.
  if (splits.size() == 1) return splits.front();
  const TableName* found = nullptr;
  for (const TableName& t : splits) {
    if (!exists(t)) continue;
    if (found) throw Error("ambiguous table name: " + table);
    found = &t;
  }
  // Two splits that exist throw; when none exists the first split, with the schema up to the first
  // dot, is used.
  return found ? *found : splits.front();
}

// ---- row edits

BoundStatement Dialect::InsertRowSQL(const std::string& database, const TableName& table,
                                     const ValueMap& values) const {
  BoundStatement out;
  std::vector<std::string> names;
  // Names and values are gathered in the same map order, so the nth placeholder binds the nth
  // argument.
  for (const auto& [name, value] : values) {
    names.push_back(name);
    out.args.push_back(value);
  }
  out.sql = PreparedInsert(database, table, names);
  return out;
}

BoundStatement Dialect::UpdateRowSQL(const std::string& database, const TableName& table,
                                     const ValueMap& key, const ValueMap& values,
                                     const KeyMatch& match) const {
  BoundStatement out;
  // SET is built before WHERE so its values take the first placeholders and the key's values
  // follow; swapping these would misbind the arguments.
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

std::string Dialect::BytesLiteral(std::string_view bytes) const {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "X'";
  out.reserve(bytes.size() * 2 + 3);
  // Two uppercase hex digits per byte, high nibble first: bytes 0x0A and 0xFF give X'0AFF', and
  // empty bytes give X''.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "'";
}

std::string Dialect::TextOfColumn(const std::string& quoted) const {
  return "CAST(" + quoted + " AS TEXT)";
}

std::string Dialect::HexOfColumn(const std::string& quoted) const {
  // NULL is kept as NULL instead of being passed to HEX.
  return "CASE WHEN " + quoted + " IS NULL THEN NULL ELSE HEX(" + quoted + ") END";
}

std::string Dialect::ByteOrder(const std::string& quoted) const {
  return quoted + " COLLATE BINARY";
}

// The value is written as a text literal of its ShortestFloat form.
std::string Dialect::NonFiniteLiteral(double value) const { return Literal(ShortestFloat(value)); }

// Accepts an optional sign, digits with at most one dot, at least one digit in all, then an
// optional exponent that must have a digit, and the whole text must be used: "-1.5e3", ".5" and
// "5." pass; ".", "1e" and "1 " fail.
bool IsNumberLiteral(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  auto run = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  };
  run();
  if (i < text.size() && text[i] == '.') {
    ++i;
    run();
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t before = digits;
    run();
    if (digits == before) return false;
  }
  return i == text.size();
}

namespace {

// Whether text's parentheses pair up, quoted texts aside, none closing
// before its opening.
bool Paired(std::string_view text) {
  int depth = 0;
  bool quoted = false;
  for (char c : text) {
    // Each quote toggles the state, so a doubled quote inside a quoted text toggles twice and
    // leaves it quoted.
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  // An unclosed quote counts as unpaired.
  return depth == 0 && !quoted;
}

}  // namespace

Dialect::DefaultMeaning Dialect::ReadDefault(std::string_view expression) const {
  // Recognises a quoted literal, NULL, a boolean, a number, a nextval call, the current date or
  // the current date-time; any other form returns m as constructed.
  DefaultMeaning m;
  std::string e(Trim(expression));
  // Parentheses around the whole (SQLite's and MySQL's expression defaults).
  while (e.size() >= 2 && e.front() == '(' && e.back() == ')' &&
         Paired(std::string_view(e).substr(1, e.size() - 2))) {
    e = std::string(Trim(std::string_view(e).substr(1, e.size() - 2)));
  }
  const std::string low = Lower(e);
  // A literal, with the cast PostgreSQL's catalogue writes after it.
  const bool escape_string = LexRules().escape_strings && (low.rfind("e'", 0) == 0);
  // E'…' strings are read only when the lexing rules have escape_strings; backslash escapes apply
  // to a plain '…' literal only where BackslashEscapes() holds.
  if (!e.empty() && (e[0] == '\'' || escape_string)) {
    const bool escapes = escape_string || BackslashEscapes();
    size_t i = escape_string ? 2 : 1;
    std::string value;
    bool closed = false;
    for (; i < e.size(); ++i) {
      char c = e[i];
      if (c == '\'') {
        // A doubled quote is one quote of the value: 'it''s' reads as it's.
        if (i + 1 < e.size() && e[i + 1] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      // A backslash that is the last character is kept as itself.
      if (escapes && c == '\\' && i + 1 < e.size()) {
        char n = e[++i];
        switch (n) {
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case '0':
            value += '\0';
            break;
          case 'Z':
            value += '\x1a';
            break;
          case 'b':
            value += '\b';
            break;
          // An unknown escape keeps the character after the backslash, so \' gives a quote.
          default:
            value += n;
        }
        continue;
      }
      value += c;
    }
    // An unclosed literal is not recognised.
    if (!closed) return m;
    std::string rest(Trim(std::string_view(e).substr(i)));
    if (!rest.empty()) {
      // Only a :: cast may follow the literal. A numeric cast of a number value reads as that
      // number, so '5'::integer gives kNumber 5; any other cast leaves text, and one holding
      // quotes, parentheses or semicolons is not recognised.
      if (rest.rfind("::", 0) != 0) return m;
      const std::string cast = Lower(Trim(std::string_view(rest).substr(2)));
      for (const char* number :
           {"integer", "bigint", "smallint", "numeric", "real", "double precision"}) {
        if (cast == number && IsNumberLiteral(value)) {
          m.kind = DefaultMeaning::kNumber;
          m.value = value;
          return m;
        }
      }
      if (cast.find_first_of("'\"();") != std::string::npos) return m;
    }
    m.kind = DefaultMeaning::kText;
    m.value = std::move(value);
    return m;
  }
  // A typed null such as null::text counts as NULL too.
  if (low == "null" || low.rfind("null::", 0) == 0) {
    m.kind = DefaultMeaning::kNull;
    return m;
  }
  if (low == "true" || low == "false") {
    m.kind = low == "true" ? DefaultMeaning::kTrue : DefaultMeaning::kFalse;
    return m;
  }
  if (IsNumberLiteral(e)) {
    m.kind = DefaultMeaning::kNumber;
    m.value = e;
    return m;
  }
  if (low.rfind("nextval(", 0) == 0) {
    m.kind = DefaultMeaning::kSequence;
    return m;
  }
  // The date forms must match the whole lowered text exactly.
  for (const char* today : {"current_date", "current_date()", "curdate()"}) {
    if (low == today) {
      m.kind = DefaultMeaning::kToday;
      return m;
    }
  }
  // The current date-time, with the fraction digits asked for.
  for (const char* now : {"now", "current_timestamp", "localtimestamp", "transaction_timestamp"}) {
    const size_t n = strlen(now);
    // Matched as a prefix of the lowered text; the rest must be empty or a parenthesised argument,
    // otherwise the default is unrecognised and no later word is tried.
    if (low.compare(0, n, now) != 0) continue;
    std::string args(Trim(std::string_view(low).substr(n)));
    if (args.empty()) {
      // Bare now and transaction_timestamp are not taken as the current time; with parentheses all
      // four words are.
      if (low != "now" && low != "transaction_timestamp") m.kind = DefaultMeaning::kNow;
      return m;
    }
    if (args.front() != '(' || args.back() != ')') return m;
    args = std::string(Trim(std::string_view(args).substr(1, args.size() - 2)));
    if (args.empty()) {
      m.kind = DefaultMeaning::kNow;
    } else if (args.size() == 1 && args[0] >= '0' && args[0] <= '6') {
      m.kind = DefaultMeaning::kNow;
      m.precision = args[0] - '0';
    }
    return m;
  }
  return m;
}

std::string Dialect::ColumnCollationsSQL(const std::string&, const std::string&) const {
  return "";
}

std::string Dialect::CollationKey(const std::string&, const std::string&,
                                  const std::string&) const {
  return "";
}

std::string Dialect::DropTriggerSQL(const TableName& table, const std::string& name) const {
  // The trigger name is qualified by the table's schema.
  return "DROP TRIGGER IF EXISTS " + Qualify({table.schema, name}) + ";";
}

bool Dialect::ColumnPositions() const { return false; }

std::string Dialect::ColumnDefinition(const TableColumn& c) const {
  // Quoted name, type and collation, NOT NULL when the column is not nullable, then the default
  // expression as given, unquoted: a default of 0 adds " DEFAULT 0".
  std::string out = QuoteIdent(c.name) + " " + c.type + CollateClause(c.collation);
  if (!c.nullable) out += " NOT NULL";
  if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
  return out;
}

std::string Dialect::CollateClause(const std::string& collation) const {
  return collation.empty() ? "" : " COLLATE " + QuoteIdent(collation);
}

std::vector<std::string> Dialect::ChangeColumnSQL(const std::string& prefix, const TableColumn&,
                                                  const TableColumn& desired,
                                                  const std::string& position) const {
  return {prefix + " MODIFY COLUMN " + ColumnDefinition(desired) + position + ";"};
}

std::string Dialect::ColumnCheckSQL(const std::string& prefix, const TableColumn& column,
                                    const std::string& expression) const {
  return prefix + " MODIFY COLUMN " + ColumnDefinition(column) +
         (expression.empty() ? "" : " CHECK (" + expression + ")");
}

void Dialect::CheckDesignedColumn(const TableColumn&) const {}

bool Dialect::IsPrimaryKeyIndex(const std::string& index, const TableName&) const {
  return index == "PRIMARY";
}

bool Dialect::ForeignKeysOwnAnIndex() const { return false; }

std::string Dialect::DropPrimaryKeyClause(const TableName&) const { return "DROP PRIMARY KEY"; }

std::string Dialect::DropIndexSQL(const std::string&, const TableName& table,
                                  const std::string& index) const {
  // The index is qualified by the table's schema, not by the table.
  return "DROP INDEX IF EXISTS " + Qualify({table.schema, index}) + ";";
}

std::string Dialect::CreateIndexSQL(const std::string&, const TableName& table,
                                    const Index& index) const {
  // FULLTEXT and SPATIAL, in any letter case, give nullopt and other types give an empty text;
  // value_or makes both mean no USING clause here.
  const std::string method = IndexMethod(index).value_or("");
  return std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
         QuoteIdent(index.name) + " ON " + Qualify(table) +
         (method.empty() ? "" : " USING " + method) + " (" + IndexColumnsSQL(index) + ")" +
         IndexWhereSQL(index) + ";";
}

std::optional<std::string> Dialect::IndexMethod(const Index& index) const {
  const std::string type = Upper(index.type);
  if (type == "FULLTEXT" || type == "SPATIAL") return std::nullopt;
  return "";
}

std::string Dialect::IndexWhereSQL(const Index& index) const {
  // The clause is added only where PartialIndexes() holds and the condition is not blank, with the
  // condition text inserted as given.
  if (!PartialIndexes() || Trim(index.where).empty()) return "";
  return " WHERE " + index.where;
}

std::string Dialect::IndexColumnsSQL(const Index& index) const {
  std::string out;
  // A null column list gives an empty text.
  if (!index.columns) return out;
  for (size_t i = 0; i < index.columns->size(); ++i) {
    out += (i ? ", " : "") + QuoteIdent((*index.columns)[i]);
    // prefix_lengths and descending may be shorter than the columns, with missing entries meaning
    // no prefix and ascending: columns a and b with prefix {10} and descending {false, true} give
    // "a"(10), "b" DESC.
    if (i < index.prefix_lengths.size() && index.prefix_lengths[i] > 0) {
      out += "(" + std::to_string(index.prefix_lengths[i]) + ")";
    }
    if (i < index.descending.size() && index.descending[i]) out += " DESC";
  }
  return out;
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
  // ON UPDATE comes before ON DELETE, each only when given and each action passed through
  // ReferentialAction.
  if (!on_update.empty()) out += " ON UPDATE " + ReferentialAction(on_update);
  if (!on_delete.empty()) out += " ON DELETE " + ReferentialAction(on_delete);
  return out;
}

}  // namespace ostrel::driver
