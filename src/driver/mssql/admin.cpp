// The write side of the SQL Server driver that is not a row edit: table
// texts, views and routines, databases, the identity reseed, sessions and
// logins.
#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/mask.h"
#include "base/text.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/values.h"

namespace ostrel::driver::mssql {
namespace {

// The database permissions GrantPrivileges writes, each as one keyword group.
constexpr const char* kPermissions[] = {
    "SELECT",       "INSERT",      "UPDATE",           "DELETE",           "EXECUTE",
    "REFERENCES",   "ALTER",       "CONTROL",          "VIEW DEFINITION",  "TAKE OWNERSHIP",
    "CREATE TABLE", "CREATE VIEW", "CREATE PROCEDURE", "CREATE FUNCTION",  "CREATE SCHEMA",
    "CREATE TYPE",  "SHOWPLAN",    "CONNECT",          "ALTER ANY SCHEMA", "VIEW DATABASE STATE",
};

// A view's or routine's name in its schema: [schema].[name], a bare name in
// dbo.
std::string InSchema(const std::string& database, const std::string& name) {
  return Sql().Qualify(Sql().SplitTable(database, name));
}

}  // namespace

// Builds the CREATE TABLE text without running it. Each column is written in order with an
// explicit NULL or NOT NULL, IDENTITY(1,1) for an auto-increment column, and its default text
// pasted as given, so a default must already be a valid SQL Server expression.
std::string Driver::CreateTableSQL(const std::string& database, const TableDefinition& def) {
  TableName t = Sql().SplitTable(database, def.name);
  // [d].dbo.[t] as SQL Server's scripts write it; without a database (a
  // dump's text) [schema].[t].
  std::string out = "CREATE TABLE ";
  if (database.empty()) {
    out += Sql().Qualify(t) + " (\n";
  } else {
    // The dbo schema is left bare and any other schema is quoted, as SQL Server's own scripts do:
    // database shop, schema dbo and table orders give [shop].dbo.[orders], while schema sales
    // gives [shop].[sales].[orders].
    out += Sql().QuoteIdent(database) + "." +
           (t.schema == "dbo" ? std::string("dbo") : Sql().QuoteIdent(t.schema)) + "." +
           Sql().QuoteIdent(t.name) + " (\n";
  }
  // A definition with no column list is treated as having no columns rather than failing.
  const auto& columns = def.columns ? *def.columns : std::vector<TableColumn>{};
  for (size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& c = columns[i];
    out += "    " + Sql().QuoteIdent(c.name) + " " + c.type;
    if (c.auto_increment) out += " IDENTITY(1,1)";
    out += c.nullable ? " NULL" : " NOT NULL";
    if (!c.default_value.empty()) out += " DEFAULT " + c.default_value;
    // A comma follows every column but the last, and the last one too when a key constraint comes
    // after. For columns id and name with key id, both columns end in a comma and the CONSTRAINT
    // line ends the list without one.
    if (i + 1 < columns.size() || !def.primary_key.empty()) out += ",";
    out += "\n";
  }
  if (!def.primary_key.empty()) {
    // The key constraint is named from the bare table name: table sales.orders gets [PK_orders].
    out += "    CONSTRAINT " + Sql().QuoteIdent("PK_" + t.name) + " PRIMARY KEY (";
    for (size_t i = 0; i < def.primary_key.size(); ++i) {
      out += (i ? ", " : "") + Sql().QuoteIdent(def.primary_key[i]);
    }
    out += ")\n";
  }
  return out + ");";
}

std::string Driver::ShowCreateTable(const Context& ctx, const std::string& database,
                                    const std::string& table) {
  // The schema is resolved first so the rebuilt name is always schema.table, even when table was
  // given bare.
  TableName t = ResolveTable(ctx, database, table);
  driver::TableStructure s = TableStructure(ctx, database, table);
  TableDefinition def;
  def.name = t.schema + "." + t.name;
  def.columns = s.columns;
  // Key columns are collected in the order the columns come, from each column's primary_key flag.
  for (const auto& c : s.columns ? *s.columns : std::vector<TableColumn>{}) {
    if (c.primary_key) def.primary_key.push_back(c.name);
  }
  return CreateTableSQL(database, def);
}

void Driver::ResetAutoIncrement(const Context& ctx, const std::string& database,
                                const std::string& table, int64_t next_value) {
  TableName t = ResolveTable(ctx, database, table);
  // CHECKIDENT takes the table's three-part name as an N'' string, not as an identifier. The
  // reseed value is passed through unchanged.
  Run(ctx, "",
      "DBCC CHECKIDENT (" +
          NText(Sql().QuoteIdent(database) + "." + Sql().QuoteIdent(t.schema) + "." +
                Sql().QuoteIdent(t.name)) +
          ", RESEED, " + std::to_string(next_value) + ")");
}

void Driver::CreateView(const Context& ctx, const std::string& database, const std::string& name,
                        const std::string& definition) {
  // CREATE VIEW must begin its batch: the USE goes first, on its own.
  Run(ctx, database, "CREATE VIEW " + InSchema(database, name) + " AS " + definition);
}

void Driver::DropView(const Context& ctx, const std::string& database, const std::string& name) {
  // Unlike CreateView, the USE and the DROP go in one batch with no database for Run. IF EXISTS
  // makes a missing view no error.
  Run(ctx, "",
      "USE " + Sql().QuoteIdent(database) + "; DROP VIEW IF EXISTS " + InSchema(database, name));
}

void Driver::DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                         const std::string& kind) {
  std::string upper = Upper(kind);
  // Any kind containing PROCEDURE, in any case, drops a procedure, and every other kind drops a
  // function: "Stored Procedure" gives PROCEDURE, "SCALAR_FUNCTION" gives FUNCTION.
  std::string word = upper.find("PROCEDURE") != std::string::npos ? "PROCEDURE" : "FUNCTION";
  TableName r = Sql().SplitTable(database, name);
  // A name with no dot is put in dbo explicitly. A dotted name keeps the schema it was split with.
  std::string target =
      name.find('.') == std::string::npos ? "dbo." + Sql().QuoteIdent(r.name) : Sql().Qualify(r);
  Run(ctx, database, "DROP " + word + " IF EXISTS " + target);
}

