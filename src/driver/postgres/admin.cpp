// Table scripts, views, routines, databases, sequences, sessions, roles and
// privileges.
#include <algorithm>
#include <cctype>

#include "base/error.h"
#include "base/text.h"
#include "driver/cell.h"
#include "driver/postgres/definitions.h"
#include "driver/postgres/driver.h"
#include "driver/postgres/internal.h"
#include "driver/postgres/values.h"

namespace ostrel::driver::postgres {
namespace {

// A NULL cell reads as an empty string, so the emptiness checks below treat NULL and '' alike.
std::string Str(const Text& t) { return t.value_or(""); }

// Quotes each name and joins them with a comma and a space, so {"id", "k"} becomes "id", "k" with
// each name in double quotes.
std::string JoinIdents(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(Sql().QuoteIdent(n));
  return Join(quoted, ", ");
}

// Runs a statement that builds its text from libpq's escaping on the session.
template <typename F>
void OnSession(const std::shared_ptr<SessionPool>& pool, const Context& ctx, F&& f) {
  // The lease stays held while f runs, so f's escaping calls consult the same connection that runs
  // its statement.
  auto lease = Borrow(pool, ctx);
  f(lease);
}

std::string EscapedLiteral(PGconn* conn, const std::string& text) {
  // libpq returns a newly allocated literal, quotes included and escaped for this connection's
  // encoding and settings, or null on failure; the text is copied before PQfreemem releases it.
  char* escaped = PQescapeLiteral(conn, text.data(), text.size());
  if (!escaped) throw Error(ConnError(conn));
  std::string out = escaped;
  PQfreemem(escaped);
  return out;
}

// The SCRAM-SHA-256 verifier of a password, computed here so that the
// password itself never reaches the server (nor its log or pg_stat_activity).
std::string PasswordVerifier(PGconn* conn, const std::string& user, const std::string& password) {
  // libpq returns a newly allocated verifier or null on failure; the text is copied before
  // PQfreemem frees it.
  char* verifier = PQencryptPasswordConn(conn, password.c_str(), user.c_str(), "scram-sha-256");
  if (!verifier) throw Error("failed to encrypt password: " + ConnError(conn));
  std::string out = verifier;
  PQfreemem(verifier);
  return out;
}

// Accepts words of letters and underscores joined by single spaces: "ALL PRIVILEGES" passes,
// "SELECT; DROP TABLE g" fails at the semicolon, and a leading, trailing or doubled space fails
// too.
bool IsKeywordPhrase(const std::string& p) {
  if (p.empty() || p.front() == ' ' || p.back() == ' ') return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == ' ') {
      // i is above zero here because the first character is not a space, so p[i - 1] stays in
      // range.
      if (p[i - 1] == ' ') return false;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// The serial type of an integer type's width: BIGSERIAL for bigint and
// SMALLSERIAL for smallint, whose values SERIAL's integer would not hold
// or widen; SERIAL for any other.
std::string SerialOf(const std::string& type) {
  // Case and surrounding spaces are ignored, so " BIGINT " gives BIGSERIAL, while int or integer
  // fall through to SERIAL.
  const std::string t = Lower(Trim(type));
  if (t == "bigint" || t == "int8" || t == "bigserial") return "BIGSERIAL";
  if (t == "smallint" || t == "int2" || t == "smallserial") return "SMALLSERIAL";
  return "SERIAL";
}

}  // namespace

// Writes the columns, then the primary key, foreign keys and checks as one comma-separated list
// inside CREATE TABLE, followed by one CREATE INDEX per index; the database argument is not used.
std::string Driver::CreateTableSQL(const std::string&, const TableDefinition& def) {
  std::string table = Sql().QualifiedTable("", def.name);
  std::string out = "CREATE TABLE " + table + " (\n";
  // Without columns, the list holds only the table constraints.
  const auto& columns = def.columns ? *def.columns : std::vector<TableColumn>{};
  // tail is true when any table constraint follows the columns, so the last column still needs a
  // comma.
  bool tail = !def.primary_key.empty() || !def.foreign_keys.empty() || !def.checks.empty();
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    // A column the catalogue read with its generation or identity clause
    // keeps it; any other auto-increment column is a serial of its width.
    const std::string& clause = ColumnClause(c);
    out += "  " + Sql().QuoteIdent(c.name) + " " +
           (c.auto_increment && clause.empty() ? SerialOf(c.type) : c.type);
    out += Sql().CollateClause(c.collation);
    if (!c.nullable) out += " NOT NULL";
    // An auto-increment column's default is dropped; a serial type brings its own nextval default.
    if (!c.default_value.empty() && !c.auto_increment) out += " DEFAULT " + c.default_value;
    if (!clause.empty()) out += " " + clause;
    // Every column but the last takes a comma, and the last one does too when tail is set.
    if (i + 1 < columns.size() || tail) out += ",";
    out += "\n";
  }
  if (!def.primary_key.empty()) {
    out += "  PRIMARY KEY (" + JoinIdents(def.primary_key) + ")";
    // Each separator looks ahead: a comma follows an item only when an item of this group or a
    // later one comes after it, so the list never ends in a comma.
    if (!def.foreign_keys.empty() || !def.checks.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.foreign_keys.size(); ++i) {
    const auto& fk = def.foreign_keys[i];
    out += "  CONSTRAINT " + Sql().QuoteIdent(fk.name) + " FOREIGN KEY (" +
           Sql().QuoteIdent(fk.column) + ") REFERENCES " +
           Sql().QualifiedTable("", fk.referenced_table) + " (" +
           Sql().QuoteIdent(fk.referenced_column) + ")";
    if (!fk.on_update.empty()) out += " ON UPDATE " + fk.on_update;
    if (!fk.on_delete.empty()) out += " ON DELETE " + fk.on_delete;
    if (i + 1 < def.foreign_keys.size() || !def.checks.empty()) out += ",";
    out += "\n";
  }
  for (size_t i = 0; i < def.checks.size(); ++i) {
    const auto& ck = def.checks[i];
    // An unnamed check is written without CONSTRAINT, leaving its name to the server.
    out += "  " + (ck.name.empty() ? "" : "CONSTRAINT " + Sql().QuoteIdent(ck.name) + " ") +
           "CHECK (" + ck.expression + ")";
    if (i + 1 < def.checks.size()) out += ",";
    out += "\n";
  }
  out += ");\n";
  // Each index with its access method and a partial one's predicate.
  for (const auto& index : def.indexes) {
    // An empty method leaves out USING; in the tests, btree indexes come out without it while gin
    // keeps it.
    const std::string method = Sql().IndexMethod(index).value_or("");
    out += std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
           Sql().QuoteIdent(index.name) + " ON " + table +
           (method.empty() ? "" : " USING " + method) + " (" + Sql().IndexColumnsSQL(index) + ")" +
           Sql().IndexWhereSQL(index) + ";\n";
  }
  return out;
}

// A view's name as the page sends it, resolved as a table's is.
static TableName Resolved(Lease& lease, const std::string& name) {
  auto [schema, bare] = CatalogTable(lease, name, "");
  return {schema, bare};
}

std::string Driver::ShowCreateTable(const Context& ctx, const std::string& database,
                                    const std::string& table) {
  pools_->Main();
  // A name that is no one table's is refused as it is, not as a failed read.
  bool resolving = false;
  // resolving is set only around CatalogTable, so the catch can tell a failed name lookup apart
  // from a failure in the reads that follow.
  try {
    auto lease = Borrow(pools_->For(database), ctx);
    resolving = true;
    auto [schema, name] = CatalogTable(lease, table);
    resolving = false;
    // Commit runs only after every read has succeeded; an exception leaves the snapshot
    // uncommitted.
    Snapshot snapshot(lease);
    // relkind r and p are ordinary and partitioned tables, v and m are views and materialized
    // views; any other kind, such as a sequence, gives no row and so the error below.
    auto found = Query(lease,
                       "SELECT c.oid, c.relkind FROM pg_class c\n"
                       "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                       "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', 'v', "
                       "'m')",
                       {schema, name});
    if (found.rows.empty()) throw Error("no table or view " + Sql().Qualify({schema, name}));
    Oid oid = Oid(std::stoul(Str(found.rows[0][0])));
    std::string kind = Str(found.rows[0][1]);
    std::string out;
    // Only one oid is read, so out ends up holding that single view's text followed by its index
    // statements.
    if (kind == "v" || kind == "m") {
      for (const auto& v : ReadViews(lease, {oid})) {
        out = v.create;
        for (const auto& index : v.indexes) out += index.create;
      }
    } else {
      // The sequences its defaults call come first; its foreign keys come
      // after it as statements of their own, so that tables that refer to
      // each other can all be made first and linked after.
      for (const auto& s : ReadSequences(lease, SequencesOf(lease, {oid}))) {
        // Identity sequences are skipped because the column's identity clause creates that
        // sequence itself.
        if (!s.identity) out += s.CreateText();
      }
      // A partition's indexes that belong to its parent's come with
      // PARTITION OF.
      for (const auto& t : ReadTables(lease, {oid})) {
        out += t.CreateText() + t.ConstraintsText() + t.IndexesText(false);
      }
    }
    snapshot.Commit();
    return out;
  } catch (const std::exception& e) {
    // A cancelled or timed-out context is reported as the context's own error, whatever the
    // failing call threw.
    if (ctx.Done()) throw Error(ctx.Err());
    if (resolving) throw;
    throw Wrap("get table structure", e);
  }
}

void Driver::CreateView(const Context& ctx, const std::string& database, const std::string& name,
                        const std::string& definition) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  // The definition is appended as given, and the name is qualified as written, so "sales.v" is
  // created in schema sales.
  Exec(lease, "CREATE VIEW " + Sql().QualifiedTable("", name) + " AS " + definition);
}

void Driver::DropView(const Context& ctx, const std::string& database, const std::string& name) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  Exec(lease, "DROP VIEW " + Sql().Qualify(Resolved(lease, name)));
}

