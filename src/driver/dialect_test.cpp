/*
 * Tests the SQL dialect layer by feeding each dialect fixed inputs and comparing the text or error
 * it returns. The inputs cover row limits, quoted and qualified names, resolution of dotted table
 * names, literals, row edit statements, type and default translation between servers, helper
 * statements and checks on designed columns. Each dialect is found by driver type through the
 * testing support's DialectOf. Most tests are tables of cases run in a loop, with the type and
 * input streamed into each failure message. No test depends on another, and each lookup returns
 * the dialect for that type alone.
 */
#include "driver/dialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "base/error.h"
#include "support/dialects.h"
#include "support/errors.h"

namespace ostrel::driver {
namespace {

// Returns the dialect for a driver type, or throws runtime_error so that a type with no dialect
// fails the test at the lookup rather than through a null dereference.
const Dialect& D(const DriverType& type) {
  const Dialect* d = ostrel::testing::DialectOf(type);
  if (!d) throw std::runtime_error("no dialect for " + type);
  return *d;
}

// One row of the limit table: a statement, the limit asked for, and what the driver should get
// back as text and as an option.
struct LimitCase {
  std::string type;
  std::string text;
  int64_t limit;
  std::string sent;       // the statement the driver receives
  std::string row_limit;  // the options' row limit, "" for none
};

TEST(ApplyRowLimitTest, LimitTable) {
  const std::string kSame = "<same>";
  const std::vector<LimitCase> cases = {
      {"mysql", "select * from users;", 100, "select * from users LIMIT 100", ""},
      {"mysql", "SELECT * FROM t ; \r\n\t", 10, "SELECT * FROM t LIMIT 10", ""},
      {"mariadb", "SELECT 1", 50, "SELECT 1 LIMIT 50", ""},
      {"postgresql", "  select * from t  ", 7, "  select * from t LIMIT 7", ""},
      {"sqlite", "SELECT * FROM t", 100, "SELECT * FROM t LIMIT 100", ""},
      {"mysql", "SELECT * FROM t limit 5", 100, kSame, ""},
      {"mysql", "SELECT * FROM t\nlimit 5", 100, kSame, ""},
      {"mysql", "SELECT * FROM t\tLIMIT 5", 100, kSame, ""},
      {"mysql", "SELECT * FROM t\r\n  LIMIT\t5", 100, kSame, ""},
      {"mysql", "SELECT TOP 5 * FROM t", 100, kSame, ""},
      {"postgresql", "SELECT * FROM t OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY", 100, kSame, ""},
      {"sqlite", "UPDATE t SET a = 1", 100, kSame, ""},
      {"sqlite", "INSERT INTO t VALUES (1)", 100, kSame, ""},
      {"sqlite", "SELECT 1 -- note", 100, "SELECT 1 -- note LIMIT 100", ""},
      {"mysql", "SELECT * FROM t", 0, kSame, ""},
      {"mysql", "SELECT * FROM t", -5, kSame, ""},
      // WITH is a query only when its main statement is a SELECT.
      {"postgresql", "WITH x AS (SELECT 1) SELECT * FROM x", 100,
       "WITH x AS (SELECT 1) SELECT * FROM x LIMIT 100", ""},
      {"postgresql", "WITH x AS (SELECT 1) SELECT * FROM x LIMIT 3", 100, kSame, ""},
      {"postgresql", "WITH x AS (SELECT 1) SELECT * FROM x\nLIMIT 3", 100, kSame, ""},
      {"postgresql",
       "with recursive r(n) as (select 1 union all select n + 1 from r where n < 5)\n"
       "select n from r",
       100,
       "with recursive r(n) as (select 1 union all select n + 1 from r where n < 5)\n"
       "select n from r LIMIT 100",
       ""},
      {"postgresql",
       "WITH a AS MATERIALIZED (SELECT ')' AS p /* ) */), \"b\" AS NOT MATERIALIZED "
       "(SELECT 2) SELECT * FROM a, b",
       100,
       "WITH a AS MATERIALIZED (SELECT ')' AS p /* ) */), \"b\" AS NOT MATERIALIZED "
       "(SELECT 2) SELECT * FROM a, b LIMIT 100",
       ""},
      {"postgresql", "WITH d AS (SELECT id FROM t) DELETE FROM t WHERE id IN (SELECT id FROM d)",
       100, kSame, ""},
      {"postgresql", "WITH d AS (SELECT 1) UPDATE t SET a = 1", 100, kSame, ""},
      {"mysql", "WITH d AS (SELECT 1)\nINSERT INTO t SELECT * FROM d", 100, kSame, ""},
      {"postgresql", "WITH broken SELECT 1", 100, kSame, ""},
      // Quotes, names and comments are read as the dialect reads them: a
      // LIMIT inside them limits nothing, a comment before the query hides
      // nothing (except on MySQL, where only the text's first letters
      // count), and a text with a quote left open goes as it is.
      {"postgresql", "/* why */ SELECT * FROM t", 10, "/* why */ SELECT * FROM t LIMIT 10", ""},
      {"sqlite", "-- why\nSELECT * FROM t", 10, "-- why\nSELECT * FROM t LIMIT 10", ""},
      {"mysql", "/* why */ SELECT * FROM t", 10, kSame, ""},
      {"sqlite", "SELECT ' LIMIT ' FROM t", 5, "SELECT ' LIMIT ' FROM t LIMIT 5", ""},
      {"mysql", "SELECT `a\nlimit` FROM t /* LIMIT 3 */", 5,
       "SELECT `a\nlimit` FROM t /* LIMIT 3 */ LIMIT 5", ""},
      {"postgresql", "SELECT $$ LIMIT 1 $$", 5, "SELECT $$ LIMIT 1 $$ LIMIT 5", ""},
      {"postgresql", "SELECT * FROM t LIMIT(5)", 10, kSame, ""},
      {"postgresql", "SELECT 'open", 10, kSame, ""},
      {"mysql", "SELECT 1 /* open", 10, kSame, ""},
      // Types without SQL have no dialect: the text is never changed.
      {"redis", "SELECT 1", 100, kSame, ""},
      {"mongodb", "SELECT * FROM t", 100, kSame, ""},
      {"mssql", "SELECT * FROM t", 100, kSame, "100"},
      {"oracle", "select * from t;", 25, kSame, "25"},
      {"mssql", "SELECT TOP 10 * FROM t", 100, kSame, ""},
      {"oracle", "SELECT * FROM t ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 10 ROWS ONLY",
       100, kSame, ""},
      {"mssql", "DELETE FROM t", 100, kSame, ""},
      {"mssql", "SELECT * FROM t", 0, kSame, ""},
  };
  // Each case is run through ApplyRowLimit, and both the rewritten text and the row limit left for
  // the options are checked, because MSSQL and Oracle leave the text alone and pass the limit as
  // an option instead.
  for (const auto& c : cases) {
    // Redis and MongoDB have no dialect, so the lookup returns null for them.
    const Dialect* d = ostrel::testing::DialectOf(c.type);
    // With no dialect the statement is kept as it is and given row limit 0, which is what the ""
    // in the table expects.
    LimitedStatement got = d ? d->ApplyRowLimit(c.text, c.limit) : LimitedStatement{c.text, 0};
    std::string want = c.sent == kSame ? c.text : c.sent;
    EXPECT_EQ(got.text, want) << c.type << ": " << c.text;
    // A row limit of 0 means none and is compared as "". For example, mssql with "SELECT * FROM t"
    // and limit 100 must keep the text and report "100", while mssql with "SELECT TOP 10" reports
    // "" because the statement already limits itself.
    EXPECT_EQ(got.row_limit == 0 ? "" : std::to_string(got.row_limit), c.row_limit)
        << c.type << ": " << c.text;
  }
}

// Checks three ways of writing a table name. On PostgreSQL, "a.b.c" quotes whole as an identifier,
// but when qualified it splits at the first dot into "a"."b.c" and ignores the database "app". On
// MSSQL, a name with no dot gets schema dbo, and only AlterTableName adds the database.
TEST(Dialect, Names) {
  struct Case {
    std::string type, database, table;
    // The table quoted on its own, with the dialect's closing quote doubled inside it.
    std::string ident;      // QuoteIdent(table)
    // The name as DML would write it, in schema or database form depending on the dialect.
    std::string qualified;  // QualifiedTable(database, table)
    // The name as ALTER statements write it. It differs from qualified only on MSSQL, where the
    // database is added in front.
    std::string alter;      // AlterTableName(database, table)
  };
  const std::vector<Case> cases = {
      {"mariadb", "d", "a`b", "`a``b`", "`d`.`a``b`", "`d`.`a``b`"},
      {"mysql", "", "x.y", "`x.y`", "`x.y`", "`x.y`"},
      {"postgresql", "app", "a.b.c", "\"a.b.c\"", "\"a\".\"b.c\"", "\"a\".\"b.c\""},
      {"postgresql", "", "sales.orders", "\"sales.orders\"", "\"sales\".\"orders\"",
       "\"sales\".\"orders\""},
      {"postgresql", "app", "Or\"ders", "\"Or\"\"ders\"", "\"Or\"\"ders\"", "\"Or\"\"ders\""},
      {"sqlite", "main", "my.table", "\"my.table\"", "\"my.table\"", "\"my.table\""},
      {"mssql", "d", "a]b[", "[a]]b[]", "[dbo].[a]]b[]", "[d].[dbo].[a]]b[]"},
      {"mssql", "d", "sales.t", "[sales.t]", "[sales].[t]", "[d].[sales].[t]"},
      {"oracle", "HR", "SCOTT.EMP", "\"SCOTT.EMP\"", "\"SCOTT\".\"EMP\"", "\"SCOTT\".\"EMP\""},
      // Oracle keeps schemas in upper case and tables as stored.
      {"oracle", "hr", "t", "\"t\"", "\"HR\".\"t\"", "\"HR\".\"t\""},
      {"oracle", "HR", "scott.EMP", "\"scott.EMP\"", "\"SCOTT\".\"EMP\"", "\"SCOTT\".\"EMP\""},
  };
  // All three builders are checked on every row, so a change to the split rule shows up in each
  // form that uses it.
  for (const auto& c : cases) {
    const Dialect& d = D(c.type);
    EXPECT_EQ(d.QuoteIdent(c.table), c.ident) << c.type << " " << c.table;
    EXPECT_EQ(d.QualifiedTable(c.database, c.table), c.qualified) << c.type << " " << c.table;
    EXPECT_EQ(d.AlterTableName(c.database, c.table), c.alter) << c.type << " " << c.table;
  }
  // Oracle's quoted names have no escape for a double quote: refused.
  for (const std::string& name : {std::string("a\"b"), std::string("HR.a\"b")}) {
    // The refusal must come as the error kOracleQuoteInName, both for a bare name and for a name
    // whose table part follows a schema.
    EXPECT_EQ(ostrel::testing::ErrorOf([&] { D("oracle").QualifiedTable("HR", name); }),
              kOracleQuoteInName);
  }
  // A name with no dot keeps an empty schema; the database argument is not used as the schema.
  TableName pg = D("postgresql").SplitTable("app", "plain");
  EXPECT_EQ(pg.schema, "");
  EXPECT_EQ(pg.name, "plain");
}

// A NUL in any name an operation takes is refused, whatever the dialect and
// wherever in the statement the name stands, rather than left out (which
// would name another object: "keep\0me" is not keepme).
TEST(Dialect, NamesHoldingNulAreRefused) {
  // The explicit length 7 keeps the embedded NUL. Built from the literal alone, the string would
  // stop at the NUL and hold only "keep".
  const std::string nul("keep\0me", 7);
  const ValueMap values = {{"a", 1}};
  // A value map whose single column name holds the NUL, so the row builders meet it as a column
  // rather than as a table.
  const ValueMap nul_column = {{nul, 1}};
  TableColumn column;
  column.name = nul;
  column.type = "int";
  Index index;
  index.name = nul;
  // The index's own columns are plain, so only the index name carries the NUL.
  index.columns = std::vector<std::string>{"a"};
  using Build = std::function<std::string(const Dialect&)>;
  // Each builder passes the NUL name to one entry point, in one position: a bare table, the schema
  // part of "nul.t", a table with a suffix, a column key, a column definition or an index name.
  const std::vector<std::pair<std::string, Build>> builds = {
      {"QuoteIdent", [&](const Dialect& d) { return d.QuoteIdent(nul); }},
      {"QualifiedTable", [&](const Dialect& d) { return d.QualifiedTable("db", nul); }},
      {"schema", [&](const Dialect& d) { return d.QualifiedTable("db", nul + ".t"); }},
      {"DeleteAllRowsSQL", [&](const Dialect& d) { return d.DeleteAllRowsSQL("", nul); }},
      {"DropTableSQL", [&](const Dialect& d) { return d.DropTableSQL("", nul + "2"); }},
      {"InsertRowSQL", [&](const Dialect& d) { return d.InsertRowSQL("", "t", nul_column).sql; }},
      {"UpdateRowSQL",
       [&](const Dialect& d) { return d.UpdateRowSQL("", "t", values, nul_column).sql; }},
      {"DeleteRowSQL", [&](const Dialect& d) { return d.DeleteRowSQL("", "t", nul_column).sql; }},
      {"ColumnDefinition", [&](const Dialect& d) { return d.ColumnDefinition(column); }},
      {"CreateIndexSQL",
       [&](const Dialect& d) {
         // The table here is plain, so a refusal can come only from the NUL in the index name.
         return d.CreateIndexSQL("ALTER TABLE x", {"", "t"}, index);
       }},
      {"ResolveTable",
       [&](const Dialect& d) {
         // The existence callback accepts every reading, so resolution cannot fail for lack of a
         // table and the NUL alone must stop it.
         return ResolveTable(d, "", nul, [](const TableName&) { return true; }).name;
       }},
  };
  // A builder that returns text fails the case and the text is reported. Only an Error whose
  // message equals kNulInName passes, and any other exception escapes and fails the test.
  auto refused = [&](const std::string& type, const std::string& what, const Build& build) {
    try {
      std::string text = build(D(type));
      ADD_FAILURE() << type << " " << what << " gave " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), kNulInName) << type << " " << what;
    }
  };
  // Every builder is run on every SQL dialect, including the two whose limits travel as options.
  for (const char* type : {"mysql", "postgresql", "sqlite", "mssql", "oracle"}) {
    for (const auto& [what, build] : builds) refused(type, what, build);
  }
  // The statements that name a database or cascade where the dialect does.
  const std::vector<std::tuple<std::string, std::string, Build>> only = {
      {"mysql", "UseDatabaseSQL", [&](const Dialect& d) { return d.UseDatabaseSQL(nul); }},
      {"mysql", "TriggersSQL", [&](const Dialect& d) { return d.TriggersSQL(nul); }},
      {"mysql", "database", [&](const Dialect& d) { return d.QualifiedTable(nul, "t"); }},
      {"mssql", "database", [&](const Dialect& d) { return d.AlterTableName(nul, "t"); }},
      {"oracle", "database", [&](const Dialect& d) { return d.QualifiedTable(nul, "t"); }},
      {"mysql", "DropTableCascadeSQL",
       [&](const Dialect& d) { return d.DropTableCascadeSQL("", nul); }},
      {"postgresql", "DropTableCascadeSQL",
       [&](const Dialect& d) { return d.DropTableCascadeSQL("", nul); }},
  };
  // These entry points produce a database name or a cascade only on the dialects listed, so they
  // are checked only there.
  for (const auto& [type, what, build] : only) refused(type, what, build);
}

