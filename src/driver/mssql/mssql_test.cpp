// The SQL Server driver without a server: the connection string, the texts
// it sends and what it makes of the results, through a link that records
// every text and feeds results back in the ODBC link's own forms; and the
// real unixODBC and FreeTDS against a closed port and a silent listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>

#include "driver/mssql/driver.h"
#include "driver/mssql/testing.h"
#include "driver/mssql/values.h"
#include "driver/row_gate.h"
#include "sqlscript/splitter.h"
#include "support/closing_listener.h"
#include "support/errors.h"
#include "support/silent_listener.h"

namespace ostrel::driver::mssql {
namespace {

using ostrel::testing::ErrorOf;
using namespace seam;

// One int column named id, the shape of the fed results below.
std::vector<WireColumn> IdColumn() { return {{"id", "int"}}; }
// Rows 1 to n in the id column; the -1 stands where a statement's affected count goes, and row
// results carry none.
FedResult Ids(int n) {
  FedResult r{IdColumn(), {}, -1};
  for (int i = 1; i <= n; ++i) r.rows.push_back({I(i)});
  return r;
}

TEST(MSSQLDriverTest, TypeAndFeatures) {
  // FakeLinks gives the driver a link that records every text on the shared wire and answers from
  // it.
  Driver d(FakeLinks(std::make_shared<Wire>()));
  EXPECT_EQ(d.Type(), "mssql");
  // The list is compared as a vector, so both the features and their order are fixed here.
  EXPECT_EQ(d.Features(), (std::vector<Feature>{"sql", "transactions", "stored_procedures",
                                                "functions", "views", "foreign_keys", "users",
                                                "explain", "schemas", "process_list", "triggers"}));
  // Before Connect every call that needs a session refuses with this text.
  EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
}

TEST(MSSQLConnectionStringTest, Cases) {
  // Every connection string ends in this tail: TDS 7.4, UTF-8, the largest text size and required
  // encryption.
  const std::string kTail =
      "TDS_Version=7.4;ClientCharset=UTF-8;TextSize=2147483647;Encryption=require;";
  struct Case {
    std::string name;
    std::function<void(ConnectionConfig&)> change;
    std::string want;  // the string between DRIVER=…; and the fixed tail
  };
  // Each case changes the base Config() (host db.example, user sa, password secret, as the
  // expected strings show) and fixes the middle of the string.
  const std::vector<Case> cases = {
      {"defaults", [](ConnectionConfig& c) { c = ConnectionConfig{}; },
       "Server=localhost;Port=1433;UID=;PWD=;"},
      {"plain password", [](ConnectionConfig& c) { c.password = "p@ss:w/rd"; },
       "Server=db.example;Port=1433;UID=sa;PWD=p@ss:w/rd;"},
      {"semicolon braced", [](ConnectionConfig& c) { c.password = "a;b"; },
       "Server=db.example;Port=1433;UID=sa;PWD={a;b};"},
      {"leading brace braced", [](ConnectionConfig& c) { c.username = "{x"; },
       "Server=db.example;Port=1433;UID={{x};PWD=secret;"},
      {"closing brace alone stays", [](ConnectionConfig& c) { c.password = "a}b"; },
       "Server=db.example;Port=1433;UID=sa;PWD=a}b;"},
      {"first of several databases", [](ConnectionConfig& c) { c.database = "sales,crm"; },
       "Server=db.example;Port=1433;UID=sa;PWD=secret;Database=sales;"},
      {"instance with a port: the port",
       [](ConnectionConfig& c) {
         // With a port given, the port is used and the instance name does not appear.
         c.options = std::map<std::string, std::string>{{"instance", "SQLEXPRESS"}};
       },
       "Server=db.example;Port=1433;UID=sa;PWD=secret;"},
      {"instance without a port: the browser",
       [](ConnectionConfig& c) {
         // Port 0 means no port: the server is named host\instance and no Port field is written,
         // so the server's browser finds the instance.
         c.port = 0;
         c.options = std::map<std::string, std::string>{{"instance", "SQLEXPRESS"}};
       },
       "Server=db.example\\SQLEXPRESS;UID=sa;PWD=secret;"},
      {"tunnel port",
       [](ConnectionConfig& c) {
         c.host = "127.0.0.1";
         c.port = 40123;
         // Through a tunnel the string names the local end only; the TLS server name does not
         // appear in it.
         c.tls_server_name = "db.example";
       },
       "Server=127.0.0.1;Port=40123;UID=sa;PWD=secret;"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config = Config();
    c.change(config);
    // The ODBC driver's path comes first, as the second argument gives it.
    EXPECT_EQ(ConnectionString(config, "/lib/tds.so"), "DRIVER=/lib/tds.so;" + c.want + kTail)
        << c.name;
  }
  // A value with both ; and } cannot be written at all: braces are needed for the ; but a } inside
  // them cannot be carried.
  ConnectionConfig bad = Config();
  bad.password = "a;}b";
  EXPECT_EQ(ErrorOf([&] { ConnectionString(bad, "/lib/tds.so"); }),
            "SQL Server login values cannot hold both ; and }");
}

// A value the string cannot carry, or a missing ODBC driver, is refused
// before any connection is tried; the driver stays unconnected.
TEST(MSSQLDriverTest, RefusesBeforeLoading) {
  // Every refusal here happens before a link opens, which links staying at 0 below proves.
  auto wire = std::make_shared<Wire>();
  Driver d(FakeLinks(wire));
  ConnectionConfig bad = Config();
  bad.password = "a;}b";
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), bad); }),
            "SQL Server login values cannot hold both ; and }");
  // The second constructor argument is the ODBC driver's path; a path that does not exist is
  // refused by name.
  Driver missing(FakeLinks(wire), "/nonexistent/libtdsodbc.so");
  EXPECT_EQ(ErrorOf([&] { missing.Connect(Context::Background(), Config()); }),
            "SQL Server ODBC driver not found: /nonexistent/libtdsodbc.so");
  EXPECT_EQ(wire->links, 0);
  EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
}

TEST(MSSQLDriverTest, ConnectErrorsNeverShowThePassword) {
  auto wire = std::make_shared<Wire>();
  // The link's own error quotes the password, which the driver must mask.
  wire->connect_error = "[FreeTDS][SQL Server]Login failed for secret";
  Driver d(FakeLinks(wire));
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), Config()); }),
            "[FreeTDS][SQL Server]Login failed for ***");
  // A one-letter password is masked where it stands alone, never inside
  // other words (which would show where its letters stand).
  ConnectionConfig short_password = Config();
  // A one-letter password, to show masking matches whole words only.
  short_password.password = "a";
  // The a in 'a' and in (a) are masked; the a's in Adaptive, connection and failed stay, and the
  // error gains the address and what happened there.
  wire->connect_error = "[FreeTDS][SQL Server]Adaptive Server connection failed for 'a' (a)";
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), short_password); }),
            "[FreeTDS][SQL Server]Adaptive Server connection failed for '***' (***): "
            "db.example:1433 closed the connection");
  EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
  // With the error gone the same driver connects; a second Connect while connected is refused.
  wire->connect_error.clear();
  d.Connect(Context::Background(), Config());
  EXPECT_EQ(ErrorOf([&] { d.Connect(Context::Background(), Config()); }), "already connected");
  d.Disconnect();
  // Disconnecting twice fails the second time, as the driver is unconnected again.
  EXPECT_EQ(ErrorOf([&] { d.Disconnect(); }), "not connected to database");
}

// A call for a database holds one session for the USE and the statement,
// and the session goes back in the database it started in.
TEST(MSSQLDriverTest, UseRunsOnTheHeldSession) {
  // Connected gives a driver already connected over a recording wire.
  Connected c;
  // The database name holds a ], which must be doubled inside the brackets of USE.
  c.driver->Execute(Context::Background(), "SELECT 1 AS x", {.database = "sales]2024"});
  auto calls = c.wire->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, "USE [sales]]2024]");
  EXPECT_EQ(calls[1].text, "SELECT 1 AS x");
  // After the statement the session goes back to master, the database it started in.
  EXPECT_EQ(calls[2].text, "USE [master]");
  // All three texts went over one link, so the USE applies to the statement it was for.
  EXPECT_EQ(calls[0].link, calls[1].link);
  EXPECT_EQ(calls[1].link, calls[2].link);
}

TEST(MSSQLDriverTest, FailingUseRunsNothingElse) {
  Connected c;
  // A reply is a list of results and an error text; here the USE fails with no result.
  c.wire->replies["USE [nosuch]"] = {{}, "[FreeTDS][SQL Server]Database 'nosuch' does not exist."};
  QueryResult r = c.driver->Execute(Context::Background(), "DELETE FROM t", {.database = "nosuch"});
  EXPECT_EQ(r.error, "[FreeTDS][SQL Server]Database 'nosuch' does not exist.");
  EXPECT_FALSE(r.is_select);
  // The statement is never sent once its USE has failed.
  for (const auto& s : c.wire->Calls()) EXPECT_NE(s.text, "DELETE FROM t");
}

TEST(MSSQLDriverTest, RowPathAndStatements) {
  Connected c;
  // The UPDATE's reply is one result with no columns or rows and an affected count of 3.
  c.wire->replies["UPDATE t SET a = 1"] = {{{{}, {}, 3}}, ""};
  struct Case {
    std::string text;
    bool is_select;
    int64_t affected;
  };
  // EXEC, EXECUTE and SHOW texts take the row path whatever their case or leading spaces, and
  // report 0 affected.
  for (const auto& k : std::vector<Case>{{"  exec sp_who", true, 0},
                                         {"EXECUTE x", true, 0},
                                         {"show x", true, 0},
                                         {"UPDATE t SET a = 1", false, 3}}) {
    QueryResult r = c.driver->Execute(Context::Background(), k.text);
    EXPECT_EQ(r.is_select, k.is_select) << k.text;
    EXPECT_EQ(r.rows_affected, k.affected) << k.text;
    EXPECT_EQ(r.error, "") << k.text;
  }
}