void Driver::CreateDatabase(const Context& ctx, const std::string& name) {
  Run(ctx, "", "CREATE DATABASE " + Sql().QuoteIdent(name));
}

void Driver::DropDatabase(const Context& ctx, const std::string& name) {
  std::string d = Sql().QuoteIdent(name);
  // Both statements must run on one pinned session, so that the single-user slot this session
  // takes is the one that drops. USE master keeps the session itself from holding the database.
  auto session = Pin(ctx, "");
  QueryResult single = session->Execute(
      ctx, "USE master; ALTER DATABASE " + d + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
  // If other sessions cannot be forced out, nothing has been changed and that error is thrown.
  if (!single.error.empty()) throw Error(single.error);
  QueryResult dropped = session->Execute(ctx, "DROP DATABASE " + d);
  if (!dropped.error.empty()) {
    // Let the others back in; the DROP's own refusal is the one to report.
    session->Execute(ctx, "ALTER DATABASE " + d + " SET MULTI_USER");
    throw Error(dropped.error);
  }
}

void Driver::RenameDatabase(const Context& ctx, const std::string& old_name,
                            const std::string& new_name) {
  Run(ctx, "",
      "ALTER DATABASE " + Sql().QuoteIdent(old_name) +
          " MODIFY NAME = " + Sql().QuoteIdent(new_name));
}

void Driver::KillProcess(const Context& ctx, int64_t id) {
  Run(ctx, "", "KILL " + std::to_string(id));
}

void Driver::CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                        const std::string&) {
  // The password travels inside the statement text. On failure it is masked out of the error
  // message, and the error's kind is kept.
  try {
    Run(ctx, "", "CREATE LOGIN " + Sql().QuoteIdent(user) + " WITH PASSWORD = " + NText(password));
  } catch (const Error& e) {
    throw Error(MaskPassword(e.what(), password), e.kind());
  }
}

void Driver::DropUser(const Context& ctx, const std::string& user, const std::string&) {
  Run(ctx, "", "DROP LOGIN " + Sql().QuoteIdent(user));
}

void Driver::ChangePassword(const Context& ctx, const std::string& user, const std::string&,
                            const std::string& new_password) {
  try {
    Run(ctx, "",
        "ALTER LOGIN " + Sql().QuoteIdent(user) + " WITH PASSWORD = " + NText(new_password));
  } catch (const Error& e) {
    throw Error(MaskPassword(e.what(), new_password), e.kind());
  }
}

void Driver::GrantPrivileges(const Context& ctx, const std::string& user, const std::string&,
                             const std::string& database,
                             const std::vector<std::string>& privileges) {
  std::string granted;
  // Privileges are matched case-insensitively against kPermissions, and one unknown name throws
  // before anything is sent. For example, "select" and "view definition" become "SELECT, VIEW
  // DEFINITION".
  for (const auto& p : privileges) {
    std::string upper = Upper(p);
    auto it = std::find_if(std::begin(kPermissions), std::end(kPermissions),
                           [&](const char* k) { return upper == k; });
    if (it == std::end(kPermissions)) throw Error("invalid privilege: " + p);
    granted += (granted.empty() ? "" : ", ") + std::string(*it);
  }
  std::string n = Sql().QuoteIdent(user);
  // A database user with the login's name is created only when absent, so granting twice does not
  // fail on the CREATE USER. An empty privilege list still creates it.
  Run(ctx, database,
      "IF NOT EXISTS (SELECT 1 FROM sys.database_principals WHERE name = " + NText(user) +
          ") CREATE USER " + n + " FOR LOGIN " + n);
  if (!granted.empty()) Run(ctx, database, "GRANT " + granted + " TO " + n);
}

// Nothing follows a grant here; GrantPrivileges has already sent everything.
void Driver::FlushPrivileges(const Context&) {}

}  // namespace ostrel::driver::mssql
