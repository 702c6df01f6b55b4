// The SQL Server dialect: bracketed names, N'…' literals joined with NCHAR()
// for line breaks, tables in schemas (dbo for a bare name), the row limit
// carried by the call, and ALTER forms that reach defaults and keys through
// their constraints' names.
#include <cstdint>
#include <cstdio>

#include "driver/mssql/driver.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver::mssql {
namespace {

using sqlscript::Rules;

// A procedure run with EXEC (which begins EXECUTE too) may return rows.
constexpr std::string_view kMSSQLRowWords[] = {"SELECT", "WITH", "EXEC", "SHOW"};

// A file's batches end at GO lines, as sqlcmd reads them.
constexpr Rules kMSSQLRules{.bracketed_names = true,
                            .doubled_brackets = true,
                            .nested_comments = true,
                            .batch_lines = true,
                            .row_words = kMSSQLRowWords};

class MSSQLDialect final : public Dialect {
 public:
  const Rules& LexRules() const override { return kMSSQLRules; }
  std::string BeginSQL() const override { return "BEGIN TRANSACTION"; }
  // A file's statement is a batch of its own, as sqlcmd sends each batch
  // between GO lines: a batch compiles whole, so one that follows another in
  // the same batch would not see the columns it added, and CREATE VIEW,
  // PROCEDURE, FUNCTION and TRIGGER must open theirs.
  bool RunsAlone(std::string_view) const override { return true; }
  bool TransactionalDDL() const override { return true; }
  bool NumericBooleans() const override { return true; }
  std::string QuoteIdent(std::string_view name) const override {
    return EnclosedName(name, '[', ']');
  }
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
    return out + IndexColumnsSQL(index) + ")" + IndexWhereSQL(index) + ";";
  }
  // Filtered indexes.
  bool PartialIndexes() const override { return true; }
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
    static const PlainLiteralForm kForm{"N'", " + ", "NCHAR(", false};
    std::string out = PlainLiteral(text, kForm);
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
  // TOP and OFFSET … FETCH need the query's shape: the driver stops reading
  // at the limit instead, which travels with the call.
  LimitedStatement LimitRows(const std::string& text, const std::string&,
                             int64_t limit) const override {
    return {text, limit};
  }
  bool HasSchemas() const override { return true; }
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

}  // namespace

const Dialect& Sql() {
  static const MSSQLDialect dialect;
  return dialect;
}

}  // namespace ostrel::driver::mssql