TEST(MSSQLDriverTest, LimitCapAndEmptyResults) {
  Connected c;
  c.wire->replies["SELECT id FROM t"] = {{Ids(10)}, ""};
  c.wire->replies["SELECT id FROM e"] = {{Ids(0)}, ""};

  // row_limit stops the read at 3 rows and is no truncation, so truncated stays false.
  QueryResult limited = c.driver->Execute(Context::Background(), "SELECT id FROM t",
                                          {.database = "", .row_cap = 0, .row_limit = 3});
  ASSERT_TRUE(limited.rows);
  EXPECT_EQ(limited.rows->size(), 3u);
  EXPECT_FALSE(limited.truncated);
  // The wire's fetch count shows the fourth row was never read.
  EXPECT_EQ(c.wire->fetched, 3);  // nothing read past the limit

  QueryResult capped =
      c.driver->Execute(Context::Background(), "SELECT id FROM t", {.database = "", .row_cap = 5});
  ASSERT_TRUE(capped.rows);
  EXPECT_EQ(capped.rows->size(), 5u);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.truncated_at, 10);
  EXPECT_EQ(capped.rows->back(), Row{Json(5)});

  // A row result with no rows keeps its columns, with the type in upper case, but has no row list
  // at all; it still counts as a select.
  QueryResult empty = c.driver->Execute(Context::Background(), "SELECT id FROM e");
  EXPECT_EQ(empty.columns, (std::vector<Column>{{"id", "INT"}}));
  EXPECT_FALSE(empty.rows.has_value());
  EXPECT_TRUE(empty.is_select);
}

// A refusal while the rows come keeps the rows sent; a later statement's
// refusal still reaches the error; a catalogue read that breaks off fails.
TEST(MSSQLDriverTest, ErrorsAfterRows) {
  Connected c;
  const std::string kFail = "[FreeTDS][SQL Server]Divide by zero error encountered.";
  // Two rows come before the error, and both are kept beside it.
  c.wire->replies["SELECT id FROM t"] = {{Ids(2)}, kFail};
  // The first statement's one row is kept; the second's refusal after its empty result still
  // becomes the call's error.
  c.wire->replies["SELECT 1; SELECT 1/0"] = {{Ids(1), FedResult{IdColumn(), {}, -1}}, kFail};
  QueryResult r = c.driver->Execute(Context::Background(), "SELECT id FROM t");
  EXPECT_EQ(r.error, kFail);
  ASSERT_TRUE(r.rows);
  EXPECT_EQ(*r.rows, (std::vector<Row>{{Json(1)}, {Json(2)}}));

  QueryResult later = c.driver->Execute(Context::Background(), "SELECT 1; SELECT 1/0");
  EXPECT_EQ(later.error, kFail);
  ASSERT_TRUE(later.rows);
  EXPECT_EQ(later.rows->size(), 1u);

  // A catalogue read fed one row and then a read failure throws, so a part-read list is never
  // returned.
  c.wire->replies["SELECT name FROM sys.databases WHERE state_desc = 'ONLINE' ORDER BY name"] = {
      {{{{"name", "nvarchar"}}, {{T("master")}}, -1}},
      "[FreeTDS][SQL Server]Read from the server failed"};
  EXPECT_EQ(ErrorOf([&] { c.driver->Databases(Context::Background()); }),
            "[FreeTDS][SQL Server]Read from the server failed");
}

// A session handed back inside a transaction is closed, never reused.
TEST(MSSQLDriverTest, SessionInATransactionIsClosed) {
  Connected c;
  // The first call opens a link, which the pool then holds.
  c.driver->Execute(Context::Background(), "SELECT 2");
  int before = c.wire->links;
  // trancount 1 makes the session look to be in a transaction when it is handed back after BEGIN
  // TRAN.
  c.wire->trancount = 1;
  c.driver->Execute(Context::Background(), "BEGIN TRAN");
  c.wire->trancount = 0;
  // The next call runs on a link other than the one before it, and exactly one new link was
  // opened.
  c.driver->Execute(Context::Background(), "SELECT 3");
  auto calls = c.wire->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().text, "SELECT 3");
  EXPECT_NE(calls.back().link, calls[calls.size() - 2].link);
  EXPECT_EQ(c.wire->links, before + 1);
}

TEST(MSSQLDriverTest, AtomicScriptRollsBackOnError) {
  Connected c;
  const std::string script = "CREATE TABLE a (x int);\nALTER TABLE a ADD y nosuch;";
  // The script runs with XACT_ABORT on inside one transaction; the newline before the ; that ends
  // it keeps a trailing -- comment in the script from swallowing the COMMIT.
  const std::string wrapped = "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n" + script +
                              "\n;COMMIT TRANSACTION;\nSET XACT_ABORT OFF;";
  c.wire->replies[wrapped] = {
      {}, "[FreeTDS][SQL Server]Column or parameter #2: Cannot find data type nosuch."};
  // Exactly two texts go out: the wrapped script and, after its error, the rollback of any
  // transaction still open with XACT_ABORT turned off again.
  QueryResult r = c.driver->Execute(Context::Background(), script,
                                    {.database = "", .row_cap = 0, .row_limit = 0, .atomic = true});
  EXPECT_EQ(r.error, "[FreeTDS][SQL Server]Column or parameter #2: Cannot find data type nosuch.");
  auto calls = c.wire->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, wrapped);
  EXPECT_EQ(calls[1].text, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\nSET XACT_ABORT OFF;");
}

TEST(MSSQLDriverTest, RowEditsBindTheirValues) {
  Connected c;
  // The values to set come first in the bound arguments and the key's values after them, each in
  // the order of the text.
  const std::string update = "UPDATE [dbo].[t] SET [name] = ? WHERE [id] = ? AND [k] = ?";
  c.wire->replies[update] = {{{{}, {}, 1}}, ""};
  ValueMap key{{"id", Json(1)}, {"k", Json(2)}};
  // "db" is the database; "t" has no schema, so dbo is used.
  c.driver->UpdateRow(Context::Background(), "db", "t", key, {{"name", Json("x")}});
  auto calls = c.wire->Calls();
  ASSERT_GE(calls.size(), 3u);
  // The table's column types are read first (no columns here), then the
  // edit runs in its database.
  EXPECT_EQ(calls[calls.size() - 3].text, "USE [db]");
  EXPECT_EQ(calls[calls.size() - 2].text, update);
  EXPECT_EQ(calls[calls.size() - 2].args, (std::vector<Json>{"x", 1, 2}));
  // With no reply the DELETE reports no affected row, which the driver turns into this refusal.
  EXPECT_EQ(ErrorOf([&] { c.driver->DeleteRow(Context::Background(), "db", "sales.t", key); }),
            "no row matches the given key");
  calls = c.wire->Calls();
  // "sales.t" is split into its schema and table, each in brackets.
  EXPECT_EQ(calls[calls.size() - 2].text, "DELETE FROM [sales].[t] WHERE [id] = ? AND [k] = ?");
}

// The lengths are in bytes as the catalogue gives them, so nchar and nvarchar halve them (100 to
// 50, 10 to 5) while char and varbinary keep them; -1 means MAX.
TEST(MSSQLTypeTextTest, Cases) {
  struct Case {
    std::string name;
    std::optional<int64_t> max_length, precision, scale;
    std::string want;
  };
  // decimal takes its precision with a missing scale as 0; datetime2 and time drop their scale
  // only at 7 and datetimeoffset keeps 0; a zero precision, a zero length or a missing length
  // leaves the bare type name.
  const std::vector<Case> cases = {
      {"nvarchar", 100, 0, 0, "nvarchar(50)"},
      {"nvarchar", -1, 0, 0, "nvarchar(MAX)"},
      {"nchar", 10, 0, 0, "nchar(5)"},
      {"varchar", -1, 0, 0, "varchar(MAX)"},
      {"varbinary", 16, 0, 0, "varbinary(16)"},
      {"char", 3, 0, 0, "char(3)"},
      {"decimal", 9, 18, 4, "decimal(18,4)"},
      {"decimal", 9, 10, std::nullopt, "decimal(10,0)"},
      {"numeric", 5, 0, 0, "numeric"},
      {"int", 4, 10, 0, "int"},
      {"datetime2", 8, 27, 7, "datetime2"},
      {"datetime2", 7, 23, 3, "datetime2(3)"},
      {"datetimeoffset", 8, 26, 0, "datetimeoffset(0)"},
      {"time", 5, 16, 7, "time"},
      {"time", 4, 12, 3, "time(3)"},
      {"varchar", std::nullopt, 0, 0, "varchar"},
      {"binary", 0, 0, 0, "binary"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeText(c.name, c.max_length, c.precision, c.scale), c.want) << c.name;
  }
}

