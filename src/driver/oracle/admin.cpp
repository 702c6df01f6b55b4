// The write side of the Oracle driver that is not a row edit or the dump:
// table texts, views and routines, schemas (users), sessions and users.
#include <cctype>

#include "base/error.h"
#include "base/mask.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

// An error of a statement that carried password, without it.
Error Masked(const Error& e, const std::string& password) {
  // The message goes through MaskPassword with the password, while the error's kind is carried
  // over unchanged, so callers can still tell error classes apart.
  return Error(MaskPassword(e.what(), password), e.kind());
}

// The text without trailing blanks and ";", which one statement sent on its
// own must not end with.
std::string WithoutTerminator(std::string text) {
  // "SELECT 1 ;\n" becomes "SELECT 1". A ';' inside the text is kept, and an all-blank text
  // becomes empty.
  while (!text.empty() &&
         (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back())))) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Each column gets its quoted name and type, then at most one of: its extra text when virtual, the
// identity clause when auto-increment, or its default. Virtual wins over auto-increment.
std::string CreateTableText(const std::string& table, const std::string& key_name,
                            const TableDefinition& def, const char* identity) {
  const Dialect& d = Sql();
  std::string out = "CREATE TABLE " + table + " (\n";
  // With no column list the body is empty, or holds only the key constraint.
  const auto& columns = def.columns ? *def.columns : std::vector<TableColumn>{};
  for (size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& c = columns[i];
    out += "    " + d.QuoteIdent(c.name) + " " + c.type;
    if (IsVirtualColumn(c)) {
      out += " " + c.extra;
    } else if (c.auto_increment) {
      out += std::string(" ") + identity;
    } else if (!c.default_value.empty()) {
      out += " DEFAULT " + c.default_value;
    }
    if (!c.nullable) out += " NOT NULL";
    // The comma goes after every column except the last, and after the last too when a key
    // constraint line follows.
    if (i + 1 < columns.size() || !def.primary_key.empty()) out += ",";
    out += "\n";
  }
  if (!def.primary_key.empty()) {
    // The constraint is named from the bare table name: key_name "orders" gives "PK_ORDERS", then
    // quoted.
    out += "    CONSTRAINT " + d.QuoteIdent("PK_" + Upper(key_name)) + " PRIMARY KEY (";
    for (size_t i = 0; i < def.primary_key.size(); ++i) {
      out += (i ? ", " : "") + d.QuoteIdent(def.primary_key[i]);
    }
    out += ")\n";
  }
  return out + ");";
}

std::string Driver::CreateTableSQL(const std::string& database, const TableDefinition& def) {
  TableName t = Sql().SplitTable(database, def.name);
  return CreateTableText(Sql().Qualify(t), t.name, def, "GENERATED ALWAYS AS IDENTITY");
}

std::string Driver::ShowCreateTable(const Context& ctx, const std::string& database,
                                    const std::string& table) {
  TableName t = ResolveTable(ctx, database, table);
  // The text is rebuilt from the read structure, with the key columns in column order.
  driver::TableStructure s = TableStructure(ctx, database, table);
  TableDefinition def;
  def.columns = s.columns;
  for (const auto& c : s.columns ? *s.columns : std::vector<TableColumn>{}) {
    if (c.primary_key) def.primary_key.push_back(c.name);
  }
  // When ResolveTable gives no schema, the one for database is filled in so the text is always
  // qualified.
  if (t.schema.empty()) t.schema = SchemaOf(database);
  return CreateTableText(Sql().Qualify(t), t.name, def, "GENERATED ALWAYS AS IDENTITY");
}

void Driver::Exec(const Context& ctx, const std::string& sql) {
  RunBound(ctx, "", BoundStatement{sql, {}});
}

void Driver::CreateView(const Context& ctx, const std::string& database, const std::string& name,
                        const std::string& definition) {
  // Like every schema and user write in this file, this starts with Sessions(); Exec, KillProcess
  // and FlushPrivileges do not.
  Sessions();
  // The definition is embedded in one statement, so trailing ';' and blanks go. OR REPLACE
  // redefines a view of the same name.
  Exec(ctx, "CREATE OR REPLACE VIEW " + Sql().QualifiedTable(database, name) + " AS " +
                WithoutTerminator(definition));
}

void Driver::DropView(const Context& ctx, const std::string& database, const std::string& name) {
  Sessions();
  Exec(ctx, "DROP VIEW " + Sql().Qualify(ResolveTable(ctx, database, name)));
}