void Driver::DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                         const std::string& kind) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  // DROP AGGREGATE needs the argument types; DROP ROUTINE takes an
  // aggregate by its name alone, as DROP FUNCTION does a function.
  std::string word = Upper(kind) == "PROCEDURE"   ? "PROCEDURE"
                     : Upper(kind) == "AGGREGATE" ? "ROUTINE"
                                                  : "FUNCTION";
  // No argument types are given, so an overloaded name such as the test's two functions f fails on
  // the server as not unique; IF EXISTS turns a missing routine into a no-op.
  Exec(lease, "DROP " + word + " IF EXISTS " + Sql().QualifiedTable("", name));
}

void Driver::CreateDatabase(const Context& ctx, const std::string& name) {
  auto lease = Borrow(pools_->Main(), ctx);
  // The name is quoted, so capitals and spaces are kept exactly.
  Exec(lease, "CREATE DATABASE " + Sql().QuoteIdent(name));
}

void Driver::DropDatabase(const Context& ctx, const std::string& name) {
  auto main = pools_->Main();
  // Our own sessions on that database would make the server refuse.
  pools_->CloseFor(name);
  auto lease = Borrow(main, ctx);
  Exec(lease, "DROP DATABASE " + Sql().QuoteIdent(name));
}

void Driver::RenameDatabase(const Context& ctx, const std::string& old_name,
                            const std::string& new_name) {
  auto main = pools_->Main();
  // The server also refuses to rename a database that has other sessions, so the driver's own
  // sessions on it are closed first.
  pools_->CloseFor(old_name);
  auto lease = Borrow(main, ctx);
  Exec(lease,
       "ALTER DATABASE " + Sql().QuoteIdent(old_name) + " RENAME TO " + Sql().QuoteIdent(new_name));
}