// Fed cells as the ODBC link reads them from FreeTDS.
TEST(MSSQLCellTest, FedValues) {
  struct Case {
    std::string type;
    Fed value;
    Json want;
  };
  // 9007199254740993 is 2 to the 53rd plus 1, one past what a double holds exactly, so the bigint
  // must stay an integer.
  const std::vector<Case> cases = {
      {"money", T("12.3400"), "12.3400"},
      {"decimal", T("12345678901234567890.12"), "12345678901234567890.12"},
      {"datetimeoffset", T("2024-03-01 10:20:30.0000000 +02:00"), "2024-03-01T10:20:30+02:00"},
      {"datetimeoffset", T("2024-03-01 10:20:30.5000000 -05:30"), "2024-03-01T10:20:30.5-05:30"},
      {"datetime2", T("2024-03-01 10:20:30.1234567"), "2024-03-01T10:20:30.1234567Z"},
      {"datetime", T("2024-03-01 10:20:30.000"), "2024-03-01T10:20:30Z"},
      {"smalldatetime", T("2024-03-01 10:20:00"), "2024-03-01T10:20:00Z"},
      {"date", T("2024-03-01"), "2024-03-01T00:00:00Z"},
      {"time", T("10:20:30.1234500"), "10:20:30.12345"},
      {"time", T("10:20:30.0000000"), "10:20:30"},
      {"uniqueidentifier", T("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
       "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"bit", I(1), true},
      {"bit", I(0), false},
      {"bigint", I(9007199254740993), 9007199254740993},
      {"float", {K::kReal, 0, 1.5, ""}, 1.5},
      {"varbinary", {K::kBytes, 0, 0, std::string("\x00\xff", 2)}, "\\x00ff"},
      {"nvarchar", T("\xc3\xa4"), "\xc3\xa4"},
      {"nvarchar", Null(), nullptr},
  };
  for (const auto& c : cases) {
    // A scratch string per case, passed to CellOf by reference and alive until ToJson has read the
    // cell.
    std::string scratch;
    // The fed value's four parts, as the link hands them over.
    WireValue v{c.value.kind, c.value.integer, c.value.real, c.value.text};
    EXPECT_EQ(ToJson(CellOf(c.type, v, scratch)), c.want) << c.type << " " << c.value.text;
  }
}

TEST(MSSQLCatalogTest, QueryTextsQuoteEveryName) {
  Connected c;
  // With no replies every catalogue query gets the wire's empty answer, which is enough to record
  // the texts.
  c.wire->replies.clear();
  c.driver->TableStructure(Context::Background(), "a]b", "o'x");
  auto calls = c.wire->Calls();
  // TableStructure sends five queries; in each the database name has its ] doubled inside
  // brackets, and the table, with dbo as its schema, sits in an N'' string with its ' doubled.
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& s : calls) {
    EXPECT_NE(s.text.find("FROM [a]]b].sys."), std::string::npos) << s.text;
    EXPECT_NE(s.text.find("OBJECT_ID(N'[a]]b].[dbo].[o''x]')"), std::string::npos) << s.text;
  }
  c.driver->TableStructure(Context::Background(), "d", "sales.t");
  // A schema-qualified name takes its own schema in place of dbo.
  EXPECT_NE(c.wire->Calls().back().text.find("OBJECT_ID(N'[d].[sales].[t]')"), std::string::npos);

  c.driver->Tables(Context::Background(), "a]b");
  // Row counts come from the partitions of the heap or clustered index (index_id 0 or 1), 0 when
  // there are none, and the server's own shipped tables are left out.
  EXPECT_EQ(c.wire->Calls().back().text,
            "SELECT t.name, s.name, ISNULL(SUM(p.rows), 0) FROM [a]]b].sys.tables t INNER JOIN "
            "[a]]b].sys.schemas s ON t.schema_id = s.schema_id LEFT JOIN [a]]b].sys.partitions p "
            "ON t.object_id = p.object_id AND p.index_id IN (0,1) WHERE t.is_ms_shipped = 0 GROUP "
            "BY t.name, s.name ORDER BY t.name");
}

TEST(MSSQLCatalogTest, RecordsFromFedRows) {
  Connected c;
  // The exact texts Views and Functions send, so the replies below reach them.
  const std::string views =
      "SELECT v.name, s.name FROM [d].sys.views v INNER JOIN [d].sys.schemas s ON v.schema_id "
      "= s.schema_id ORDER BY v.name";
  const std::string routines =
      "SELECT o.name, s.name, o.type_desc FROM [d].sys.objects o INNER JOIN [d].sys.schemas s ON "
      "o.schema_id = s.schema_id WHERE o.type IN ('P','FN','IF','TF') ORDER BY o.name";
  c.wire->replies[views] = {{{{{"", "sysname"}, {"", "sysname"}}, {{T("v"), T("sales")}}, -1}}, ""};
  c.wire->replies[routines] = {{{{{"", "sysname"}, {"", "sysname"}, {"", "nvarchar"}},
                                 {{T("p"), T("dbo"), T("SQL_STORED_PROCEDURE")}},
                                 -1}},
                               ""};
  // The third field of a view stays empty in the listing.
  EXPECT_EQ(c.driver->Views(Context::Background(), "d"), (std::vector<View>{{"v", "sales", ""}}));
  EXPECT_EQ(c.driver->Functions(Context::Background(), "d"),
            (std::vector<StoredProcedure>{{"p", "dbo", "SQL_STORED_PROCEDURE", ""}}));

  // A structure: columns with their type text, the key's columns flagged,
  // index rows grouped by name.
  c.driver->TableStructure(Context::Background(), "d", "t");
  // A first call on the empty replies records the five query texts; their replies are then set by
  // those texts.
  auto texts = c.wire->Calls();
  std::vector<std::string> q;
  for (size_t i = texts.size() - 5; i < texts.size(); ++i) q.push_back(texts[i].text);
  // The nine columns read as name, type, nullable, identity, default, byte length, precision,
  // scale and computed, as the expectations below show; 2, 3 and 8 are bits.
  std::vector<WireColumn> nine(9, WireColumn{"", "int"});
  nine[0].type = nine[1].type = nine[4].type = "nvarchar";
  nine[2].type = nine[3].type = nine[8].type = "bit";
  c.wire->replies[q[0]] = {{{nine,
                             {{T("b"), T("nvarchar"), I(0), I(0), Null(), I(100), I(0), I(0), I(0)},
                              {T("a"), T("int"), I(0), I(1), T("((0))"), I(4), I(10), I(0), I(0)},
                              {T("twice"), T("int"), I(1), I(0), Null(), I(4), I(10), I(0), I(1)}},
                             -1}},
                           ""};
  // The key's columns, which flag those columns as primary_key.
  c.wire->replies[q[1]] = {{{{{"", "sysname"}}, {{T("a")}, {T("b")}}, -1}}, ""};
  // Index rows: name, column, unique and key flag; rows of one name merge into one index, columns
  // in row order.
  c.wire->replies[q[2]] = {{{{{"", "sysname"}, {"", "sysname"}, {"", "bit"}, {"", "bit"}},
                             {{T("PK_t"), T("a"), I(1), I(1)},
                              {T("PK_t"), T("b"), I(1), I(1)},
                              {T("ix"), T("b"), I(0), I(0)}},
                             -1}},
                           ""};
  auto s = c.driver->TableStructure(Context::Background(), "d", "t");
  ASSERT_TRUE(s.columns);
  ASSERT_EQ(s.columns->size(), 3u);
  // b's byte length 100 makes nvarchar(50).
  EXPECT_EQ((*s.columns)[0].type, "nvarchar(50)");
  EXPECT_TRUE((*s.columns)[0].primary_key);
  EXPECT_FALSE((*s.columns)[0].auto_increment);
  EXPECT_TRUE((*s.columns)[1].auto_increment);
  EXPECT_EQ((*s.columns)[1].default_value, "((0))");
  // A computed column is marked: no row edit writes it.
  EXPECT_FALSE((*s.columns)[0].generated);
  EXPECT_FALSE((*s.columns)[1].generated);
  // Only twice has its computed bit set, so it alone is generated.
  EXPECT_TRUE((*s.columns)[2].generated);
  EXPECT_EQ(s.indexes, (std::vector<Index>{{"PK_t", std::vector<std::string>{"a", "b"}, true, ""},
                                           {"ix", std::vector<std::string>{"b"}, false, ""}}));
}

// The real unixODBC and FreeTDS against a loopback port nothing listens on,
// one whose listener hangs up at once, and one whose listener never
// answers: FreeTDS's text comes first, then the address and what happened
// there, which its text does not say; no password shows, and the driver
// stays unconnected. The silent one gives up within the login time-out.
TEST(MSSQLFreeTDSTest, NetworkFailuresSayWhereAndWhat) {
  // A loopback socket bound to port 0 gets a free port from the kernel, which getsockname then
  // reads back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int closed_port = ntohs(addr.sin_port);  // bound, never listening: refused
  // One listener that hangs up at once and one that accepts and never answers.
  ostrel::testing::ClosingListener closing;
  ostrel::testing::SilentListener silent;
  struct Case {
    int port;
    std::string starts, ends;
    std::chrono::seconds within;
  } cases[] = {
      {closed_port,
       "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist",
       " refused the connection", std::chrono::seconds(5)},
      {closing.port(), "", " closed the connection", std::chrono::seconds(5)},
      {silent.port(), "", " did not answer within 15 seconds", std::chrono::seconds(17)},
  };
  for (const auto& c : cases) {
    ConnectionConfig config = Config();
    config.host = "127.0.0.1";
    config.port = c.port;
    config.password = "hunter2-secret";
    // New gives the real driver, over unixODBC and FreeTDS.
    auto d = New();
    auto start = std::chrono::steady_clock::now();
    std::string err = ErrorOf([&] { d->Connect(Context::Background(), config); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within) << err;
    // rfind with position 0 checks for a prefix; the empty starts of the two listener cases
    // matches any text.
    EXPECT_EQ(err.rfind("[FreeTDS][SQL Server]", 0), 0u) << err;
    EXPECT_EQ(err.rfind(c.starts, 0), 0u) << err;
    // The error must end in the address tried and what happened there.
    const std::string end = ": 127.0.0.1:" + std::to_string(c.port) + c.ends;
    EXPECT_TRUE(err.size() > end.size() &&
                err.compare(err.size() - end.size(), end.size(), end) == 0)
        << err << "\nwanted the end: " << end;
    // No part of the password may show in the error.
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }), "not connected to database");
  }
  ::close(fd);
}

}  // namespace
}  // namespace ostrel::driver::mssql

