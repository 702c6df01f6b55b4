// The Oracle driver without an Oracle server: the loader for real, the
// connect string, the terminator rule, the cells and type texts, and every
// statement and bind through the Connection seam, answered with fed rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/oracle/oci.h"
#include "driver/oracle/testing.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

using namespace seam;

// A Driver built on the real connector answers Type and Features without connecting; Features is
// compared as an ordered vector, so reordering the list fails the test.
TEST(OracleDriver, Identity) {
  Driver d(OciConnector());
  EXPECT_EQ(d.Type(), "oracle");
  EXPECT_EQ(d.Features(), (std::vector<Feature>{"sql", "transactions", "stored_procedures",
                                                "functions", "views", "foreign_keys", "users",
                                                "explain", "schemas", "process_list", "triggers"}));
}

// ---- the loader, for real

TEST(OracleClient, LoaderSaysWhatIsMissing) {
  // A library path from the build that loads but lacks OCIHandleAlloc; because binding stops at
  // the first missing name and OCIHandleAlloc comes second, this library must still export
  // OCIEnvNlsCreate.
  const std::string partial = OSTREL_PARTIAL_CLIENT;
  const std::string not_found =
      "Oracle client library not found (libclntsh.so): install Oracle Instant Client or set "
      "OSTREL_ORACLE_CLIENT to its path";
  struct Case {
    ClientSearch search;
    std::string error;
  };
  // Traced through OpenClient: a relative ORACLE_HOME is skipped silently, an absolute one that
  // holds nothing still reports only the bare libclntsh.so, and an explicit path that is not a
  // folder is reported exactly as given.
  const std::vector<Case> cases = {
      {{"", ""}, not_found},
      {{"", "/nonexistent/oracle"}, not_found},
      {{"", "relative/home"}, not_found},
      {{"lib/libclntsh.so", ""}, "OSTREL_ORACLE_CLIENT must be an absolute path: lib/libclntsh.so"},
      {{"/nonexistent/libclntsh.so", ""},
       "Oracle client library not found (/nonexistent/libclntsh.so): install Oracle Instant "
       "Client or set OSTREL_ORACLE_CLIENT to its path"},
      {{"/nonexistent", ""},
       "Oracle client library not found (/nonexistent): install Oracle Instant Client or set "
       "OSTREL_ORACLE_CLIENT to its path"},
      {{partial, ""}, "Oracle client library " + partial + " lacks OCIHandleAlloc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { OpenClient(c.search); }), c.error) << c.search.explicit_path;
  }
}

TEST(OracleClient, WithoutTheClientConnectFailsAndNothingIsConnected) {
  // With both variables cleared, the search reduces to the bare name through the loader, so this
  // test expects no libclntsh.so on the loader's path; LoadClient keeps no failure, so the cleared
  // variables take effect.
  unsetenv("OSTREL_ORACLE_CLIENT");
  unsetenv("ORACLE_HOME");
  auto d = New();
  EXPECT_EQ(ErrorOf([&] { d->Connect(Context::Background(), Config()); }),
            "Oracle client library not found (libclntsh.so): install Oracle Instant Client or "
            "set OSTREL_ORACLE_CLIENT to its path");
  // A failed Connect leaves the driver unconnected, and both the statement path and the catalogue
  // path refuse with the same text.
  EXPECT_EQ(ErrorOf([&] { d->Execute(Context::Background(), "SELECT 1 FROM dual"); }),
            "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d->Tables(Context::Background(), "HR"); }), "not connected to database");
  // A bad host is refused before the library is looked for.
  ConnectionConfig bad = Config();
  bad.host = "h(x)";
  EXPECT_EQ(ErrorOf([&] { d->Connect(Context::Background(), bad); }), "invalid Oracle host: h(x)");
}

// The client's network failures say where: the older clients' texts, which
// name no address, get the address and what happened; a newer client's
// text, which names it, stays as it is; a refused login is not the network's.
TEST(OracleConnect, NetworkFailuresNameTheAddress) {
  struct Case {
    std::string client_text, error;
  } cases[] = {
      {"ORA-12541: TNS:no listener",
       "ORA-12541: TNS:no listener: db.example:1521 refused the connection"},
      {"ORA-12537: TNS:connection closed",
       "ORA-12537: TNS:connection closed: db.example:1521 closed the connection"},
      {"ORA-12170: TNS:Connect timeout occurred",
       "ORA-12170: TNS:Connect timeout occurred: db.example:1521 did not answer in time"},
      {"ORA-12541: Cannot connect. No listener at host db.example port 1521.",
       "ORA-12541: Cannot connect. No listener at host db.example port 1521."},
      {"ORA-01017: invalid username/password; logon denied",
       "ORA-01017: invalid username/password; logon denied"},
  };
  for (const auto& c : cases) {
    // The connector throws each case's client text, so only the driver's rewording of that error
    // is checked.
    Driver d([&](const Context&, const ConnectParams&) -> std::unique_ptr<Connection> {
      throw Error(c.client_text);
    });
    ConnectionConfig config = Config();
    config.host = "db.example";
    // Port 0 shows as 1521 in the expected texts, because the message names the address the
    // connect string filled in.
    config.port = 0;
    EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), config); }), c.error);
    // A failed connect leaves no connection held, so Ping reports not connected.
    EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
  }
}