// A name with more than one "." is read every way it can be in a dialect
// with schemas, and resolved to the one reading that exists.
TEST(Dialect, TableNamesWithSeveralDotsResolveToTheTableThatExists) {
  const Dialect& pg = D("postgresql");
  const Dialect& my = D("mysql");
  // For PostgreSQL, "a.b.c" has two readings, one for each dot, with the split at the first dot
  // listed first.
  auto splits = pg.TableSplits("", "a.b.c");
  ASSERT_EQ(splits.size(), 2u);
  EXPECT_EQ(splits[0].schema, "a");
  EXPECT_EQ(splits[0].name, "b.c");
  EXPECT_EQ(splits[1].schema, "a.b");
  EXPECT_EQ(splits[1].name, "c");
  // A single dot leaves only one reading.
  EXPECT_EQ(pg.TableSplits("", "s.t").size(), 1u);
  // MySQL never splits: the whole dotted text is the table name in the given database.
  EXPECT_EQ(my.TableSplits("db", "a.b.c").size(), 1u);
  EXPECT_EQ(my.TableSplits("db", "a.b.c")[0].name, "a.b.c");

  struct Case {
    std::string type, table;
    // Each table in the simulated catalogue, written schema and name joined by "|".
    std::vector<std::string> existing;  // "schema|name"
    // The reading expected back, in the same form, or the exact message of the Error thrown.
    std::string want;                   // "schema|name", or the error
  };
  const std::vector<Case> cases = {
      {"postgresql", "a.b.c", {"a.b|c"}, "a.b|c"},
      {"postgresql", "a.b.c", {"a|b.c"}, "a|b.c"},
      {"postgresql", "a.b.c", {}, "a|b.c"},
      {"postgresql", "a.b.c", {"a|b.c", "a.b|c"}, "ambiguous table name: a.b.c"},
      {"mssql", "x.y.z.w", {"x.y|z.w"}, "x.y|z.w"},
      {"oracle", "x.y.z", {"X|y.z", "X.Y|z"}, "ambiguous table name: x.y.z"},
      {"oracle", "x.y.z", {"X.Y|z"}, "X.Y|z"},
      {"postgresql", "s.t", {"nothing|at all"}, "s|t"},
      {"mysql", "a.b.c", {"|a.b.c"}, "|a.b.c"},
  };
  for (const auto& c : cases) {
    // Counts catalogue lookups, so the test can check that a name with one reading never asks.
    int asked = 0;
    // Reports a reading as existing when its "schema|name" key is in the case's list.
    auto exists = [&](const TableName& t) {
      ++asked;
      std::string key = t.schema + "|" + t.name;
      return std::find(c.existing.begin(), c.existing.end(), key) != c.existing.end();
    };
    std::string got;
    try {
      // Cases to trace: when no reading exists, the first split "a|b.c" is returned; when both
      // exist, the name is refused as ambiguous. Oracle upper-cases the schema, so "x.y.z" is
      // looked up as "X|y.z" and "X.Y|z".
      TableName t = ResolveTable(D(c.type), "", c.table, exists);
      got = t.schema + "|" + t.name;
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.type << " " << c.table;
    // A name with one reading needs no catalogue.
    if (D(c.type).TableSplits("", c.table).size() == 1) {
      EXPECT_EQ(asked, 0) << c.table;
    }
  }
  // The schema and name go into the existence query as string literals with a single quote
  // doubled, and a dot inside the schema stays part of it.
  EXPECT_NE(
      pg.TableExistsSQL({"sch.dot", "it's"}).find("n.nspname = 'sch.dot' AND c.relname = 'it''s'"),
      std::string::npos);
}

// Checks how each dialect writes text as a literal. MySQL escapes backslash, NUL, newline, return
// and \x1a. PostgreSQL switches to an E'' string only when it needs an escape, so "O'Brien \\"
// keeps its backslash single, and it drops NUL. The other dialects build characters such as
// newline outside the quotes and join the pieces.
TEST(Dialect, Literals) {
  struct Case {
    std::string type, text, want;
  };
  const std::vector<Case> cases = {
      {"mysql", "it's\\db", "'it''s\\\\db'"},
      {"mysql", std::string("a\0b\nc\rd\x1a", 8), "'a\\0b\\nc\\rd\\Z'"},
      {"mysql", "", "''"},
      {"mysql", std::string("a\\b'c\0d\ne\rf\x1ag\"", 14), "'a\\\\b''c\\0d\\ne\\rf\\Zg\"'"},
      {"postgresql", "O'Brien \\", "'O''Brien \\'"},
      {"postgresql", "a\nb\\'", "E'a\\nb\\\\'''"},
      {"postgresql", std::string("a\0b", 3), "'ab'"},
      {"sqlite", "it's", "'it''s'"},
      {"sqlite", "a\n\rb\n", "'a'||char(10,13)||'b'||char(10)"},
      {"sqlite", "", "''"},
      {"mssql", "it's\n", "CAST(N'it''s' AS nvarchar(max)) + NCHAR(10)"},
      {"mssql", "a\nb", "CAST(N'a' AS nvarchar(max)) + NCHAR(10) + N'b'"},
      {"mssql", "\nx' + y", "CAST(NCHAR(10) AS nvarchar(max)) + N'x'' + y'"},
      {"mssql", "a + b'\nc", "CAST(N'a + b''' AS nvarchar(max)) + NCHAR(10) + N'c'"},
      {"mssql", "plain", "N'plain'"},
      {"oracle", "\r\nx", "CHR(13) || CHR(10) || 'x'"},
  };
  // Examples: SQLite joins the adjacent \n\r into one char(10,13). MSSQL casts only its first
  // piece to nvarchar(max) and leaves a lone piece as N'plain'.
  for (const auto& c : cases) EXPECT_EQ(D(c.type).Literal(c.text), c.want) << c.type << c.text;
}

TEST(Dialect, RowEditStatements) {
  ValueMap key = {{"id", 7}};
  // The null value must reach the arguments as a JSON null, bound rather than written into the
  // SQL.
  ValueMap values = {{"name", "x"}, {"n", nullptr}};
  struct Case {
    std::string type, insert, update, remove;
  };
  // Placeholders are ? on MySQL and MSSQL, $n on PostgreSQL and :n on Oracle, and are numbered
  // across SET and then WHERE. Columns come out as n before name, in the map's iteration order
  // rather than the order given.
  const std::vector<Case> cases = {
      {"mysql", "INSERT INTO `d`.`t` (`n`, `name`) VALUES (?, ?)",
       "UPDATE `d`.`t` SET `n` = ?, `name` = ? WHERE `id` = ?",
       "DELETE FROM `d`.`t` WHERE `id` = ?"},
      {"postgresql", "INSERT INTO \"s\".\"t\" (\"n\", \"name\") VALUES ($1, $2)",
       "UPDATE \"s\".\"t\" SET \"n\" = $1, \"name\" = $2 WHERE \"id\" = $3",
       "DELETE FROM \"s\".\"t\" WHERE \"id\" = $1"},
      {"oracle", "INSERT INTO \"S\".\"t\" (\"n\", \"name\") VALUES (:1, :2)",
       "UPDATE \"S\".\"t\" SET \"n\" = :1, \"name\" = :2 WHERE \"id\" = :3",
       "DELETE FROM \"S\".\"t\" WHERE \"id\" = :1"},
      {"mssql", "INSERT INTO [s].[t] ([n], [name]) VALUES (?, ?)",
       "UPDATE [s].[t] SET [n] = ?, [name] = ? WHERE [id] = ?",
       "DELETE FROM [s].[t] WHERE [id] = ?"},
  };
  for (const auto& c : cases) {
    const Dialect& d = D(c.type);
    // MySQL takes the plain name and qualifies it with database d. The others split "s.t" into
    // schema s, Oracle upper-casing it to S, and none of them puts the database into these
    // statements.
    std::string table = c.type == "mysql" ? "t" : "s.t";
    BoundStatement insert = d.InsertRowSQL("d", table, values);
    EXPECT_EQ(insert.sql, c.insert);
    EXPECT_EQ(insert.args, (std::vector<Json>{nullptr, "x"}));
    BoundStatement update = d.UpdateRowSQL("d", table, key, values);
    EXPECT_EQ(update.sql, c.update);
    EXPECT_EQ(update.args, (std::vector<Json>{nullptr, "x", 7}));  // new values, then the key
    BoundStatement remove = d.DeleteRowSQL("d", table, key);
    EXPECT_EQ(remove.sql, c.remove);
    EXPECT_EQ(remove.args, std::vector<Json>{7});
  }
  // An empty value map is accepted and gives empty column and value lists.
  EXPECT_EQ(D("sqlite").InsertRowSQL("", "t", {}).sql, "INSERT INTO \"t\" () VALUES ()");
  EXPECT_EQ(D("sqlite").DeleteRowSQL("", "t", {}).sql, "DELETE FROM \"t\" WHERE ");
}

// Another server's column types in PostgreSQL's catalogue words; its own
// spellings, and every type on the other dialects, unchanged.
TEST(Dialect, NativeTypes) {
  // Translates types from the source server into PostgreSQL's words; a type already in those words
  // passes through.
  const Dialect& pg = D("postgresql");
  const std::pair<const char*, const char*> cases[] = {
      {"int(11)", "integer"},
      {"int(10) unsigned", "bigint"},
      {"tinyint(1)", "smallint"},
      {"bigint(20) unsigned", "numeric(20,0)"},
      {"mediumint(9)", "integer"},
      {"decimal(10,2)", "numeric(10,2)"},
      {"varchar(160)", "character varying(160)"},
      {"char(2)", "character(2)"},
      {"datetime", "timestamp without time zone"},
      {"datetime(6)", "timestamp(6) without time zone"},
      {"double", "double precision"},
      {"float", "real"},
      {"longtext", "text"},
      {"mediumblob", "bytea"},
      {"varbinary(16)", "bytea"},
      {"enum('a','b')", "text"},
      {"year(4)", "smallint"},
      // PostgreSQL's own.
      {"integer", "integer"},
      {"character varying(160)", "character varying(160)"},
      {"timestamp(3) with time zone", "timestamp(3) with time zone"},
      {"double precision", "double precision"},
      {"numeric(10,2)", "numeric(10,2)"},
      {"uuid", "uuid"},
      {"text[]", "text[]"},
  };
  // For example, "int(10) unsigned" becomes bigint and "bigint(20) unsigned" becomes
  // numeric(20,0), so every unsigned value still fits.
  for (auto [from, want] : cases) EXPECT_EQ(pg.NativeType(from), want) << from;
  // Other dialects return every type unchanged.
  EXPECT_EQ(D("mysql").NativeType("int(11)"), "int(11)");
  EXPECT_EQ(D("sqlite").NativeType("NVARCHAR(120)"), "NVARCHAR(120)");
}

// PostgreSQL's and SQLite's column types in MariaDB's catalogue words, each
// holding every value of the other's; MySQL's own spellings unchanged.
TEST(Dialect, NativeTypesOnMySQL) {
  // MariaDB translates PostgreSQL and SQLite types. A character varying longer than varchar
  // allows, or with no length at all, falls back to longtext, and a timestamp with no precision
  // gets datetime(6).
  const Dialect& my = D("mariadb");
  const Dialect& lite = D("sqlite");
  const std::pair<const char*, const char*> cases[] = {
      // PostgreSQL's, as format_type writes them.
      {"smallint", "smallint"},
      {"integer", "int(11)"},
      {"bigint", "bigint"},
      {"real", "float"},
      {"double precision", "double"},
      {"numeric(10,2)", "decimal(10,2)"},
      {"numeric(12)", "decimal(12,0)"},
      {"character varying(120)", "varchar(120)"},
      {"character varying", "longtext"},
      {"character varying(100000)", "longtext"},
      {"character(3)", "varchar(3)"},
      {"character", "varchar(1)"},
      {"bytea", "longblob"},
      {"boolean", "tinyint(1)"},
      {"uuid", "char(36)"},
      {"jsonb", "longtext"},
      {"date", "date"},
      {"timestamp without time zone", "datetime(6)"},
      {"timestamp(3) without time zone", "datetime(3)"},
      {"timestamp(0) without time zone", "datetime"},
      {"time without time zone", "time(6)"},
      {"time(2) without time zone", "time(2)"},
      // SQLite's declared types (after its PortableColumn for INTEGER).
      {"NVARCHAR(120)", "varchar(120)"},
      {"NUMERIC(10,2)", "decimal(10,2)"},
      {"DATETIME", "datetime"},
      {"BOOLEAN", "tinyint(1)"},
      // MySQL's own.
      {"int(11)", "int(11)"},
      {"int", "int"},
      {"INT", "INT"},
      {"int(10) unsigned", "int(10) unsigned"},
      {"tinyint(1)", "tinyint(1)"},
      {"bigint(20) unsigned", "bigint(20) unsigned"},
      {"decimal(10,2) unsigned", "decimal(10,2) unsigned"},
      {"varchar(160)", "varchar(160)"},
      {"datetime(6)", "datetime(6)"},
      {"double", "double"},
      {"float", "float"},
      {"longtext", "longtext"},
      {"text", "text"},
      {"blob", "blob"},
      {"char(36)", "char(36)"},
      {"json", "json"},
      {"timestamp", "timestamp"},
      {"timestamp(6)", "timestamp(6)"},
      {"mediumblob", "mediumblob"},
      {"enum('a','b')", "enum('a','b')"},
      {"year(4)", "year(4)"},
  };
  // The MySQL spellings at the end of the table, in any case, must come back exactly as given.
  for (auto [from, want] : cases) EXPECT_EQ(my.NativeType(from), want) << from;
  // No MySQL type holds these: the copy is refused, with the reason.
  for (const char* type : {"numeric", "NUMERIC", "numeric(70,2)", "timestamp with time zone",
                           "time with time zone", "timestamp(3) with time zone"}) {
    // Unbounded numerics, numerics wider than MySQL's decimal, and times with a zone have no MySQL
    // type, so NativeType throws Error.
    EXPECT_THROW(my.NativeType(type), Error) << type;
  }
  // SQLite's integers hold 64 bits, its reals 8 bytes, whatever their
  // declared word; its rowid mark is its own.
  const std::pair<const char*, const char*> lite_cases[] = {
      {"INTEGER", "bigint"},
      {"INT", "bigint"},
      {"SMALLINT", "bigint"},
      {"REAL", "double"},
      {"FLOAT", "double"},
      {"DOUBLE", "double"},
      {"TEXT", "longtext"},
      {"CLOB", "longtext"},
      {"BLOB", "longblob"},
      {"CHAR(2)", "varchar(2)"},
      {"VARCHAR(30)", "varchar(30)"},
      {"TIMESTAMP", "datetime"},
      {"DATETIME", "datetime"},
      {"NUMERIC(10,2)", "decimal(10,2)"},
      {"NVARCHAR(40)", "varchar(40)"},
  };
  // SQLite's types first go through its PortableColumn and only then through MariaDB's NativeType,
  // so SMALLINT reaches the target as bigint.
  for (auto [from, want] : lite_cases) {
    TableColumn c;
    c.type = from;
    EXPECT_EQ(my.NativeType(lite.PortableColumn(c).type), want) << from;
  }
  // PostgreSQL's text and json are MySQL's words too, for less: longtext.
  for (auto [from, want] : {std::pair{"text", "longtext"}, std::pair{"json", "longtext"},
                            std::pair{"jsonb", "longtext"}, std::pair{"integer", "int(11)"}}) {
    TableColumn c;
    c.type = from;
    // PostgreSQL's PortableColumn is applied first, so text, json and jsonb become longtext rather
    // than keeping MySQL's shorter types of the same name.
    EXPECT_EQ(my.NativeType(D("postgresql").PortableColumn(c).type), want) << from;
  }
  TableColumn rowid;
  rowid.type = "INTEGER";
  rowid.extra = "rowid";
  // SQLite's PortableColumn clears its own rowid mark.
  EXPECT_EQ(lite.PortableColumn(rowid).extra, "");
  // PostgreSQL's PortableColumn leaves such a column whole.
  EXPECT_EQ(D("postgresql").PortableColumn(rowid), rowid);
}

// Another server's defaults as the target's catalogue reports the default
// it is given: MariaDB's COLUMN_DEFAULT, PostgreSQL's pg_get_expr.
TEST(Dialect, NativeDefaults) {
  const Dialect& my = D("mariadb");
  const Dialect& pg = D("postgresql");
  const Dialect& lite = D("sqlite");
  struct Case {
    const Dialect* to;
    const Dialect* from;
    // The target column's type, which decides the scale and the cast of the default.
    const char* type;  // the target's type
    const char* value;
    const char* want;
  };
  // Cases to trace: PostgreSQL's "'-3'::numeric" into decimal(10,2) becomes -3.00 at the column's
  // scale. A nextval or NULL default becomes "", meaning none. MariaDB's "-1" into an integer
  // becomes "'-1'::integer", while a positive 0.50 is kept bare.
  const Case cases[] = {
      // PostgreSQL's into MariaDB.
      {&my, &pg, "datetime(6)", "now()", "current_timestamp(6)"},
      {&my, &pg, "datetime(6)", "CURRENT_TIMESTAMP", "current_timestamp(6)"},
      {&my, &pg, "datetime(3)", "CURRENT_TIMESTAMP(3)", "current_timestamp(3)"},
      {&my, &pg, "datetime", "LOCALTIMESTAMP", "current_timestamp()"},
      {&my, &pg, "date", "CURRENT_DATE", "curdate()"},
      {&my, &pg, "varchar(20)", "'it''s'::character varying", "'it''s'"},
      {&my, &pg, "longtext", "'a\\b'::text", "'a\\\\b'"},
      {&my, &pg, "longtext", "'it''s'::text", "'it\\'s'"},
      {&my, &pg, "longblob", "'''x'::bytea", "'\\'x'"},
      {&my, &pg, "varchar(5)", "'''x'::character varying", "'''x'"},
      {&my, &pg, "longtext", "E'a\\nb'::text", "'a\\nb'"},
      {&my, &pg, "date", "'2020-01-01'::date", "'2020-01-01'"},
      {&my, &pg, "smallint(6)", "'-1'::integer", "-1"},
      {&my, &pg, "decimal(10,2)", "0.5", "0.50"},
      {&my, &pg, "decimal(10,2)", "'-3'::numeric", "-3.00"},
      {&my, &pg, "double", "1.5", "1.5"},
      {&my, &pg, "tinyint(1)", "true", "1"},
      {&my, &pg, "tinyint(1)", "false", "0"},
      {&my, &pg, "int(11)", "nextval('t_id_seq'::regclass)", ""},
      {&my, &pg, "varchar(5)", "NULL::character varying", ""},
      {&my, &pg, "char(36)", "gen_random_uuid()", "gen_random_uuid()"},
      // SQLite's into MariaDB.
      {&my, &lite, "datetime", "CURRENT_TIMESTAMP", "current_timestamp()"},
      {&my, &lite, "longtext", "'a\\b'", "'a\\\\b'"},
      {&my, &lite, "bigint(20)", "(0)", "0"},
      {&my, &lite, "longtext", "datetime('now')", "datetime('now')"},
      // MariaDB's into PostgreSQL.
      {&pg, &my, "timestamp without time zone", "current_timestamp()", "CURRENT_TIMESTAMP"},
      {&pg, &my, "timestamp(6) without time zone", "current_timestamp(6)", "CURRENT_TIMESTAMP(6)"},
      {&pg, &my, "date", "curdate()", "CURRENT_DATE"},
      {&pg, &my, "character varying(20)", "'it''s'", "'it''s'::character varying"},
      {&pg, &my, "text", "'a\\\\b'", "'a\\b'::text"},
      {&pg, &my, "character(3)", "'ab'", "'ab'::bpchar"},
      {&pg, &my, "timestamp without time zone", "'2020-01-01 00:00:00'",
       "'2020-01-01 00:00:00'::timestamp without time zone"},
      {&pg, &my, "integer", "-1", "'-1'::integer"},
      {&pg, &my, "bigint", "-5000000000", "'-5000000000'::bigint"},
      {&pg, &my, "numeric(10,2)", "-0.50", "'-0.50'::numeric"},
      {&pg, &my, "numeric(10,2)", "0.50", "0.50"},
      {&pg, &my, "smallint", "1", "1"},
      {&pg, &my, "character varying(5)", "NULL", ""},
  };
  // Each case builds a nullable column of the target type holding the source default, then asks
  // the target dialect to rewrite it for the source dialect.
  for (const auto& c : cases) {
    TableColumn col;
    col.type = c.type;
    col.nullable = true;
    col.default_value = c.value;
    // The target dialect reads the default as the source dialect wrote it, which is why the
    // escaped backslash in MariaDB's 'a\\\\b' becomes a single one for PostgreSQL.
    EXPECT_EQ(c.to->NativeDefault(col, *c.from), c.want) << c.value << " as " << c.type;
  }
  // The default dialect keeps every default.
  TableColumn col;
  // SQLite's NativeDefault returns the default unchanged even when it comes from PostgreSQL.
  col.default_value = "now()";
  EXPECT_EQ(lite.NativeDefault(col, pg), "now()");
}

// Checks the helper statements the upper layers run. An empty string is what a dialect returns
// when it has no such statement.
TEST(Dialect, StatementsForTheLayersAbove) {
  const Dialect& my = D("mysql");
  const Dialect& pg = D("postgresql");
  const Dialect& lite = D("sqlite");
  // The database name is quoted, with its backtick doubled.
  EXPECT_EQ(my.UseDatabaseSQL("we`ird"), "USE `we``ird`");
  EXPECT_EQ(pg.UseDatabaseSQL("app"), "");
  EXPECT_EQ(my.ForeignKeyChecksSQL(false), "SET FOREIGN_KEY_CHECKS=0");
  EXPECT_EQ(my.ForeignKeyChecksSQL(true), "SET FOREIGN_KEY_CHECKS=1");
  EXPECT_EQ(pg.ForeignKeyChecksSQL(false), "");
  // MySQL's drop has no CASCADE, PostgreSQL's has one and splits the schema from the table, and
  // SQLite has no such statement.
  EXPECT_EQ(my.DropTableCascadeSQL("shop", "o"), "DROP TABLE IF EXISTS `shop`.`o`");
  EXPECT_EQ(pg.DropTableCascadeSQL("app", "s.o"), "DROP TABLE IF EXISTS \"s\".\"o\" CASCADE");
  EXPECT_EQ(lite.DropTableCascadeSQL("", "o"), "");
  // DropTableSQL ends with a semicolon, unlike the cascade form.
  EXPECT_EQ(my.DropTableSQL("shop", "o"), "DROP TABLE `shop`.`o`;");
  EXPECT_EQ(pg.DeleteAllRowsSQL("app", "s.o"), "DELETE FROM \"s\".\"o\"");
  // Only fragments of the trigger queries are checked: MySQL filters on the schema, PostgreSQL
  // reads information_schema, and SQLite reads sqlite_master.
  EXPECT_NE(my.TriggersSQL("x").find("TRIGGER_SCHEMA = 'x'"), std::string::npos);
  EXPECT_NE(pg.TriggersSQL("x").find("information_schema.triggers"), std::string::npos);
  EXPECT_NE(lite.TriggersSQL("x").find("FROM sqlite_master WHERE type = 'trigger'"),
            std::string::npos);
  // MSSQL and Oracle give no trigger query.
  for (const char* type : {"mssql", "oracle"}) EXPECT_EQ(D(type).TriggersSQL("x"), "");
}

// MySQL refuses a designed column whose type is no type or whose default
// could end its statement, whichever way the server reads backslashes.
TEST(Dialect, DesignedColumnsOnMySQL) {
  // Each case is a type and default for a designed column, and whether MySQL accepts them.
  struct Case {
    std::string type, default_value;
    bool ok;
  } cases[] = {
      {"decimal(10,2)", "", true},
      {"enum('a','b')", "'a'", true},
      {"set('it''s', 'b_c')", "", true},
      {"int unsigned", "1", true},
      {"varchar(255)", "'x;y'", true},
      {"varchar(9)", "`a;b`", true},
      {"int); DROP TABLE other; --", "", false},
      {"int; DROP TABLE other", "", false},
      {"enum('a\\', ');DROP TABLE other;-- ')", "", false},
      {"enum('a", "", false},
      {"decimal(10.2)", "", false},
      {"int -- x", "", false},
      {"int #", "", false},
      {"int$", "", false},
      {"int", "'x'); DROP TABLE other; --'", false},
      {"int", "1; DROP TABLE other", false},
      {"int", "'a\\'; DROP TABLE other; '", false},
      {"int", "1 /*! ; DROP TABLE other */", false},
      // A quote inside a comment opens nothing: the ";" after the line ends it.
      {"int", "1 -- '\n; DROP TABLE other", false},
      {"int", "1 # '\n; DROP TABLE other", false},
  };
  const Dialect& my = D("mysql");
  for (const auto& c : cases) {
    TableColumn column;
    column.name = "c";
    column.type = c.type;
    column.default_value = c.default_value;
    // Accepted columns must not throw anything; refused ones must throw Error in particular.
    if (c.ok) {
      EXPECT_NO_THROW(my.CheckDesignedColumn(column)) << c.type << " " << c.default_value;
    } else {
      EXPECT_THROW(my.CheckDesignedColumn(column), Error) << c.type << " " << c.default_value;
    }
  }
  TableColumn any;
  any.type = "int); DROP TABLE other; --";
  // PostgreSQL accepts any type here, even one that would be refused on MySQL.
  EXPECT_NO_THROW(D("postgresql").CheckDesignedColumn(any));
}

// Oracle commits DDL statement by statement too: a designed column whose
// type or default could split its statement under the terminator rule is
// refused, naming the column.
TEST(Dialect, DesignedColumnsOnOracle) {
  // The error text names the column as given, "C", and says whether the type or the default was at
  // fault.
  struct Case {
    std::string type, default_value, error;
  } cases[] = {
      {"NUMBER(10,2)", "0", "<no error>"},
      {"VARCHAR2(100 CHAR)", "'a;b'", "<no error>"},
      {"TIMESTAMP(6) WITH TIME ZONE", "SYSTIMESTAMP", "<no error>"},
      {"INTERVAL DAY(2) TO SECOND(6)", "", "<no error>"},
      {"\"HR\".\"POINT\"", "", "<no error>"},
      {"VARCHAR2(10)", "q'[x;y]'", "<no error>"},
      {"NUMBER; DROP TABLE x", "", "column C: not a column type: NUMBER; DROP TABLE x"},
      {"NUMBER -- x", "", "column C: not a column type: NUMBER -- x"},
      {"VARCHAR2(10)", "'x'); DROP TABLE x; --'",
       "column C: not a default value: 'x'); DROP TABLE x; --'"},
      {"NUMBER", "1; DROP TABLE x", "column C: not a default value: 1; DROP TABLE x"},
      {"NUMBER", "1\n/\nDROP TABLE x", "column C: not a default value: 1\n/\nDROP TABLE x"},
      {"NUMBER", "1 -- x", "column C: not a default value: 1 -- x"},
      {"VARCHAR2(10)", "'open", "column C: not a default value: 'open"},
  };
  // An accepted column is expected to give "<no error>". The q'[...]' quote and a quoted type name
  // pass, while a default that puts "/" on a line of its own is refused.
  for (const auto& c : cases) {
    TableColumn column;
    column.name = "C";
    column.type = c.type;
    column.default_value = c.default_value;
    // The whole message is compared, so a change to its wording or to the column naming fails
    // these cases.
    EXPECT_EQ(ostrel::testing::ErrorOf([&] { D("oracle").CheckDesignedColumn(column); }), c.error)
        << c.type << " " << c.default_value;
  }
}

}  // namespace
}  // namespace ostrel::driver