namespace ostrel::driver::mssql {
namespace {

// A column for the table texts; the fields not named here keep their defaults.
TableColumn Col(std::string name, std::string type, bool nullable, std::string def = "",
                bool identity = false) {
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  c.auto_increment = identity;
  return c;
}

TEST(MSSQLTableTextTest, CreateTable) {
  Driver d(FakeLinks(std::make_shared<Wire>()));
  TableDefinition def;
  def.name = "a]b";
  // An identity column gets IDENTITY(1,1); the key makes a constraint named PK_ plus the table
  // name, with ] doubled in both.
  def.columns = {Col("id", "int", false, "", true), Col("name", "nvarchar(50)", true, "N'x'")};
  def.primary_key = {"id"};
  // A bare name goes to dbo of the given database, dbo written without brackets.
  EXPECT_EQ(d.CreateTableSQL("d", def),
            "CREATE TABLE [d].dbo.[a]]b] (\n"
            "    [id] int IDENTITY(1,1) NOT NULL,\n"
            "    [name] nvarchar(50) NULL DEFAULT N'x',\n"
            "    CONSTRAINT [PK_a]]b] PRIMARY KEY ([id])\n"
            ");");
  def.name = "sales.t";
  def.columns = {Col("a", "int", false), Col("b", "int", true)};
  // With no key no constraint line is written, and a schema-qualified name gets its schema in
  // brackets.
  def.primary_key.clear();
  EXPECT_EQ(d.CreateTableSQL("d", def),
            "CREATE TABLE [d].[sales].[t] (\n    [a] int NOT NULL,\n    [b] int NULL\n);");
}

// The column query of TableStructure on [db] for table t, as the driver sends it.
std::string ColumnsQuery(Connected& c, const std::string& db, const std::string& table) {
  // Returns the first text TableStructure sends, which is its column query, so the caller can set
  // the reply for it.
  size_t before = c.wire->Calls().size();
  c.driver->TableStructure(Context::Background(), db, table);
  return c.wire->Calls()[before].text;
}

TEST(MSSQLRowEditTest, ValuesInTheColumnsForm) {
  Connected c;
  // The same nine-column shape as above: name, type, nullable, identity, default, length,
  // precision, scale, computed.
  std::vector<WireColumn> nine(9, WireColumn{"", "int"});
  nine[0].type = nine[1].type = nine[4].type = "nvarchar";
  nine[8].type = "bit";
  c.wire->replies[ColumnsQuery(c, "db", "t")] = {
      {{nine,
        {{T("id"), T("int"), I(0), I(0), Null(), I(4), I(10), I(0), I(0)},
         {T("data"), T("varbinary"), I(1), I(0), Null(), I(16), I(0), I(0), I(0)},
         {T("at"), T("datetime2"), I(1), I(0), Null(), I(8), I(27), I(7), I(0)}},
        -1}},
      ""};
  // The set columns come in the order [at], [data], then the key, whatever order the values were
  // given in.
  const std::string update = "UPDATE [dbo].[t] SET [at] = ?, [data] = ? WHERE [id] = ?";
  c.wire->replies[update] = {{{{}, {}, 1}}, ""};
  c.driver->UpdateRow(Context::Background(), "db", "t", {{"id", Json(1)}},
                      {{"data", Json("\\x00ff")}, {"at", Json("2024-03-01T10:20:30.1234567Z")}});
  std::vector<Sent> sent;
  for (const auto& s : c.wire->Calls()) {
    if (s.text == update) sent.push_back(s);
  }
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].args.size(), 3u);
  // The datetime2 value loses its Z; the \x text becomes the bytes 00 and FF.
  EXPECT_EQ(sent[0].args[0], "2024-03-01T10:20:30.1234567");
  EXPECT_EQ(sent[0].args[1], Json::binary({0x00, 0xff}));
  EXPECT_EQ(sent[0].args[2], 1);
  // NULLs bind by their column's type: a plain null for the datetime2 and an empty binary with the
  // kBinaryNull subtype for the varbinary.
  c.driver->UpdateRow(Context::Background(), "db", "t", {{"id", Json(1)}},
                      {{"data", nullptr}, {"at", nullptr}});
  // Second from the end, as the USE [master] comes after the edit.
  EXPECT_EQ(c.wire->Calls()[c.wire->Calls().size() - 2].args,
            (std::vector<Json>{nullptr, Json::binary({}, kBinaryNull), 1}));
}

// A row keyed by a date-time matches through the key's value in the column's
// own form; a computed column is left out of an insert and refused in an
// update, before anything is sent.
TEST(MSSQLRowEditTest, DateTimeKeysAndComputedColumns) {
  Connected c;
  std::vector<WireColumn> nine(9, WireColumn{"", "int"});
  nine[0].type = nine[1].type = nine[4].type = "nvarchar";
  nine[8].type = "bit";
  // Four columns: a datetime2 and a date that make the key, a plain int, and twice, computed (the
  // last bit).
  c.wire->replies[ColumnsQuery(c, "db", "t")] = {
      {{nine,
        {{T("at"), T("datetime2"), I(0), I(0), Null(), I(8), I(27), I(7), I(0)},
         {T("day"), T("date"), I(1), I(0), Null(), I(3), I(10), I(0), I(0)},
         {T("n"), T("int"), I(1), I(0), Null(), I(4), I(10), I(0), I(0)},
         {T("twice"), T("int"), I(1), I(0), Null(), I(4), I(10), I(0), I(1)}},
        -1}},
      ""};
  const std::string update = "UPDATE [dbo].[t] SET [n] = ? WHERE [at] = ? AND [day] = ?";
  const std::string remove = "DELETE FROM [dbo].[t] WHERE [at] = ?";
  c.wire->replies[update] = {{{{}, {}, 1}}, ""};
  c.wire->replies[remove] = {{{{}, {}, 1}}, ""};
  // The last call with this exact text, or an empty Sent if none was made.
  auto last = [&](const std::string& text) {
    Sent found{};
    for (const auto& s : c.wire->Calls()) {
      if (s.text == text) found = s;
    }
    return found;
  };
  // The key's values come in ISO form with Z; each is sent in its column's form, the date-time
  // without Z and the date without its time.
  c.driver->UpdateRow(Context::Background(), "db", "t",
                      {{"at", "2024-03-01T10:20:30.5Z"}, {"day", "2024-03-01T00:00:00Z"}},
                      {{"n", 2}});
  EXPECT_EQ(last(update).args, (std::vector<Json>{2, "2024-03-01T10:20:30.5", "2024-03-01"}));
  c.driver->DeleteRow(Context::Background(), "db", "t", {{"at", "2024-03-01T10:20:30Z"}});
  EXPECT_EQ(last(remove).args, (std::vector<Json>{"2024-03-01T10:20:30"}));

  // twice is left out of the insert and its value of 6 dropped.
  c.driver->InsertRow(Context::Background(), "db", "t",
                      {{"at", "2024-03-01T10:20:30Z"}, {"n", 3}, {"twice", 6}});
  EXPECT_EQ(last("INSERT INTO [dbo].[t] ([at], [n]) VALUES (?, ?)").args,
            (std::vector<Json>{"2024-03-01T10:20:30", 3}));
  // Calls from here on belong to the refused update.
  const size_t before = c.wire->Calls().size();
  EXPECT_EQ(ErrorOf([&] {
              c.driver->UpdateRow(Context::Background(), "db", "t",
                                  {{"at", "2024-03-01T10:20:30Z"}}, {{"n", 4}, {"twice", 8}});
            }),
            "column \"twice\" is computed by the server and cannot be changed");
  // Only the structure was read again: no edit went out.
  for (size_t i = before; i < c.wire->Calls().size(); ++i) {
    EXPECT_EQ(c.wire->Calls()[i].text.find("UPDATE"), std::string::npos);
  }
}