void Driver::ResetAutoIncrement(const Context& ctx, const std::string& database,
                                const std::string& table, int64_t next_value) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  auto [schema, name] = CatalogTable(lease, table);
  Rows rows;
  try {
    // Finds the first column, in column order, that is an identity or has a nextval default, and
    // asks pg_get_serial_sequence for the sequence that column owns.
    rows = Query(
        lease,
        "\n\t\tSELECT a.attname,\n"
        "\t\t\tpg_get_serial_sequence(format('%I.%I', n.nspname, c.relname), a.attname) AS "
        "seq_name\n"
        "\t\tFROM pg_attribute a\n"
        "\t\tJOIN pg_class c ON c.oid = a.attrelid\n"
        "\t\tJOIN pg_namespace n ON n.oid = c.relnamespace\n"
        "\t\tLEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
        "\t\tWHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped\n"
        "\t\tAND (a.attidentity <> '' OR pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval%')\n"
        "\t\tORDER BY a.attnum\n"
        "\t\tLIMIT 1\n\t",
        {schema, name});
  } catch (const Error&) {
    // A failed lookup is reported as a missing column, unless the context has ended, in which case
    // ThrowIfDone reports that instead.
    ctx.ThrowIfDone();
    throw Error("no serial/auto-increment column found");
  }
  // pg_get_serial_sequence gives NULL when the column owns no sequence, and Str turns that into an
  // empty name.
  if (rows.rows.empty() || Str(rows.rows[0][1]).empty()) {
    throw Error("no serial/auto-increment column found");
  }
  // With false as the third argument, the next nextval returns the value itself: 100 makes the
  // next row's id 100, not 101.
  Query(lease, "SELECT setval($1, $2, false)", {Str(rows.rows[0][1]), std::to_string(next_value)});
}

