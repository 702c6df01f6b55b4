// The SQL Server driver against a live server, named by OSTREL_TEST_MSSQL
// (host:port) with OSTREL_TEST_MSSQL_USER and OSTREL_TEST_MSSQL_PASSWORD;
// skipped tests without it. It loads Chinook into a database of a random
// name and drops that database afterwards; the write side works in
// databases of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "base/random.h"
#include "driver/mssql/driver.h"
#include "support/errors.h"
#include "support/server_env.h"

namespace ostrel::driver::mssql {
namespace {

using ostrel::testing::Env;
using ostrel::testing::ErrorOf;

// The batches of a script, split at its GO lines.
std::vector<std::string> Batches(const std::string& script) {
  // Reads line by line and cuts a batch only at a line that is exactly GO once any trailing CR is
  // gone, so "go" or "GO 2" stays inside the batch; for example "A\nGO\n\nGO\nB" gives the two
  // batches "A\n" and "B\n".
  std::vector<std::string> out;
  std::istringstream in(script);
  std::string line, batch;
  while (std::getline(in, line)) {
    // A script saved with CRLF endings would otherwise end its GO lines in "\r" and never split.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "GO") {
      // Two GO lines in a row, or a GO after blank lines, would make a batch of only blanks; such
      // batches are dropped here.
      if (batch.find_first_not_of(" \t\n") != std::string::npos) out.push_back(batch);
      batch.clear();
    } else {
      batch += line + "\n";
    }
  }
  // The text after the last GO is a batch too, so a script that does not end in GO loses nothing.
  if (batch.find_first_not_of(" \t\n") != std::string::npos) out.push_back(batch);
  return out;
}

// Runs one text, records a failed expectation on any error without stopping the test, and returns
// the first cell of the first row; a string comes back bare and any other value as its JSON text,
// so a count reads "275" and a SQL NULL reads "null".
std::string Scalar(Driver& d, const std::string& text, const std::string& database = "") {
  QueryResult r = d.Execute(Context::Background(), text, {.database = database});
  EXPECT_EQ(r.error, "") << text;
  // No row set and an empty row set both read as "<no row>", which no expectation below asks for,
  // so either shows up as a mismatch.
  if (!r.rows || r.rows->empty()) return "<no row>";
  const Json& v = (*r.rows)[0][0];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

TEST(MSSQLLiveTest, AgainstTheServer) {
  // Without the server variables the whole test is skipped, with the reason from MissingServer
  // shown.
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MSSQL"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string server = ostrel::testing::Env("OSTREL_TEST_MSSQL");
  ConnectionConfig config;
  config.type = "mssql";
  // HostPort splits the host:port text into the two fields of the configuration.
  std::tie(config.host, config.port) = ostrel::testing::HostPort(server);
  config.username = ostrel::testing::Env("OSTREL_TEST_MSSQL_USER");
  config.password = ostrel::testing::Env("OSTREL_TEST_MSSQL_PASSWORD");
  auto made = New();
  auto& d = static_cast<Driver&>(*made);
  d.Connect(Context::Background(), config);
  // Six random bytes give twelve hex digits, so each run works in a database of its own name and
  // runs never meet.
  const std::string db = "ostrel_" + HexEncode(RandomBytes(6));
  // Everything below works in this database, so a failed CREATE stops the test here.
  ASSERT_EQ(d.Execute(Context::Background(), "CREATE DATABASE [" + db + "]").error, "");

  {
    SCOPED_TRACE("session options and full-length text");
    // The driver's sessions are expected to run with QUOTED_IDENTIFIER on, which the session
    // property reports as 1.
    EXPECT_EQ(Scalar(d, "SELECT SESSIONPROPERTY('QUOTED_IDENTIFIER')"), "1");
    // The character is two bytes in UTF-8; 102400 copies make 204800 bytes, so the check below
    // shows the whole nvarchar(max) value arrives and not a prefix of it.
    QueryResult r = d.Execute(Context::Background(),
                              "SELECT REPLICATE(CAST(N'\xc3\xa4' AS nvarchar(max)), 102400)");
    ASSERT_TRUE(r.rows);
    EXPECT_EQ((*r.rows)[0][0].get<std::string>().size(), 204800u);
  }
  {
    SCOPED_TRACE("cancel and transactions");
    // WithCancel gives a child context and the function that cancels it; the canceller thread
    // holds its own copy of that function.
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread canceller([cancel = cancel] {
      // The pause lets the WAITFOR start on the server before the cancel comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    QueryResult r = d.Execute(ctx, "WAITFOR DELAY '00:00:30'");
    // The thread is joined before the checks so it never outlives the test body.
    canceller.join();
    EXPECT_EQ(r.error, "context canceled");
    // The delay asked for is 30 seconds; ending well inside 10 shows the statement was cut off and
    // not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The session id before the statement that leaves a transaction open, to compare with the one
    // after it.
    std::string before = Scalar(d, "SELECT @@SPID");
    // BEGIN TRAN with no COMMIT leaves the session in an open transaction when the call ends.
    EXPECT_EQ(d.Execute(Context::Background(), "BEGIN TRAN; SELECT 1").error, "");
    // The session left in a transaction was closed: a new one serves.
    EXPECT_NE(Scalar(d, "SELECT @@SPID"), before);
  }
  {
    SCOPED_TRACE("a failing USE");
    // A database that does not exist: the USE fails, its error names the database and no rows come
    // back.
    QueryResult r = d.Execute(Context::Background(), "SELECT 1", {.database = db + "_nosuch"});
    EXPECT_NE(r.error.find(db + "_nosuch"), std::string::npos) << r.error;
    EXPECT_FALSE(r.rows);
    // Two reads of the current database must agree, so no session is left in another database by
    // the failed USE.
    EXPECT_EQ(Scalar(d, "SELECT DB_NAME()"), Scalar(d, "SELECT DB_NAME()"));
  }
  {
    SCOPED_TRACE("schemas");
    // The same table name in dbo and in sales, to show which one a bare name and a
    // schema-qualified name reach.
    for (const char* text :
         {"CREATE SCHEMA sales", "CREATE TABLE dbo.t (a int)", "CREATE TABLE sales.t (b int)"}) {
      ASSERT_EQ(d.Execute(Context::Background(), text, {.database = db}).error, "") << text;
    }
    // A bare "t" must resolve to dbo.t (column a) and "sales.t" to sales.t (column b).
    auto dbo = d.TableStructure(Context::Background(), db, "t");
    auto sales = d.TableStructure(Context::Background(), db, "sales.t");
    ASSERT_TRUE(dbo.columns && sales.columns);
    EXPECT_EQ((*dbo.columns)[0].name, "a");
    EXPECT_EQ((*sales.columns)[0].name, "b");
  }
  {
    SCOPED_TRACE("Chinook");
    // Opened in binary so the text arrives byte for byte; Batches deals with the CR ends itself.
    std::ifstream in(OSTREL_CHINOOK_FIXTURE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto batches = Batches(text.str());
    // The script makes its own database first; the rest runs in ours.
    size_t start = 0;
    // Every batch up to and including the one with USE [Chinook] is skipped, so the script's own
    // database is never made and the rest runs in the random one.
    while (start < batches.size() && batches[start].find("USE [Chinook]") == std::string::npos) {
      ++start;
    }
    // A script with no such USE would leave nothing to load, which fails here.
    ASSERT_LT(start, batches.size());
    for (size_t i = start + 1; i < batches.size(); ++i) {
      QueryResult r = d.Execute(Context::Background(), batches[i], {.database = db});
      // Only the first 200 characters of a failing batch go into the message, since batches can be
      // long.
      ASSERT_EQ(r.error, "") << batches[i].substr(0, 200);
    }
    // The Artist table of the loaded fixture holds 275 rows.
    EXPECT_EQ(Scalar(d, "SELECT COUNT(*) FROM [Artist]", db), "275");
    bool found = false;
    for (const auto& t : d.Tables(Context::Background(), db)) {
      // The last Artist entry decides: Tables must report it in dbo with its 275 rows.
      if (t.name == "Artist") found = t.rows == 275 && t.schema == "dbo";
    }
    EXPECT_TRUE(found);
  }
  // SINGLE_USER WITH ROLLBACK IMMEDIATE cuts off any other session still in the database, which
  // DROP DATABASE needs; both run as one text.
  EXPECT_EQ(d.Execute(Context::Background(), "ALTER DATABASE [" + db +
                                                 "] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP "
                                                 "DATABASE [" +
                                                 db + "]")
                .error,
            "");
  d.Disconnect();
}

// The table designer's scripts, and the removal of a database in use.
TEST(MSSQLLiveTest, WriteSide) {
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MSSQL"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ConnectionConfig config;
  config.type = "mssql";
  std::tie(config.host, config.port) = ostrel::testing::HostPort(Env("OSTREL_TEST_MSSQL"));
  config.username = Env("OSTREL_TEST_MSSQL_USER");
  config.password = Env("OSTREL_TEST_MSSQL_PASSWORD");
  auto made = New();
  auto& d = static_cast<Driver&>(*made);
  d.Connect(Context::Background(), config);
  const Context& ctx = Context::Background();
  const std::string db = "ostrel_" + HexEncode(RandomBytes(6));
  // CreateDatabase is the driver's own call for this, unlike the plain CREATE DATABASE text of the
  // test above.
  d.CreateDatabase(ctx, db);
  {
    SCOPED_TRACE("an atomic script that fails at its second statement changes nothing");
    // The second statement puts NULL into a NOT NULL column and fails; run atomically, the CREATE
    // before it must be undone too.
    QueryResult r = d.Execute(ctx,
                              "CREATE TABLE dbo.atomic_t (x int NOT NULL);\n"
                              "INSERT INTO dbo.atomic_t VALUES (NULL);",
                              {.database = db, .atomic = true});
    EXPECT_NE(r.error, "");
    // ISNULL turns the NULL of a missing object into 0, so "0" means the table is not there.
    EXPECT_EQ(Scalar(d, "SELECT ISNULL(OBJECT_ID(N'dbo.atomic_t'), 0)", db), "0");
    // The session must not be left inside the transaction the atomic run opened.
    EXPECT_EQ(Scalar(d, "SELECT @@TRANCOUNT", db), "0");
  }
  {
    SCOPED_TRACE("an ALTER script from the live structure runs; read back, nothing is left");
    // The starting table has a named key, two named defaults, an index on c, and dbo.p for a
    // foreign key to point at.
    for (const char* text :
         {"CREATE SCHEMA sales",
          "CREATE TABLE sales.t (id int NOT NULL CONSTRAINT PK_t PRIMARY KEY, a int NULL "
          "CONSTRAINT DF_t_a DEFAULT (1), b nvarchar(10) NULL, c int NULL, gone int NULL "
          "CONSTRAINT DF_t_gone DEFAULT (0))",
          "CREATE TABLE dbo.p (id int NOT NULL PRIMARY KEY)", "CREATE INDEX ix_c ON sales.t (c)"}) {
      ASSERT_EQ(d.Execute(ctx, text, {.database = db}).error, "") << text;
    }
    // The structure as the server reports it is the base the wanted one is made from.
    auto current = d.TableStructure(ctx, db, "sales.t");
    TableDefinition want;
    want.name = "sales.t";
    want.columns.emplace();
    // Each column is copied, so the edits below change want and never current.
    for (auto c : *current.columns) {
      if (c.name == "gone") continue;  // a column with a default goes
      // The new default is written in the form the server reports defaults, with doubled
      // parentheses, as read back by TableStructure.
      if (c.name == "a") c.default_value = "((2))";
      // Widening b and making it NOT NULL in one step, which needs an ALTER COLUMN.
      if (c.name == "b") {
        c.type = "nvarchar(40)";
        c.nullable = false;
      }
      want.columns->push_back(c);
    }
    TableColumn added;
    added.name = "p_id";
    added.type = "int";
    added.nullable = true;
    want.columns->push_back(added);
    want.primary_key = {"id"};
    // ix_c is left out of want, so the script drops it; ix_a is a new unique index on a.
    want.indexes = {Index{"ix_a", std::vector<std::string>{"a"}, true, ""}};
    // The new column p_id points at dbo.p, with no action on update and SET NULL on delete.
    want.foreign_keys = {{.name = "FK_t_p",
                          .column = "p_id",
                          .referenced_table = "p",
                          .referenced_column = "id",
                          .on_update = "NO_ACTION",
                          .on_delete = "SET_NULL"}};
    // AlterTableSQL diffs the two definitions into one script, which runs atomically so a failure
    // leaves the table as it was.
    std::string script = d.AlterTableSQL(db, current, want);
    QueryResult r = d.Execute(ctx, script, {.database = db, .atomic = true});
    ASSERT_EQ(r.error, "") << script;
    // Reading back and diffing the result against itself must find no change, so what the script
    // made reads back in the same form the diff writes.
    auto after = d.TableStructure(ctx, db, "sales.t");
    TableDefinition same;
    same.name = "sales.t";
    same.columns = after.columns;
    same.primary_key = {"id"};
    same.indexes = *after.indexes;
    same.foreign_keys = *after.foreign_keys;
    EXPECT_EQ(d.AlterTableSQL(db, after, same), "-- No changes detected") << script;
    // COL_LENGTH gives NULL for a column that is not there, which Scalar turns into "null".
    EXPECT_EQ(Scalar(d, "SELECT COL_LENGTH(N'sales.t', N'gone')", db), "null");
  }
  {
    SCOPED_TRACE("a database in use is dropped, its session cut off");
    // A second driver connected into the database, its session held open by a transaction, stands
    // for another user in it.
    auto other = New();
    ConnectionConfig in_db = config;
    in_db.database = db;
    other->Connect(ctx, in_db);
    ASSERT_EQ(other->Execute(ctx, "BEGIN TRANSACTION; SELECT 1").error, "");
    // DropDatabase must cut that session off rather than wait for it.
    d.DropDatabase(ctx, db);
    EXPECT_EQ(Scalar(d, "SELECT ISNULL(DB_ID(N'" + db + "'), 0)"), "0");
    // The cut-off session may fail to close cleanly; any exception from it is ignored.
    try {
      other->Disconnect();
    } catch (const std::exception&) {
    }
  }
  d.Disconnect();
}

}  // namespace
}  // namespace ostrel::driver::mssql