TEST(MSSQLAdminTest, Statements) {
  Connected c;
  struct Case {
    std::string what;
    std::function<void(Driver&)> call;
    std::vector<std::string> sent;  // in order, on one session
  };
  const Context& ctx = Context::Background();
  // Each case lists the texts one call sends, in order on one session; names go in brackets with ]
  // doubled and strings in N'' with ' doubled.
  const std::vector<Case> cases = {
      {"reseed",
       [&](Driver& d) { d.ResetAutoIncrement(ctx, "db", "o'x", 5); },
       {"DBCC CHECKIDENT (N'[db].[dbo].[o''x]', RESEED, 5)"}},
      {"login",
       [&](Driver& d) { d.CreateUser(ctx, "u", "p\xc3\xa4'ss", ""); },
       {"CREATE LOGIN [u] WITH PASSWORD = N'p\xc3\xa4''ss'"}},
      {"password",
       [&](Driver& d) { d.ChangePassword(ctx, "u]", "", "n'ew"); },
       {"ALTER LOGIN [u]]] WITH PASSWORD = N'n''ew'"}},
      {"drop login", [&](Driver& d) { d.DropUser(ctx, "u", "%"); }, {"DROP LOGIN [u]"}},
      {"procedure",
       [&](Driver& d) { d.DropRoutine(ctx, "db", "p", "SQL_STORED_PROCEDURE"); },
       {"USE [db]", "DROP PROCEDURE IF EXISTS dbo.[p]"}},
      {"function",
       [&](Driver& d) { d.DropRoutine(ctx, "db", "s.f", "SQL_SCALAR_FUNCTION"); },
       {"USE [db]", "DROP FUNCTION IF EXISTS [s].[f]"}},
      {"view",
       [&](Driver& d) { d.CreateView(ctx, "db", "v", "SELECT 1 AS one"); },
       {"USE [db]", "CREATE VIEW [dbo].[v] AS SELECT 1 AS one"}},
      {"drop view",
       [&](Driver& d) { d.DropView(ctx, "db", "sales.v"); },
       {"USE [db]; DROP VIEW IF EXISTS [sales].[v]"}},
      {"database", [&](Driver& d) { d.CreateDatabase(ctx, "n]ew"); }, {"CREATE DATABASE [n]]ew]"}},
      {"rename",
       [&](Driver& d) { d.RenameDatabase(ctx, "a", "b"); },
       {"ALTER DATABASE [a] MODIFY NAME = [b]"}},
      {"drop database",
       [&](Driver& d) { d.DropDatabase(ctx, "x"); },
       {"USE master; ALTER DATABASE [x] SET SINGLE_USER WITH ROLLBACK IMMEDIATE",
        "DROP DATABASE [x]"}},
      {"kill", [&](Driver& d) { d.KillProcess(ctx, 57); }, {"KILL 57"}},
      {"grant nothing",
       [&](Driver& d) { d.GrantPrivileges(ctx, "u'1", "", "db", {}); },
       {"USE [db]",
        "IF NOT EXISTS (SELECT 1 FROM sys.database_principals WHERE name = N'u''1') "
        "CREATE USER [u'1] FOR LOGIN [u'1]"}},
  };
  for (const auto& k : cases) {
    size_t before = c.wire->Calls().size();
    k.call(*c.driver);
    auto calls = c.wire->Calls();
    std::vector<std::string> sent;
    for (size_t i = before; i < calls.size(); ++i) {
      // The session's way back to its database is no part of the call.
      if (calls[i].text != "USE [master]") sent.push_back(calls[i].text);
    }
    EXPECT_EQ(sent, k.sent) << k.what;
  }
}

TEST(MSSQLAdminTest, RefusalsSendNothing) {
  Connected c;
  size_t before = c.wire->Calls().size();
  EXPECT_EQ(ErrorOf([&] {
              // One bad privilege fails the whole call before anything is sent.
              c.driver->GrantPrivileges(Context::Background(), "u", "", "db",
                                        {"select", "SELECT; DROP DATABASE x"});
            }),
            "invalid privilege: SELECT; DROP DATABASE x");
  EXPECT_EQ(c.wire->Calls().size(), before);
  c.wire->replies["CREATE LOGIN [u] WITH PASSWORD = N'weak'"] = {
      {}, "[FreeTDS][SQL Server]Password validation failed: 'weak' is too short."};
  // The server's error quotes the new password, which is masked.
  EXPECT_EQ(ErrorOf([&] { c.driver->CreateUser(Context::Background(), "u", "weak", ""); }),
            "[FreeTDS][SQL Server]Password validation failed: '***' is too short.");
  // When the DROP fails the database is put back in multi-user mode, the last text sent.
  c.wire->replies["DROP DATABASE [x]"] = {{}, "[FreeTDS][SQL Server]Cannot drop database"};
  EXPECT_EQ(ErrorOf([&] { c.driver->DropDatabase(Context::Background(), "x"); }),
            "[FreeTDS][SQL Server]Cannot drop database");
  EXPECT_EQ(c.wire->Calls().back().text, "ALTER DATABASE [x] SET MULTI_USER");
  Driver unconnected(FakeLinks(std::make_shared<Wire>()));
  // FlushPrivileges does nothing here, even unconnected, while KillProcess needs a session.
  EXPECT_NO_THROW(unconnected.FlushPrivileges(Context::Background()));
  EXPECT_EQ(ErrorOf([&] { unconnected.KillProcess(Context::Background(), 1); }),
            "not connected to database");
}

}  // namespace
}  // namespace ostrel::driver::mssql