void Driver::KillProcess(const Context& ctx, int64_t id) {
  auto lease = Borrow(pools_->Main(), ctx);
  auto rows = Query(lease, "SELECT pg_terminate_backend($1)", {std::to_string(id)});
  // pg_terminate_backend returns false for a pid that is not a server process; anything other than
  // 't' is reported as no such session.
  if (rows.rows.empty() || Str(rows.rows[0][0]) != "t") {
    throw Error("failed to terminate session " + std::to_string(id) + ": no such session");
  }
}

// The last argument is not used.
void Driver::CreateUser(const Context& ctx, const std::string& user, const std::string& password,
                        const std::string&) {
  OnSession(pools_->Main(), ctx, [&](Lease& lease) {
    // Only the verifier is sent, escaped as a literal, and the server stores a pre-computed SCRAM
    // verifier as it is.
    std::string verifier = PasswordVerifier(lease->conn(), user, password);
    Exec(lease, "CREATE ROLE " + Sql().QuoteIdent(user) + " WITH LOGIN PASSWORD " +
                    EscapedLiteral(lease->conn(), verifier));
  });
}

void Driver::DropUser(const Context& ctx, const std::string& user, const std::string&) {
  auto lease = Borrow(pools_->Main(), ctx);
  Exec(lease, "DROP ROLE " + Sql().QuoteIdent(user));
}

// The third argument is not used; the new password is sent as a verifier, as in CreateUser.
void Driver::ChangePassword(const Context& ctx, const std::string& user, const std::string&,
                            const std::string& new_password) {
  OnSession(pools_->Main(), ctx, [&](Lease& lease) {
    std::string verifier = PasswordVerifier(lease->conn(), user, new_password);
    Exec(lease, "ALTER ROLE " + Sql().QuoteIdent(user) + " WITH PASSWORD " +
                    EscapedLiteral(lease->conn(), verifier));
  });
}

void Driver::GrantPrivileges(const Context& ctx, const std::string& user, const std::string&,
                             const std::string& database,
                             const std::vector<std::string>& privileges) {
  auto main = pools_->Main();
  // Every entry is checked before any grant runs, so a single bad entry means nothing is granted.
  for (const auto& p : privileges) {
    if (!IsKeywordPhrase(p))
      throw Error("invalid privilege \"" + p + "\": expected a privilege keyword");
  }
  static const std::vector<std::string> kTableWords = {"SELECT",   "INSERT",     "UPDATE", "DELETE",
                                                       "TRUNCATE", "REFERENCES", "TRIGGER"};
  std::vector<std::string> table_privs, db_privs;
  for (const auto& p : privileges) {
    // Entries are matched case-insensitively against the table privileges, so "select" becomes a
    // table grant and anything else, such as CONNECT, a database grant; the original spelling goes
    // into the statement.
    bool table = std::find(kTableWords.begin(), kTableWords.end(), Upper(p)) != kTableWords.end();
    (table ? table_privs : db_privs).push_back(p);
  }
  // An empty list means all table privileges, plus all database privileges when a database is
  // named.
  if (privileges.empty()) {
    table_privs = {"ALL PRIVILEGES"};
    if (!database.empty()) db_privs = {"ALL PRIVILEGES"};
  }
  if (!db_privs.empty() && database.empty()) {
    throw Error("database privileges need a database: " + Join(db_privs, ", "));
  }
  if (!db_privs.empty()) {
    auto lease = Borrow(main, ctx);
    Exec(lease, "GRANT " + Join(db_privs, ", ") + " ON DATABASE " + Sql().QuoteIdent(database) +
                    " TO " + Sql().QuoteIdent(user));
  }
  if (!table_privs.empty()) {
    // Table grants cover only the tables that exist now in schema public of the named database, or
    // of the main database when none is named.
    auto lease = Borrow(database.empty() ? main : pools_->For(database), ctx);
    Exec(lease, "GRANT " + Join(table_privs, ", ") + " ON ALL TABLES IN SCHEMA public TO " +
                    Sql().QuoteIdent(user));
  }
}

// There is nothing to do here: a GRANT is in effect as soon as its statement has run.
void Driver::FlushPrivileges(const Context&) {}

}  // namespace ostrel::driver::postgres