// ---- the connect string

TEST(OracleConnect, ConnectStrings) {
  struct Case {
    std::string host;
    int port;
    std::string database, service_option, want;
  };
  // Rows traced: the service_name option ORCLPDB1 beats database XE, and an empty option falls
  // back to XE; "::1" gains brackets while "[::1]" keeps its own; every allowed character passes
  // in "svc.example_1-$#", while a blank, parenthesis, "=", "/" or "@" throws.
  const std::vector<Case> cases = {
      {"", 0, "XE", "ORCLPDB1", "localhost:1521/ORCLPDB1"},
      {"", 0, "XE", "", "localhost:1521/XE"},
      {"db", 1522, "XE", "", "db:1522/XE"},
      {"[::1]", 1521, "XE", "", "[::1]:1521/XE"},
      {"::1", 1521, "XE", "", "[::1]:1521/XE"},
      {"h(x)", 1521, "XE", "", "invalid Oracle host: h(x)"},
      {"a=b", 1521, "XE", "", "invalid Oracle host: a=b"},
      {"a/b", 1521, "XE", "", "invalid Oracle host: a/b"},
      {"u@h", 1521, "XE", "", "invalid Oracle host: u@h"},
      {"h x", 1521, "XE", "", "invalid Oracle host: h x"},
      {"h", 1521, "X)(Y", "", "invalid Oracle service name: X)(Y"},
      {"h", 1521, "XE", "svc.example_1-$#", "h:1521/svc.example_1-$#"},
      {"h", 1521, "XE", "a b", "invalid Oracle service name: a b"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config = Config();
    config.host = c.host;
    config.port = c.port;
    config.database = c.database;
    config.options = std::map<std::string, std::string>{{"service_name", c.service_option}};
    std::string got;
    try {
      got = ConnectString(config);
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.host << " " << c.database;
  }
}

TEST_F(Seam, PasswordIsOnlyAnAttribute) {
  // A connected driver refuses Connect, as the last check shows, so the fixture's connection is
  // dropped before connecting with the new password.
  driver_->Disconnect();
  ConnectionConfig c = Config();
  c.password = "p@s:s/w";
  driver_->Connect(Context::Background(), c);
  // The password's "@", ":" and "/" reach the connector only in its own field, and the connect
  // string stays db.example:1521/XE.
  EXPECT_EQ(script_->params.password, "p@s:s/w");
  EXPECT_EQ(script_->params.user, "scott");
  EXPECT_EQ(script_->params.connect_string, "db.example:1521/XE");
  EXPECT_EQ(ErrorOf([&] { driver_->Connect(Context::Background(), c); }), "already connected");
}

// ---- statements through the seam

TEST_F(Seam, TerminatorsAndStopAtTheFirstRefusal) {
  struct Case {
    std::string text;
    std::vector<std::string> sent;
  };
  // Rows traced: a trailing semicolon is cut from plain SQL but kept inside a PL/SQL block; a
  // slash line ends a unit and is not sent; a semicolon in a quoted literal does not split; two
  // plain statements are sent separately, in order.
  const std::vector<Case> cases = {
      {"SELECT 1 FROM dual;", {"SELECT 1 FROM dual"}},
      {"BEGIN x; END;", {"BEGIN x; END;"}},
      {"CREATE PROCEDURE p AS BEGIN NULL; END;\n/\n", {"CREATE PROCEDURE p AS BEGIN NULL; END;"}},
      {"SELECT 'a;b' FROM dual", {"SELECT 'a;b' FROM dual"}},
      {"CREATE TABLE t (a NUMBER);\nDROP TABLE t;", {"CREATE TABLE t (a NUMBER)", "DROP TABLE t"}},
  };
  for (const auto& c : cases) {
    script_->sent.clear();
    QueryResult r = driver_->Execute(Context::Background(), c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(script_->sent, c.sent) << c.text;
  }
  // Refusing the first of two statements checks that the second is never sent, that the server's
  // text becomes the result's error and that is_select stays false.
  Refuse("CREATE TABLE", "ORA-00955: name is already used by an existing object");
  script_->sent.clear();
  QueryResult r =
      driver_->Execute(Context::Background(), "CREATE TABLE t (a NUMBER);\nDROP TABLE t;");
  EXPECT_EQ(r.error, "ORA-00955: name is already used by an existing object");
  EXPECT_FALSE(r.is_select);
  EXPECT_EQ(script_->sent, (std::vector<std::string>{"CREATE TABLE t (a NUMBER)"}));
}

// isSelect: the server's own word that a statement is a query, or the first
// word after the blanks and comments the server skips (EXPLAIN PLAN returns
// no rows set). The fake answers none of these as a query.
TEST_F(Seam, RowStatementsByTheirFirstWord) {
  // The last row starts with a quote, so it has no first word, even though the literal spells
  // SELECT.
  const std::pair<std::string, bool> cases[] = {
      {"SELECT 1 FROM dual", true},
      {"\n\twith x as (select 1 from dual) select * from x", true},
      {"EXPLAIN PLAN FOR SELECT 1 FROM dual", true},
      {"/* plan */ EXPLAIN PLAN FOR SELECT 1 FROM dual", true},
      {"-- plan\nexplain plan for select 1 from dual;", true},
      {"UPDATE t SET a = 1", false},
      {"'SELECT'", false},
  };
  for (const auto& [text, is_select] : cases) {
    QueryResult r = driver_->Execute(Context::Background(), text);
    EXPECT_EQ(r.error, "") << text;
    EXPECT_EQ(r.is_select, is_select) << text;
  }
}

TEST_F(Seam, SchemaSwitchRidesOnTheHeldSession) {
  Answer("FROM emp", Texts({"N"}), {{"1"}});
  QueryResult r = driver_->Execute(Context::Background(), "SELECT n FROM emp", {.database = "hr"});
  EXPECT_EQ(r.error, "");
  // The schema "hr" is upper-cased and quoted for the switch, and the switch back to the login's
  // SCOTT follows the statement; with no session closed, one held session served all three
  // statements.
  EXPECT_EQ(script_->sent, (std::vector<std::string>{
                               "ALTER SESSION SET CURRENT_SCHEMA = \"HR\"", "SELECT n FROM emp",
                               "ALTER SESSION SET CURRENT_SCHEMA = \"SCOTT\""}));
  EXPECT_TRUE(script_->sessions_closed.empty());
  // The login's own schema needs no switch.
  script_->sent.clear();
  // "scott" upper-cases to the login's SCOTT, so only the statement is sent.
  driver_->Execute(Context::Background(), "SELECT n FROM emp", {.database = "scott"});
  EXPECT_EQ(script_->sent, (std::vector<std::string>{"SELECT n FROM emp"}));
}

TEST_F(Seam, FailedResetClosesTheSession) {
  // Only the switch back fails; the user's statement has already run, so its result carries no
  // error.
  Refuse("CURRENT_SCHEMA = \"SCOTT\"", "ORA-03113: end-of-file on communication channel");
  const int opened = script_->sessions_opened;
  QueryResult r = driver_->Execute(Context::Background(), "SELECT 1 FROM dual", {.database = "hr"});
  EXPECT_EQ(r.error, "");
  // The session whose reset failed is closed rather than reused; the next Execute opens a new
  // session and, being in the login's schema, sends no switch.
  EXPECT_EQ(script_->sessions_closed.size(), 1u);
  // The next caller gets a new session, in its login's schema.
  script_->sent.clear();
  driver_->Execute(Context::Background(), "SELECT 1 FROM dual");
  EXPECT_EQ(script_->sessions_opened, opened + 1);
  EXPECT_EQ(script_->sent, (std::vector<std::string>{"SELECT 1 FROM dual"}));
}

TEST_F(Seam, PinnedSessionSwitchesToo) {
  auto pinned = driver_->Pin(Context::Background(), "");
  // The mixed-case "Hr" is upper-cased like any schema, and the trailing semicolon is cut before
  // sending.
  pinned->Execute(Context::Background(), "DELETE FROM t;", {.database = "Hr"});
  EXPECT_EQ(script_->sent,
            (std::vector<std::string>{"ALTER SESSION SET CURRENT_SCHEMA = \"HR\"", "DELETE FROM t",
                                      "ALTER SESSION SET CURRENT_SCHEMA = \"SCOTT\""}));
}

TEST_F(Seam, RowLimitAndCap) {
  std::vector<std::vector<std::optional<std::string>>> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({std::to_string(i)});
  Answer("FROM ten", {{"N", "NUMBER", ValueKind::kNumber}}, ten);
  QueryResult limited = driver_->Execute(Context::Background(), "SELECT n FROM ten",
                                         {.database = "", .row_limit = 3});
  ASSERT_TRUE(limited.rows);
  EXPECT_EQ(limited.rows->size(), 3u);
  // row_limit stops after 3 rows and does not count as truncation.
  EXPECT_FALSE(limited.truncated);
  QueryResult capped =
      driver_->Execute(Context::Background(), "SELECT n FROM ten", {.database = "", .row_cap = 5});
  ASSERT_TRUE(capped.rows);
  EXPECT_EQ(capped.rows->size(), 5u);
  // row_cap keeps 5 of the 10 fed rows and sets truncated, and truncated_at 10 shows that rows
  // past the cap were still counted.
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.truncated_at, 10);
  EXPECT_TRUE(capped.is_select);
  ASSERT_TRUE(capped.columns);
  EXPECT_EQ((*capped.columns)[0], (Column{"N", "NUMBER"}));
}

TEST_F(Seam, RowEditsBindByPosition) {
  driver_->UpdateRow(Context::Background(), "hr", "T", {{"ID", 1}}, {{"NAME", "x"}, {"note", "y"}});
  // The SET values take :1 and :2 and the key takes :3, matching the bind order x, y, 1; the
  // schema is upper-cased to HR, while table and column names keep their given case inside quotes.
  EXPECT_EQ(script_->sent.back(),
            "UPDATE \"HR\".\"T\" SET \"NAME\" = :1, \"note\" = :2 WHERE \"ID\" = :3");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"x", "y", 1}));
}