namespace ostrel::driver::mssql {
namespace {

// What the dump reads of a table: its columns (name, type, identity), and
// its rows for those columns.
void FeedTable(Wire& wire, const std::string& db, const std::string& table,
               const std::vector<std::tuple<std::string, std::string, bool>>& columns,
               std::vector<std::vector<Fed>> rows, const std::string& error = "") {
  // The column list the dump reads: name, type and identity bit per column.
  FedResult described{{{"", "sysname"}, {"", "sysname"}, {"", "bit"}}, {}, -1};
  std::vector<WireColumn> selected;
  std::string list;
  for (const auto& [name, type, identity] : columns) {
    described.rows.push_back({T(name), T(type), I(identity ? 1 : 0)});
    selected.push_back({name, type});
    // The select list, each name quoted as the driver's Sql() quotes it.
    list += (list.empty() ? "" : ", ") + Sql().QuoteIdent(name);
  }
  // These replies are keyed by a piece of the query text, not its whole text; the key ends with
  // the filter that leaves computed columns out.
  wire.starting["OBJECT_ID(N'[" + db + "].[dbo].[" + table + "]') AND c.is_computed = 0"] = {
      {described}, ""};
  // The exact select the dump sends for the rows; the error, if any, comes after the rows.
  wire.replies["SELECT " + list + " FROM [" + db + "].[dbo].[" + table + "]"] = {
      {{selected, std::move(rows), -1}}, error};
}

std::string Dump(Connected& c, const std::string& db, DumpOptions o) {
  // ReadAll takes the whole dump text from the stream DumpDatabase returns.
  return c.driver->DumpDatabase(Context::Background(), db, o)->ReadAll();
}

TEST(MSSQLDumpTest, OneLineInsertsOfTheTablesAsked) {
  Connected c;
  // orders has an identity column and one value of each kind: int, quoted text, bytes, datetime2
  // and NULL.
  FeedTable(*c.wire, "shop", "orders",
            {{"id", "int", true},
             {"name", "nvarchar", false},
             {"data", "varbinary", false},
             {"at", "datetime2", false},
             {"note", "nvarchar", false}},
            {{I(1),
              T("O'Hara"),
              {K::kBytes, 0, 0, std::string("\x00\xff", 2)},
              T("2024-03-01 10:20:30.1234567"),
              Null()}});
  FeedTable(*c.wire, "shop", "lines", {{"n", "int", false}, {"t", "nvarchar", false}},
            {{I(2), T("a\nb")}});
  DumpOptions o;
  o.include_data = true;
  o.tables = {"orders", "lines"};
  std::string text = Dump(c, "shop", o);
  // Each row is one line; an identity table's insert sits between IDENTITY_INSERT ON and OFF on
  // that line; numbers go quoted, bytes as upper-case 0x hex, date-times without Z.
  EXPECT_NE(text.find("\nSET IDENTITY_INSERT [dbo].[orders] ON; INSERT INTO [dbo].[orders] ([id], "
                      "[name], [data], [at], [note]) VALUES ('1', N'O''Hara', 0x00FF, "
                      "'2024-03-01T10:20:30.1234567', NULL); SET IDENTITY_INSERT [dbo].[orders] "
                      "OFF;\n"),
            std::string::npos)
      << text;
  // The newline inside a text becomes NCHAR(10) between pieces, so every insert stays on one line;
  // the first piece is cast to nvarchar(max) so the joined text is not cut short.
  EXPECT_NE(text.find("\nINSERT INTO [dbo].[lines] ([n], [t]) VALUES ('2', CAST(N'a' AS "
                      "nvarchar(max)) + NCHAR(10) + N'b');\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(text.rfind("-- Ostrel Studio SQL Dump\n-- Database: shop\n", 0), 0u);
  EXPECT_NE(text.find("-- What this dump does not carry:\n"), std::string::npos);
  // With the tables named, sys.tables is never read.
  for (const auto& s : c.wire->Calls()) EXPECT_EQ(s.text.find("sys.tables"), std::string::npos);

  // A second dump of lines alone, now with its structure and a drop.
  o.include_structure = o.add_drop_table = true;
  o.tables = {"lines"};
  text = Dump(c, "shop", o);
  // Dropped at the top, after the foreign keys that point at it; made under its heading.
  size_t drop = text.find("DROP TABLE IF EXISTS [dbo].[lines];\nGO\n");
  size_t create = text.find(
      "-- Table: dbo.lines\n-- ----------------------------------------\nCREATE TABLE "
      "[dbo].[lines] (\n");
  EXPECT_NE(drop, std::string::npos) << text;
  EXPECT_NE(create, std::string::npos) << text;
  EXPECT_LT(drop, create);
  // orders is not in the second dump at all.
  EXPECT_EQ(text.find("[orders]"), std::string::npos);
}

TEST(MSSQLDumpTest, ChinookArtists) {
  std::ifstream in(OSTREL_CHINOOK_DATA);
  // The Artist list from the JSON fixture, fed as id and name.
  Json chinook = Json::parse(in);
  std::vector<std::vector<Fed>> rows;
  for (const auto& a : chinook.at("Artist")) {
    rows.push_back({I(a.at("ArtistId").get<int64_t>()), T(a.at("Name").get<std::string>())});
  }
  ASSERT_EQ(rows.size(), 275u);
  Connected c;
  FeedTable(*c.wire, "Chinook", "Artist", {{"ArtistId", "int", false}, {"Name", "nvarchar", false}},
            rows);
  DumpOptions o;
  o.include_data = true;
  o.tables = {"Artist"};
  std::string text = Dump(c, "Chinook", o);
  size_t inserts = 0;
  // Each insert is counted by its start and must end with ");" and a newline after it.
  for (size_t at = text.find("\nINSERT INTO [dbo].[Artist] "); at != std::string::npos;
       at = text.find("\nINSERT INTO [dbo].[Artist] ", at + 1)) {
    ++inserts;
    EXPECT_NE(text.find(");\n", at + 1), std::string::npos);
  }
  EXPECT_EQ(inserts, 275u);
  // A ' inside a name is doubled in its N'' string.
  EXPECT_NE(text.find("N'Guns N'' Roses'"), std::string::npos);
}

TEST(MSSQLDumpTest, AReadThatFailsFailsTheDump) {
  Connected c;
  FeedTable(*c.wire, "shop", "a", {{"n", "int", false}}, {{I(1)}});
  // Table b's rows come with a read failure after them.
  FeedTable(*c.wire, "shop", "b", {{"n", "int", false}}, {{I(1)}},
            "[FreeTDS][SQL Server]Read from the server failed");
  DumpOptions o;
  o.include_data = true;
  o.tables = {"a", "b"};
  // The dump fails as a whole, the error prefixed with the read that broke.
  EXPECT_EQ(ErrorOf([&] { Dump(c, "shop", o); }),
            "select data from [dbo].[b]: [FreeTDS][SQL Server]Read from the server failed");
}

// A result of the given column types (lower case, as the server names them).
FedResult Result(const std::vector<std::string>& types, std::vector<std::vector<Fed>> rows) {
  // Column names stay empty: the dump's catalogue reads go by position.
  FedResult r;
  for (const auto& t : types) r.columns.push_back({"", t});
  r.rows = std::move(rows);
  return r;
}
// A bit, fed as the integer 1 or 0.
Fed B(bool v) { return I(v ? 1 : 0); }

// The catalogue of a small shop database as the dump reads it: schema
// sales; alias type dbo.phone; sequence dbo.order_no (41 handed out);
// dbo.orders (identity at 7, an alias-typed column, named defaults, a
// computed column calling dbo.twice, a collation of its own, key, unique
// constraint, filtered index with included columns, a check, a disabled
// trigger); sales.lines (1,001 rows, a nonclustered key beside a clustered
// index, an untrusted and disabled foreign key); dbo.p reading sales.v,
// made before it; dbo.hidden made WITH ENCRYPTION.
void FeedShop(Wire& wire) {
  // The table list with row counts: lines with 1,001, orders with 1.
  wire.starting[".sys.tables t INNER JOIN"] = {
      {Result({"nvarchar", "nvarchar", "bigint"},
              {{T("lines"), T("sales"), I(1001)}, {T("orders"), T("dbo"), I(1)}})},
      ""};
  // The object ids used below: 101 for orders, 102 for lines.
  wire.starting["WHERE o.type = 'U' AND o.is_ms_shipped = 0"] = {
      {Result({"int", "nvarchar", "nvarchar"},
              {{I(101), T("dbo"), T("orders")}, {I(102), T("sales"), T("lines")}})},
      ""};
  // Pairs of referencing and referenced ids: orders uses twice (201) and the sequence (300); p
  // (202) reads v (203), which reads lines; the dump makes each after what it uses.
  wire.starting["sys.sql_expression_dependencies"] = {
      {Result({"int", "int"},
              {{I(101), I(201)}, {I(101), I(300)}, {I(202), I(203)}, {I(203), I(102)}})},
      ""};
  const std::vector<std::string> module_types = {"int",      "nvarchar", "nvarchar", "nvarchar",
                                                 "nvarchar", "bit",      "bit",      "int",
                                                 "nvarchar", "nvarchar", "bit"};
  // Module rows: id, schema, name, type, text, then ANSI_NULLS and QUOTED_IDENTIFIER as made, the
  // parent's id, schema and name for a trigger, and whether it is disabled; hidden has no text.
  wire.starting["sys.sql_modules m"] = {
      {Result(module_types,
              {{I(201), T("dbo"), T("twice"), T("FN"),
                T("CREATE FUNCTION dbo.twice (@n int) RETURNS int WITH SCHEMABINDING AS\nBEGIN\n"
                  "  RETURN @n * 2;\nEND"),
                B(true), B(true), I(0), Null(), Null(), B(false)},
               {I(202), T("dbo"), T("p"), T("P"),
                T("CREATE PROCEDURE dbo.p AS\n/*\nGO\n:r evil.sql\n*/\nSELECT * FROM sales.v;"),
                B(true), B(false), I(0), Null(), Null(), B(false)},
               {I(203), T("sales"), T("v"), T("V"),
                T("CREATE VIEW sales.v AS\r\nSELECT n, N'it''s' AS t FROM sales.lines"), B(true),
                B(true), I(0), Null(), Null(), B(false)},
               {I(204), T("dbo"), T("tr"), T("TR"),
                T("CREATE TRIGGER dbo.tr ON dbo.orders AFTER INSERT AS\nSET NOCOUNT ON;"), B(false),
                B(true), I(101), T("dbo"), T("orders"), B(true)},
               {I(205), T("dbo"), T("hidden"), T("P"), Null(), B(true), B(true), I(0), Null(),
                Null(), B(false)}})},
      ""};
  // The alias type phone over nvarchar with a byte length of 40, written as nvarchar(20) NOT NULL.
  wire.starting["t.is_assembly_type = 0"] = {
      {Result({"int", "nvarchar", "nvarchar", "nvarchar", "smallint", "tinyint", "tinyint", "bit"},
              {{I(257), T("dbo"), T("phone"), T("nvarchar"), I(40), I(0), I(0), B(false)}})},
      ""};
  // The sequence as the catalogue gives it, from which the dump writes its CREATE and a RESTART
  // WITH 42; no cache size is given, so a bare CACHE is written.
  wire.starting["sys.sequences s"] = {
      {Result({"int", "nvarchar", "nvarchar", "nvarchar", "tinyint", "nvarchar", "nvarchar",
               "nvarchar", "nvarchar", "bit", "bit", "int", "nvarchar", "nvarchar"},
              {{I(300), T("dbo"), T("order_no"), T("bigint"), I(19), T("1"), T("1"), T("1"),
                T("9223372036854775807"), B(false), B(true), Null(), T("42"), T("1")}})},
      ""};
  // Schemas past the built-in ids: only sales is made.
  wire.starting["schema_id > 4"] = {{Result({"nvarchar"}, {{T("sales")}})}, ""};

  // The 21 fields of a column row, of which the plain lambda below fills all.
  const std::vector<std::string> column_types = {
      "nvarchar", "nvarchar", "smallint", "tinyint",  "tinyint",  "bit",      "bit",
      "nvarchar", "nvarchar", "nvarchar", "nvarchar", "nvarchar", "bit",      "nvarchar",
      "nvarchar", "bit",      "nvarchar", "bit",      "bit",      "nvarchar", "nvarchar"};
  const Fed cs = T("SQL_Latin1_General_CP1_CI_AS");
  // Its fields in order: name, type, length, precision, scale and nullable, then identity, seed
  // and increment, default name and text, computed text and persisted, collation and the
  // database's collation, alias-type flag and type schema, and at 19 the identity's last value.
  auto plain = [&](std::string name, std::string type, int max, int precision, int scale,
                   bool nullable, Fed collation = Null()) {
    return std::vector<Fed>{T(name),  T(type),   I(max), I(precision), I(scale), B(nullable),
                            B(false), Null(),    Null(), Null(),       Null(),   Null(),
                            Null(),   collation, cs,     B(false),     T("sys"), B(false),
                            B(false), Null(),    Null()};
  };
  // The identity with seed and increment 1, last value 7, which the dump reseeds to.
  auto id = plain("id", "int", 4, 10, 0, false);
  id[6] = B(true);
  id[7] = T("1");
  id[8] = T("1");
  id[19] = T("7");
  id[20] = T("8");
  auto code = plain("code", "phone", 40, 0, 0, false);
  code[15] = B(true);
  code[16] = T("dbo");
  auto qty = plain("qty", "int", 4, 10, 0, true);
  qty[9] = T("DF_orders_qty");
  qty[10] = T("((0))");
  auto no = plain("no", "bigint", 8, 19, 0, false);
  no[9] = T("DF_orders_no");
  no[10] = T("(NEXT VALUE FOR [dbo].[order_no])");
  auto total = plain("total", "int", 4, 10, 0, false);
  total[11] = T("([dbo].[twice]([qty]))");
  total[12] = B(true);
  // A collation unlike the database's is written out; note below has the database's and gets none.
  auto name = plain("name", "nvarchar", 100, 0, 0, true, T("Latin1_General_CS_AS"));
  auto at = plain("at", "datetime2", 7, 23, 3, true);
  wire.starting["= OBJECT_ID(N'[shop].[dbo].[orders]') ORDER BY c.column_id"] = {
      {Result(column_types, {id, code, qty, no, total, name, at})}, ""};
  wire.starting["= OBJECT_ID(N'[shop].[sales].[lines]') ORDER BY c.column_id"] = {
      {Result(column_types,
              {plain("n", "int", 4, 10, 0, false), plain("order_id", "int", 4, 10, 0, true),
               plain("note", "nvarchar", -1, 0, 0, true, cs)})},
      ""};
  const std::vector<std::string> index_types = {"int", "nvarchar", "tinyint",  "bit",
                                                "bit", "bit",      "nvarchar", "nvarchar",
                                                "bit", "bit",      "bit"};
  // Index rows: index id, name, type (1 clustered, 2 nonclustered), unique, key, unique
  // constraint, filter, column, descending and included, one row per column.
  auto ix = [](int id, std::string name, int type, bool unique, bool key, bool constraint,
               Fed filter, std::string column, bool desc, bool included) {
    return std::vector<Fed>{I(id),  T(name),   I(type), B(unique),   B(key),  B(constraint),
                            filter, T(column), B(desc), B(included), B(false)};
  };
  // A clustered key and a unique constraint go in the CREATE TABLE; the filtered index with its
  // included column is made after the rows.
  wire.starting["OBJECT_ID(N'[shop].[dbo].[orders]') AND i.type IN (1, 2)"] = {
      {Result(
          index_types,
          {ix(1, "PK_orders", 1, true, true, false, Null(), "id", false, false),
           ix(2, "UQ_orders_code", 2, true, false, true, Null(), "code", false, false),
           ix(3, "IX_orders_name", 2, false, false, false, T("([qty]>(0))"), "name", true, false),
           ix(3, "IX_orders_name", 2, false, false, false, T("([qty]>(0))"), "at", false, true)})},
      ""};
  // A clustered index that is not the key is made after the rows, and the key is written
  // NONCLUSTERED.
  wire.starting["OBJECT_ID(N'[shop].[sales].[lines]') AND i.type IN (1, 2)"] = {
      {Result(index_types,
              {ix(1, "CX_lines", 1, false, false, false, Null(), "order_id", false, false),
               ix(2, "PK_lines", 2, true, true, false, Null(), "n", false, false)})},
      ""};
  // A trusted, enabled check, written WITH CHECK.
  wire.starting["chk.parent_object_id = OBJECT_ID(N'[shop].[dbo].[orders]')"] = {
      {Result({"nvarchar", "nvarchar", "bit", "bit"},
              {{T("CK_orders_qty"), T("([qty]>=(0))"), B(false), B(false)}})},
      ""};
  // A foreign key that is neither trusted nor enabled: added WITH NOCHECK and then disabled;
  // NO_ACTION is not written, CASCADE is.
  wire.starting["fk.parent_object_id = OBJECT_ID(N'[shop].[sales].[lines]')"] = {
      {Result({"nvarchar", "nvarchar", "nvarchar", "nvarchar", "nvarchar", "nvarchar", "nvarchar",
               "bit", "bit"},
              {{T("FK_lines_orders"), T("order_id"), T("dbo"), T("orders"), T("id"), T("NO_ACTION"),
                T("CASCADE"), B(true), B(true)}})},
      ""};
  // The rows, as the data reads ask for them.
  wire.starting["OBJECT_ID(N'[shop].[dbo].[orders]') AND c.is_computed = 0"] = {
      {Result({"nvarchar", "nvarchar", "bit"}, {{T("id"), T("int"), B(true)},
                                                {T("code"), T("nvarchar"), B(false)},
                                                {T("qty"), T("int"), B(false)},
                                                {T("no"), T("bigint"), B(false)},
                                                {T("name"), T("nvarchar"), B(false)},
                                                {T("at"), T("datetime2"), B(false)}})},
      ""};
  wire.replies["SELECT [id], [code], [qty], [no], [name], [at] FROM [shop].[dbo].[orders]"] = {
      {{{{"id", "int"},
         {"code", "nvarchar"},
         {"qty", "int"},
         {"no", "bigint"},
         {"name", "nvarchar"},
         {"at", "datetime2"}},
        {{I(7), T("A-1"), I(2), I(41), T("x"), T("2024-03-01 10:20:30.123")}},
        -1}},
      ""};
  wire.starting["OBJECT_ID(N'[shop].[sales].[lines]') AND c.is_computed = 0"] = {
      {Result({"nvarchar", "nvarchar", "bit"}, {{T("n"), T("int"), B(false)},
                                                {T("order_id"), T("int"), B(false)},
                                                {T("note"), T("nvarchar"), B(false)}})},
      ""};
  // 1,001 rows, one more than a batch holds, so the rows span two batches.
  FedResult lines{{{"n", "int"}, {"order_id", "int"}, {"note", "nvarchar"}}, {}, -1};
  for (int n = 1; n <= 1001; ++n) lines.rows.push_back({I(n), I(7), Null()});
  wire.replies["SELECT [n], [order_id], [note] FROM [shop].[sales].[lines]"] = {{lines}, ""};
}

// The dump without its "Generated:" line, which holds the time.
std::string Timeless(std::string text) {
  // Removes the Generated line with its newline, so the text can be compared whole; a text without
  // one is returned as it is.
  size_t at = text.find("-- Generated: ");
  if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
  return text;
}

// The header every dump of shop begins with, listing what a dump leaves out.
const char* const kShopHeader =
    "-- Ostrel Studio SQL Dump\n"
    "-- Database: shop\n"
    "-- ----------------------------------------\n"
    "-- What this dump does not carry:\n"
    "-- logins, database users, roles, schema owners and permissions\n"
    "-- XML, spatial, full-text and columnstore indexes, indexes on views; index options other "
    "than\n"
    "-- IGNORE_DUP_KEY (fill factor, compression), partitions and filegroups\n"
    "-- XML schema collections, table types, CLR assemblies with their types and routines, "
    "synonyms,\n"
    "-- rules and bound defaults, extended properties\n"
    "-- system versioning and memory optimization (such tables are made as plain tables), sparse "
    "column sets\n"
    "-- the firing order set for triggers; database (DDL) triggers\n"
    "-- views, routines and triggers made WITH ENCRYPTION (their text cannot be read)\n"
    "-- rowversion values (the server writes new ones)\n";

TEST(MSSQLDumpTest, WholeDatabase) {
  Connected c;
  FeedShop(*c.wire);
  DumpOptions o;
  o.include_data = o.include_structure = o.add_drop_table = true;
  std::string text = Timeless(Dump(c, "shop", o));

  std::string lines;
  // The rows of lines, with a GO after the thousandth, as no batch holds more than 1,000 rows.
  for (int n = 1; n <= 1001; ++n) {
    lines += "INSERT INTO [sales].[lines] ([n], [order_id], [note]) VALUES ('" + std::to_string(n) +
             "', '7', NULL);\n";
    if (n == 1000) lines += "GO\n";
  }
  // Everything made is dropped first, last-made first, with the foreign keys that point at the
  // tables dropped through dynamic SQL; then schemas, types, sequences, the function, each table
  // with its rows and later indexes, the constraints, the view, procedures and the trigger.
  const std::string want =
      std::string(kShopHeader) +
      "-- Batches end at GO lines: load it with this program's SQL-file import, bsqldb, or "
      "sqlcmd -x\n"
      "-- (without -x, sqlcmd reads \"$(\" in the text as its variables)\n"
      "\n"
      "SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, CONCAT_NULL_YIELDS_NULL, "
      "QUOTED_IDENTIFIER ON;\n"
      "SET NUMERIC_ROUNDABORT OFF;\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Dropped first: what this dump makes again\n"
      "-- ----------------------------------------\n"
      "DROP PROCEDURE IF EXISTS [dbo].[hidden];\n"
      "DROP PROCEDURE IF EXISTS [dbo].[p];\n"
      "DROP VIEW IF EXISTS [sales].[v];\n"
      "DECLARE @ostrel_drop nvarchar(max) = N'' SELECT @ostrel_drop = @ostrel_drop + N'ALTER "
      "TABLE ' + QUOTENAME(OBJECT_SCHEMA_NAME(parent_object_id)) + N'.' + "
      "QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + QUOTENAME(name) + N'; ' "
      "FROM sys.foreign_keys WHERE referenced_object_id IN (OBJECT_ID(N'[sales].[lines]'), "
      "OBJECT_ID(N'[dbo].[orders]')) EXEC (@ostrel_drop);\n"
      "DROP TABLE IF EXISTS [sales].[lines];\n"
      "DROP TABLE IF EXISTS [dbo].[orders];\n"
      "DROP FUNCTION IF EXISTS [dbo].[twice];\n"
      "DROP SEQUENCE IF EXISTS [dbo].[order_no];\n"
      "DROP TYPE IF EXISTS [dbo].[phone];\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Schema: sales\n"
      "-- ----------------------------------------\n"
      "IF SCHEMA_ID(N'sales') IS NULL EXEC (N'CREATE SCHEMA [sales]');\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Type: dbo.phone\n"
      "-- ----------------------------------------\n"
      "CREATE TYPE [dbo].[phone] FROM nvarchar(20) NOT NULL;\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Sequence: dbo.order_no\n"
      "-- ----------------------------------------\n"
      "CREATE SEQUENCE [dbo].[order_no] AS bigint START WITH 1 INCREMENT BY 1 MINVALUE 1 "
      "MAXVALUE 9223372036854775807 NO CYCLE CACHE;\n"
      "ALTER SEQUENCE [dbo].[order_no] RESTART WITH 42;\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Function: dbo.twice\n"
      "-- ----------------------------------------\n"
      "EXEC (N'CREATE FUNCTION dbo.twice (@n int) RETURNS int WITH SCHEMABINDING AS\n"
      "BEGIN\n"
      "  RETURN @n * 2;\n"
      "END');\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Table: sales.lines\n"
      "-- ----------------------------------------\n"
      "CREATE TABLE [sales].[lines] (\n"
      "    [n] int NOT NULL,\n"
      "    [order_id] int NULL,\n"
      "    [note] nvarchar(MAX) NULL,\n"
      "    CONSTRAINT [PK_lines] PRIMARY KEY NONCLUSTERED ([n])\n"
      ");\n"
      "GO\n" +
      lines +
      "GO\n"
      "CREATE CLUSTERED INDEX [CX_lines] ON [sales].[lines] ([order_id]);\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Table: dbo.orders\n"
      "-- ----------------------------------------\n"
      "CREATE TABLE [dbo].[orders] (\n"
      "    [id] int IDENTITY(1,1) NOT NULL,\n"
      "    [code] [dbo].[phone] NOT NULL,\n"
      "    [qty] int NULL CONSTRAINT [DF_orders_qty] DEFAULT ((0)),\n"
      "    [no] bigint NOT NULL CONSTRAINT [DF_orders_no] DEFAULT (NEXT VALUE FOR "
      "[dbo].[order_no]),\n"
      "    [total] AS ([dbo].[twice]([qty])) PERSISTED NOT NULL,\n"
      "    [name] nvarchar(50) COLLATE Latin1_General_CS_AS NULL,\n"
      "    [at] datetime2(3) NULL,\n"
      "    CONSTRAINT [PK_orders] PRIMARY KEY CLUSTERED ([id]),\n"
      "    CONSTRAINT [UQ_orders_code] UNIQUE NONCLUSTERED ([code])\n"
      ");\n"
      "GO\n"
      "SET IDENTITY_INSERT [dbo].[orders] ON; INSERT INTO [dbo].[orders] ([id], [code], [qty], "
      "[no], [name], [at]) VALUES ('7', N'A-1', '2', '41', N'x', '2024-03-01T10:20:30.123'); SET "
      "IDENTITY_INSERT [dbo].[orders] OFF;\n"
      "GO\n"
      "DBCC CHECKIDENT (N'[dbo].[orders]', RESEED, 7);\n"
      "CREATE NONCLUSTERED INDEX [IX_orders_name] ON [dbo].[orders] ([name] DESC) INCLUDE ([at]) "
      "WHERE ([qty]>(0));\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Checks and foreign keys\n"
      "-- ----------------------------------------\n"
      "ALTER TABLE [sales].[lines] WITH NOCHECK ADD CONSTRAINT [FK_lines_orders] FOREIGN KEY "
      "([order_id]) REFERENCES [dbo].[orders] ([id]) ON DELETE CASCADE;\n"
      "ALTER TABLE [sales].[lines] NOCHECK CONSTRAINT [FK_lines_orders];\n"
      "ALTER TABLE [dbo].[orders] WITH CHECK ADD CONSTRAINT [CK_orders_qty] CHECK ([qty]>=(0));\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- View: sales.v\n"
      "-- ----------------------------------------\n"
      "EXEC (N'CREATE VIEW sales.v AS\r\n"
      "SELECT n, N''it''''s'' AS t FROM sales.lines');\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Procedure: dbo.p\n"
      "-- ----------------------------------------\n"
      "SET QUOTED_IDENTIFIER OFF;\n"
      "EXEC (N'CREATE PROCEDURE dbo.p AS\n"
      "/*\n"
      "' + N'GO\n"
      "' + N':r evil.sql\n"
      "*/\n"
      "SELECT * FROM sales.v;');\n"
      "SET QUOTED_IDENTIFIER ON;\n"
      "GO\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Procedure: dbo.hidden\n"
      "-- ----------------------------------------\n"
      "-- left out: made WITH ENCRYPTION, its text cannot be read\n"
      "\n"
      "-- ----------------------------------------\n"
      "-- Trigger: dbo.tr on dbo.orders\n"
      "-- ----------------------------------------\n"
      "SET ANSI_NULLS OFF;\n"
      "EXEC (N'CREATE TRIGGER dbo.tr ON dbo.orders AFTER INSERT AS\n"
      "SET NOCOUNT ON;');\n"
      "SET ANSI_NULLS ON;\n"
      "DISABLE TRIGGER [dbo].[tr] ON [dbo].[orders];\n"
      "GO\n"
      "\n";
  // The whole text is compared, so any change in order, spacing or batch ends fails here.
  EXPECT_EQ(text, want);
}

// What this program's SQL-file import runs of the dump, statement by
// statement, and what sqlcmd and bsqldb send, batch by batch.
TEST(MSSQLDumpTest, ImportAndClientsReadItsStatements) {
  Connected c;
  FeedShop(*c.wire);
  DumpOptions o;
  o.include_data = o.include_structure = o.add_drop_table = true;
  std::string text = Dump(c, "shop", o);
  std::vector<std::string> statements;
  // The program's own splitter, in file mode with the driver's lexical rules.
  for (auto& s : sqlscript::Split(text, {Sql().LexRules(), sqlscript::SplitMode::kFile})) {
    statements.push_back(s.sql);
  }
  auto has = [&](const std::string& s) {
    return std::find(statements.begin(), statements.end(), s) != statements.end();
  };
  // Each module whole, with the pieces that keep a client's lines apart.
  EXPECT_TRUE(
      has("EXEC (N'CREATE PROCEDURE dbo.p AS\n/*\n' + N'GO\n' + N':r evil.sql\n*/\nSELECT "
          "* FROM sales.v;')"));
  EXPECT_TRUE(
      has("EXEC (N'CREATE FUNCTION dbo.twice (@n int) RETURNS int WITH SCHEMABINDING "
          "AS\nBEGIN\n  RETURN @n * 2;\nEND')"));
  // The IDENTITY_INSERT settings split into statements of their own around the insert.
  EXPECT_TRUE(has("SET IDENTITY_INSERT [dbo].[orders] ON"));
  EXPECT_TRUE(has("SET IDENTITY_INSERT [dbo].[orders] OFF"));
  for (const auto& s : statements) {
    EXPECT_NE(s.rfind("GO", 0), 0u) << s;
    EXPECT_EQ(s.find("\nGO\n"), std::string::npos) << s;
  }
  size_t inserts = std::count_if(statements.begin(), statements.end(), [](const std::string& s) {
    return s.rfind("INSERT INTO", 0) == 0;
  });
  // 1,001 inserts of lines and one of orders.
  EXPECT_EQ(inserts, 1002u);

  // The batches sqlcmd sends: each module in a batch of its own, and no
  // batch of more than 1,000 rows.
  std::vector<std::string> batches(1);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (line == "GO") {
      batches.emplace_back();
    } else {
      batches.back() += line + "\n";
    }
    at = end + 1;
  }
  // Each batch must hold at most 1,000 inserts and at most one module made through EXEC.
  size_t module_batches = 0;
  for (const auto& b : batches) {
    size_t rows = 0;
    for (size_t p = b.find("INSERT INTO"); p != std::string::npos;
         p = b.find("INSERT INTO", p + 1)) {
      ++rows;
    }
    EXPECT_LE(rows, 1000u);
    size_t first = b.find("EXEC (N'CREATE ");
    if (first != std::string::npos) {
      ++module_batches;
      EXPECT_EQ(b.find("EXEC (N'CREATE ", first + 1), std::string::npos) << b;
    }
  }
  // The schema's, the function, the view, the procedure and the trigger.
  EXPECT_EQ(module_batches, 5u);
}

// A dump of some tables: their triggers and the functions and sequences
// they call, no other views or routines, and no listing of the tables.
TEST(MSSQLDumpTest, SomeTables) {
  Connected c;
  FeedShop(*c.wire);
  DumpOptions o;
  // Structure only, for orders alone.
  o.include_structure = true;
  o.tables = {"orders"};
  std::string text = Dump(c, "shop", o);
  for (const auto& s : c.wire->Calls()) {
    EXPECT_EQ(s.text.find("sys.tables"), std::string::npos) << s.text;
    if (s.text.find("t.is_assembly_type = 0") != std::string::npos) {
      // The alias-type read asks only for the types the dumped tables' columns use, here those of
      // object 101.
      EXPECT_NE(s.text.find(" AND t.user_type_id IN (SELECT c.user_type_id FROM "
                            "[shop].sys.columns c WHERE c.object_id IN (101))"),
                std::string::npos)
          << s.text;
    }
  }
  // A note in the dump says what a dump of some tables leaves out.
  EXPECT_NE(text.find("-- views, procedures and the functions no table calls (only a dump of "
                      "the whole database holds them)\n"),
            std::string::npos);
  // orders brings along the function, trigger, sequence and type it uses.
  for (const char* made : {"CREATE TABLE [dbo].[orders] (\n", "-- Function: dbo.twice\n",
                           "-- Trigger: dbo.tr on dbo.orders\n",
                           "CREATE SEQUENCE [dbo].[order_no] ", "CREATE TYPE [dbo].[phone] "}) {
    EXPECT_NE(text.find(made), std::string::npos) << made;
  }
  // Without data there are no inserts, no sequence restart and no reseed; lines, the view, the
  // procedures and the schema are left out.
  for (const char* left : {"[sales].[lines]", "-- View:", "-- Procedure:", "Schema: sales",
                           "RESTART WITH", "DBCC CHECKIDENT", "INSERT INTO"}) {
    EXPECT_EQ(text.find(left), std::string::npos) << left;
  }
}

}  // namespace
}  // namespace ostrel::driver::mssql