void Driver::DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                         const std::string& kind) {
  Sessions();
  const std::string k = Upper(kind);
  // Any other kind, in any case, drops a FUNCTION: "trigger" gives DROP FUNCTION.
  const char* word = k == "PROCEDURE" ? "PROCEDURE" : k == "PACKAGE" ? "PACKAGE" : "FUNCTION";
  Exec(ctx, std::string("DROP ") + word + " " + Sql().Qualify({SchemaOf(database), name}));
}

void Driver::CreateDatabase(const Context& ctx, const std::string& name) {
  Sessions();
  // A database here is a user. The name is upper-cased before quoting, so "sales" creates "SALES";
  // DropDatabase quotes its name as given.
  const std::string user = Sql().QuoteIdent(Upper(name));
  // The generated password is not returned: it is used only in the CREATE and masked out of that
  // statement's error.
  const std::string password = NewSchemaPassword();
  try {
    Exec(ctx, "CREATE USER " + user + " IDENTIFIED BY " + QuotedPassword(password));
  } catch (const Error& e) {
    throw Masked(e, password);
  }
}

void Driver::DropDatabase(const Context& ctx, const std::string& name) {
  Sessions();
  Exec(ctx, "DROP USER " + Sql().QuoteIdent(name) + " CASCADE");
}

void Driver::KillProcess(const Context& ctx, int64_t id) {
  // Killing a session needs both its sid and its serial#, so serial# is looked up by sid first.
  auto rows = Query(ctx, "SELECT serial# FROM v$session WHERE sid = :1", {id});
  const std::string serial = rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
  // A missing row, a NULL, or text with any non-digit all throw before serial is spliced into the
  // statement's literal.
  if (serial.empty() || serial.find_first_not_of("0123456789") != std::string::npos) {
    throw Error("no session has sid " + std::to_string(id));
  }
  // sid 42 with serial 1337 gives '42,1337'.
  Exec(ctx, "ALTER SYSTEM KILL SESSION '" + std::to_string(id) + "," + serial + "' IMMEDIATE");
}

void Driver::CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                        const std::string&) {
  Sessions();
  const std::string sql =
      "CREATE USER " + Sql().QuoteIdent(Upper(user)) + " IDENTIFIED BY " + QuotedPassword(password);
  try {
    Exec(ctx, sql);
  } catch (const Error& e) {
    throw Masked(e, password);
  }
}

void Driver::DropUser(const Context& ctx, const std::string& user, const std::string&) {
  Sessions();
  Exec(ctx, "DROP USER " + Sql().QuoteIdent(user) + " CASCADE");
}

void Driver::ChangePassword(const Context& ctx, const std::string& user, const std::string&,
                            const std::string& new_password) {
  Sessions();
  const std::string sql =
      "ALTER USER " + Sql().QuoteIdent(user) + " IDENTIFIED BY " + QuotedPassword(new_password);
  try {
    Exec(ctx, sql);
  } catch (const Error& e) {
    throw Masked(e, new_password);
  }
}

void Driver::GrantPrivileges(const Context& ctx, const std::string& user, const std::string&,
                             const std::string&, const std::vector<std::string>&) {
  Sessions();
  // Only CREATE SESSION is granted; the database, table and privilege list arguments are not read.
  Exec(ctx, "GRANT CREATE SESSION TO " + Sql().QuoteIdent(user));
}

void Driver::FlushPrivileges(const Context&) {}

Json Driver::EditValue(const std::string& type, const Json& value) const {
  if (!value.is_string()) return value;
  const std::string t = Upper(type);
  const std::string& text = value.get_ref<const std::string&>();
  // A hex-form text is decoded; any other text is sent as its own bytes.
  if (t == "RAW" || t == "BLOB" || t == "LONG RAW") {
    std::string bytes;
    if (!BytesFromHexForm(text, bytes)) bytes = text;
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
  }
  if (t == "BINARY_DOUBLE" || t == "BINARY_FLOAT") {
    // The texts infinities travel as, in the words Oracle reads as them
    // ("NaN" it reads as it is).
    if (text == "Infinity") return "INF";
    if (text == "-Infinity") return "-INF";
    return value;
  }
  // TIMESTAMP WITH LOCAL TIME ZONE does not contain "WITH TIME ZONE", so it takes the kTimestamp
  // form.
  if (t == "DATE") return SessionDateTime(DateTimeForm::kDate, text);
  if (t.starts_with("TIMESTAMP")) {
    const bool zoned = t.find("WITH TIME ZONE") != std::string::npos;
    return SessionDateTime(zoned ? DateTimeForm::kTimestampTz : DateTimeForm::kTimestamp, text);
  }
  // Every other type, like any non-string value, goes through unchanged.
  return value;
}

}  // namespace ostrel::driver::oracle