// ---- the catalogue on fed rows

TEST_F(Seam, CatalogueBindsTheUpperCasedSchema) {
  Answer("FROM all_tables", Texts({"TABLE_NAME", "ROWS"}), {{"EMP", "14"}, {"t", std::nullopt}});
  auto tables = driver_->Tables(Context::Background(), "hr");
  // The bind is the upper-cased HR, while each table's schema field keeps the "hr" the caller
  // gave.
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"HR"}));
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, "EMP");
  EXPECT_EQ(tables[0].schema, "hr");
  EXPECT_EQ(tables[0].rows, 14);
  EXPECT_EQ(tables[1].name, "t");
  // A null ROWS cell becomes 0, and the lower-case name t is kept.
  EXPECT_EQ(tables[1].rows, 0);
  driver_->Views(Context::Background(), "hr");
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"HR"}));
  driver_->Functions(Context::Background(), "");
  // An empty schema binds the login's own, SCOTT.
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"SCOTT"}));
}

TEST_F(Seam, TableStructureOnFedRows) {
  Answer("FROM all_tab_columns", Texts({"c", "t", "n", "d", "l", "p", "s", "cl", "cu"}),
         {{"ID", "NUMBER", "N", std::nullopt, "22", "10", "0", "0", std::nullopt},
          {"a", "NUMBER", "N", std::nullopt, "22", "10", "0", "0", std::nullopt},
          {"b", "NVARCHAR2", "Y", "'x' ", "100", std::nullopt, std::nullopt, "50", "C"},
          {"C", "NUMBER", "Y", "0\n", "22", std::nullopt, std::nullopt, "0", std::nullopt}});
  Answer("all_tab_identity_cols", Texts({"c"}), {{"ID"}});
  Answer("cons.constraint_type = 'P'", Texts({"c"}), {{"ID"}});
  Answer("FROM all_indexes", Texts({"n", "c", "u"}),
         {{"PK", "ID", "UNIQUE"}, {"IX", "a", "NONUNIQUE"}, {"IX", "b", "NONUNIQUE"}});
  Answer("constraint_type = 'R'", Texts({"n", "c", "t", "rc", "d"}),
         {{"FK", "a", "P", "x", "CASCADE"}, {"FK", "b", "P", "y", "CASCADE"}});
  Refuse("all_triggers", "ORA-00942: table or view does not exist");
  auto s = driver_->TableStructure(Context::Background(), "hr", "t");
  // Only the schema is upper-cased in the binds; the table name t is sent as given.
  EXPECT_EQ(script_->binds.back(), (std::vector<Json>{"HR", "t"}));
  ASSERT_TRUE(s.columns);
  ASSERT_EQ(s.columns->size(), 4u);
  const auto& c = *s.columns;
  // NUMBER with precision 10 and scale 0 renders as NUMBER(10); the identity row marks ID
  // auto_increment, and the P constraint row marks it primary key.
  EXPECT_EQ(c[0].type, "NUMBER(10)");
  EXPECT_FALSE(c[0].nullable);
  EXPECT_TRUE(c[0].primary_key);
  EXPECT_TRUE(c[0].auto_increment);
  EXPECT_FALSE(c[1].primary_key);
  // NVARCHAR2 shows its char length 50, not its byte length 100, and the defaults "'x' " and "0\n"
  // lose their trailing blank and newline.
  EXPECT_EQ(c[2].type, "NVARCHAR2(50)");
  EXPECT_EQ(c[2].default_value, "'x'");
  EXPECT_TRUE(c[2].nullable);
  EXPECT_EQ(c[3].default_value, "0");
  EXPECT_EQ(c[3].type, "NUMBER");
  ASSERT_TRUE(s.indexes);
  ASSERT_EQ(s.indexes->size(), 2u);
  EXPECT_EQ((*s.indexes)[1].name, "IX");
  // The two IX rows merge into one index whose columns follow row order, while the two FK rows
  // stay two foreign keys, one per column.
  EXPECT_EQ((*s.indexes)[1].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE((*s.indexes)[1].unique);
  EXPECT_TRUE((*s.indexes)[0].unique);
  ASSERT_TRUE(s.foreign_keys);
  ASSERT_EQ(s.foreign_keys->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ForeignKey& k = (*s.foreign_keys)[i];
    EXPECT_EQ(k.name, "FK");
    EXPECT_EQ(k.column, i == 0 ? "a" : "b");
    EXPECT_EQ(k.referenced_table, "P");
    EXPECT_EQ(k.referenced_column, i == 0 ? "x" : "y");
    EXPECT_EQ(k.on_delete, "CASCADE");
  }
  // The refused trigger query leaves triggers empty instead of failing the whole structure.
  EXPECT_TRUE(s.triggers.empty());
}

TEST_F(Seam, ProcessesAndServerInfo) {
  Answer("FROM v$session", Texts({"1", "2", "3", "4", "5", "6", "7", "8"}),
         {{"123.9", "HR", std::nullopt, "HR", "ACTIVE", "7", "SQL*Net message from client",
           std::nullopt}});
  auto p = driver_->Processes(Context::Background());
  ASSERT_EQ(p.size(), 1u);
  // The SID text "123.9" reads as 123, the null host as an empty string, and the time "7" as 7.
  EXPECT_EQ(p[0].id, 123);
  EXPECT_EQ(p[0].user, "HR");
  EXPECT_EQ(p[0].host, "");
  EXPECT_EQ(p[0].database, "HR");
  EXPECT_EQ(p[0].state, "ACTIVE");
  EXPECT_EQ(p[0].time, 7);
  EXPECT_EQ(p[0].command, "SQL*Net message from client");
  Refuse("FROM v$version", "ORA-00904: \"VERSION\": invalid identifier");
  Answer("FROM v$instance", Texts({"V"}), {{"21.0.0.0.0"}});
  auto info = driver_->ServerInfo(Context::Background());
  // With v$version refused, the version comes from v$instance.
  EXPECT_EQ(info.version, "21.0.0.0.0");
  EXPECT_EQ(info.type, "oracle");
}

// ---- what needs no server

TEST(OracleValues, TypeTexts) {
  struct Case {
    std::string type, length, precision, scale, char_length, char_used, want;
  };
  // Rows traced: scale 0 or empty both give NUMBER(10), and no precision gives a bare NUMBER
  // whatever the scale. A VARCHAR2 with char_used C shows its char length 100 with CHAR rather
  // than its byte length 400, NVARCHAR2 and NCHAR show their char length without CHAR, and other
  // named types come through unchanged.
  const std::vector<Case> cases = {
      {"NUMBER", "22", "10", "0", "0", "", "NUMBER(10)"},
      {"NUMBER", "22", "10", "", "0", "", "NUMBER(10)"},
      {"NUMBER", "22", "10", "2", "0", "", "NUMBER(10,2)"},
      {"NUMBER", "22", "", "", "0", "", "NUMBER"},
      {"NUMBER", "22", "", "0", "0", "", "NUMBER"},
      {"VARCHAR2", "100", "", "", "100", "B", "VARCHAR2(100)"},
      {"VARCHAR2", "400", "", "", "100", "C", "VARCHAR2(100 CHAR)"},
      {"CHAR", "1", "", "", "1", "B", "CHAR(1)"},
      {"NVARCHAR2", "100", "", "", "50", "C", "NVARCHAR2(50)"},
      {"NCHAR", "20", "", "", "10", "C", "NCHAR(10)"},
      {"DATE", "7", "", "", "0", "", "DATE"},
      {"TIMESTAMP(6)", "11", "", "6", "0", "", "TIMESTAMP(6)"},
      {"CLOB", "4000", "", "", "0", "", "CLOB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeText(c.type, c.length, c.precision, c.scale, c.char_length, c.char_used), c.want)
        << c.type << " " << c.want;
  }
}

TEST(OracleValues, FedCells) {
  struct Case {
    ValueKind kind;
    std::string data;
    Json want;
  };
  // Rows traced: a leading dot gains a zero, so ".5" becomes "0.5"; date texts gain T and Z; a
  // lone trailing dot and a fraction's trailing zeros are dropped; an offset replaces Z; text not
  // in the date shape, such as 30-MAR-24, stays as written; bytes render as \x then hex.
  const std::vector<Case> cases = {
      {ValueKind::kNumber, ".5", "0.5"},
      {ValueKind::kNumber, "-.25", "-0.25"},
      {ValueKind::kNumber, "12345678901234567890123456789012345678",
       "12345678901234567890123456789012345678"},
      {ValueKind::kNumber, "-3", "-3"},
      {ValueKind::kDate, "2024-03-01 10:20:30", "2024-03-01T10:20:30Z"},
      {ValueKind::kTimestamp, "2024-03-01 10:20:30.123456", "2024-03-01T10:20:30.123456Z"},
      {ValueKind::kTimestamp, "2024-03-01 10:20:30.", "2024-03-01T10:20:30Z"},
      {ValueKind::kTimestampTz, "2024-03-01 10:20:30.123456 +02:00",
       "2024-03-01T10:20:30.123456+02:00"},
      {ValueKind::kTimestampTz, "2024-03-01 10:20:30.5 -05:30", "2024-03-01T10:20:30.5-05:30"},
      // The fraction without its trailing zeros, as every driver hands it.
      {ValueKind::kTimestamp, "2024-03-01 10:20:30.000000", "2024-03-01T10:20:30Z"},
      {ValueKind::kTimestampTz, "2024-03-01 10:20:30.500000 +02:00", "2024-03-01T10:20:30.5+02:00"},
      {ValueKind::kTimestamp, "30-MAR-24", "30-MAR-24"},  // another shape: as written
      {ValueKind::kText, "ab\ncd", "ab\ncd"},
      {ValueKind::kBytes, std::string("\x00\xff", 2), "\\x00ff"},
  };
  for (const auto& c : cases) {
    std::string scratch;
    RawValue v;
    v.null = false;
    v.data = c.data;
    EXPECT_EQ(ToJson(CellOf(c.kind, v, scratch)), c.want) << c.data;
  }
  std::string scratch;
  RawValue real;
  real.null = false;
  real.real = 1.5;
  // A real value travels in the real field rather than in data, and comes out as the JSON number
  // 1.5.
  EXPECT_EQ(ToJson(CellOf(ValueKind::kReal, real, scratch)), 1.5);
  // BINARY_DOUBLE and BINARY_FLOAT hold infinities and NaN: they travel as
  // their texts, never as null.
  for (auto [value, text] : {std::pair{HUGE_VAL, "Infinity"}, std::pair{-HUGE_VAL, "-Infinity"},
                             std::pair{std::nan(""), "NaN"}}) {
    real.real = value;
    std::string json;
    AppendJson(json, CellOf(ValueKind::kReal, real, scratch));
    EXPECT_EQ(json, std::string("\"") + text + "\"");
  }
  // A default RawValue reads as null.
  EXPECT_TRUE(ToJson(CellOf(ValueKind::kNumber, RawValue{}, scratch)).is_null());
}

TEST(OracleValues, DescribedColumns) {
  struct Case {
    int code, form, precision, scale;
    std::string type;
    ValueKind kind;
  };
  // The codes are oci.h's type constants: for code 1 (kSqltChr), form 2 (kSqlcsNchar) turns
  // VARCHAR2 into NVARCHAR2, and for 112 it turns CLOB into NCLOB; NUMBER code 2 with precision
  // 126 and scale -127 is reported as FLOAT.
  const std::vector<Case> cases = {
      {1, 1, 0, 0, "VARCHAR2", ValueKind::kText},
      {1, 2, 0, 0, "NVARCHAR2", ValueKind::kText},
      {2, 0, 10, 2, "NUMBER", ValueKind::kNumber},
      {2, 0, 126, -127, "FLOAT", ValueKind::kNumber},
      {12, 0, 0, 0, "DATE", ValueKind::kDate},
      {23, 0, 0, 0, "RAW", ValueKind::kBytes},
      {100, 0, 0, 0, "BINARY_FLOAT", ValueKind::kReal},
      {112, 2, 0, 0, "NCLOB", ValueKind::kText},
      {113, 0, 0, 0, "BLOB", ValueKind::kBytes},
      {181, 0, 0, 0, "TIMESTAMP WITH TIME ZONE", ValueKind::kTimestampTz},
  };
  for (const auto& c : cases) {
    ColumnInfo info = DescribeColumn("C", c.code, c.form, c.precision, c.scale);
    EXPECT_EQ(info.type, c.type) << c.code;
    EXPECT_EQ(info.kind, c.kind) << c.code;
  }
}

}  // namespace
}  // namespace ostrel::driver::oracle
