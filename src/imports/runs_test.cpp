#include "imports/runs.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_driver.h"

namespace ostrel::imports {
namespace {

using ostrel::testing::FakeDriver;
using ostrel::testing::PinningFakeDriver;

std::vector<std::string> Ops(const FakeDriver& d) {
  std::vector<std::string> out;
  for (const auto& c : d.calls()) {
    if (c.op != "Connect") out.push_back(c.op + " " + std::to_string(c.session));
  }
  return out;
}

std::shared_ptr<FakeDriver> Connected(std::shared_ptr<FakeDriver> d) {
  driver::ConnectionConfig config;
  d->Connect(Context::Background(), config);
  return d;
}

TEST(RunsTest, IdleRunsEnd) {
  // The driver outlives the runs, whose reaper may still be releasing the
  // session when the test ends.
  auto d = Connected(std::make_shared<PinningFakeDriver>("mysql"));
  Runs runs(std::chrono::milliseconds(30));
  runs.Execute("r", "c", d, "", Context::Background(), "SET @a = 1", {});
  for (int i = 0; i < 1000 && Ops(*d).size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Ops(*d), (std::vector<std::string>{"Pin 1", "Execute 1", "Discard 1", "Release 1"}));
}

TEST(RunsTest, AnUnpinnedRunIsRolledBackAtItsEnd) {
  auto d = Connected(std::make_shared<FakeDriver>("sqlite"));
  Runs runs;
  runs.Execute("r", "c", d, "", Context::Background(), "BEGIN", {});
  runs.End("r");
  runs.End("r");
  EXPECT_EQ(d->statements(),
            (std::vector<std::string>{"BEGIN", "ROLLBACK", "PRAGMA foreign_keys = ON"}));
}

// A pinner whose pin holds the driver's only connection, as SQLite's does.
class OneConnectionPinner : public PinningFakeDriver {
 public:
  using PinningFakeDriver::PinningFakeDriver;
  bool PinHeldAcrossCalls() const override { return false; }
};

TEST(RunsTest, APinThatCannotBeHeldAcrossCallsIsNotTaken) {
  auto d = Connected(std::make_shared<OneConnectionPinner>("sqlite"));
  Runs runs;
  runs.Execute("r", "c", d, "", Context::Background(), "BEGIN", {});
  runs.Execute("r", "c", d, "", Context::Background(), "INSERT INTO t VALUES (1)", {});
  runs.End("r");
  for (const auto& op : Ops(*d)) EXPECT_EQ(op.rfind("Pin", 0), std::string::npos) << op;
  EXPECT_EQ(d->statements(), (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES (1)",
                                                       "ROLLBACK", "PRAGMA foreign_keys = ON"}));
}

// A fake that writes down each group it is given and each statement sent
// alone, with the database it is sent in.
class GroupingFake : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  driver::GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                               const driver::ExecOptions& options) override {
    std::string g = "[";
    for (const auto& st : statements) g += (g.size() > 1 ? " | " : "") + st;
    log.push_back(g + "] in " + options.database);
    in_group = true;
    auto r = FakeDriver::RunGroup(ctx, statements, options);
    in_group = false;
    return r;
  }
  driver::ResultSummary Stream(const Context& ctx, const std::string& statement,
                               const driver::ExecOptions& options,
                               driver::ResultSink& sink) override {
    if (!in_group) log.push_back(statement + " in " + options.database);
    return FakeDriver::Stream(ctx, statement, options, sink);
  }
  std::vector<std::string> log;
  bool in_group = false;
};

std::unique_ptr<StatementSpool> Spooled(const std::vector<std::string>& statements) {
  auto spool = std::make_unique<StatementSpool>();
  for (const auto& st : statements) spool->Add(st);
  return spool;
}

// Statements go in groups; those that change the session's frame, that
// PostgreSQL refuses inside a transaction, and those for the server as a
// whole go alone, each as ExecuteSQLStatement would send it.
TEST(RunsTest, AFileRunsInGroupsCutAtWhatMustRunAlone) {
  struct Case {
    std::string type;
    std::vector<std::string> file;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"postgresql",
       {"CREATE TABLE a (x int)", "INSERT INTO a VALUES (1)", "BEGIN", "INSERT INTO a VALUES (2)",
        "commit", "CREATE DATABASE x", "VACUUM a", "CREATE UNIQUE INDEX CONCURRENTLY i ON a (x)",
        "ALTER SYSTEM SET work_mem = '8MB'", "COPY a FROM stdin", "INSERT INTO a VALUES (3)",
        "INSERT INTO a VALUES (4)"},
       {"[CREATE TABLE a (x int) | INSERT INTO a VALUES (1)] in shop", "BEGIN in shop",
        "[INSERT INTO a VALUES (2)] in shop", "commit in shop", "CREATE DATABASE x in ",
        "VACUUM a in shop", "CREATE UNIQUE INDEX CONCURRENTLY i ON a (x) in shop",
        "ALTER SYSTEM SET work_mem = '8MB' in shop", "COPY a FROM stdin in shop",
        "[INSERT INTO a VALUES (3) | INSERT INTO a VALUES (4)] in shop"}},
      // MySQL: a USE goes alone and moves the later groups; BEGIN does not
      // cut (the server takes it in a text of several statements).
      {"mysql",
       {"SET NAMES utf8mb4", "BEGIN", "INSERT INTO a VALUES (1)", "use `other`;", "SHOW TABLES",
        "INSERT INTO a VALUES (2)"},
       {"[SET NAMES utf8mb4 | BEGIN | INSERT INTO a VALUES (1)] in shop", "use `other`; in ",
        "SHOW TABLES in ", "[INSERT INTO a VALUES (2)] in other"}},
      // SQL Server: each statement a batch of its own.
      {"mssql",
       {"CREATE TABLE a (x int)", "CREATE VIEW v AS SELECT x FROM a"},
       {"CREATE TABLE a (x int) in shop", "CREATE VIEW v AS SELECT x FROM a in shop"}},
      // Commands that are not SQL go one by one.
      {"redis", {"SET a 1", "SET b 2"}, {"SET a 1 in ", "SET b 2 in "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto d = std::make_shared<GroupingFake>(c.type);
    Connected(d);
    Runs runs;
    runs.Open("r", "c", Spooled(c.file));
    auto steps = runs.RunFileStatements("r", "c", d, "shop", 0, Context::Background());
    ASSERT_EQ(steps.size(), c.file.size());
    for (const auto& step : steps) EXPECT_TRUE(step.ok) << step.error;
    EXPECT_EQ(d->log, c.sent);
  }
}

TEST(RunsTest, AFileRunStopsAtTheFirstFailureAndAtItsLimits) {
  auto d = std::make_shared<GroupingFake>("postgresql");
  Connected(d);
  d->results["INSERT INTO a VALUES (4)"].error = "duplicate key";
  d->results["INSERT INTO a VALUES (2)"].rows_affected = 1;
  std::vector<std::string> file;
  for (int i = 1; i <= 7; ++i) file.push_back("INSERT INTO a VALUES (" + std::to_string(i) + ")");
  Runs runs;
  runs.Open("r", "c", Spooled(file));
  Runs::Limits limits;
  limits.group_statements = 2;
  auto steps = runs.RunFileStatements("r", "c", d, "shop", 0, Context::Background(), limits);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_TRUE(steps[0].ok && steps[1].ok && steps[2].ok);
  EXPECT_EQ(steps[1].rows_affected, 1);
  EXPECT_FALSE(steps[3].ok);
  EXPECT_EQ(steps[3].error, "duplicate key");
  EXPECT_EQ(d->log, (std::vector<std::string>{
                        "[INSERT INTO a VALUES (1) | INSERT INTO a VALUES (2)] in shop",
                        "[INSERT INTO a VALUES (3) | INSERT INTO a VALUES (4)] in shop"}));
  // Retry from the failed statement, under a limit of statements per call.
  d->results.erase("INSERT INTO a VALUES (4)");
  limits.statements = 3;
  steps = runs.RunFileStatements("r", "c", d, "shop", 3, Context::Background(), limits);
  EXPECT_EQ(steps.size(), 3u);
  steps = runs.RunFileStatements("r", "c", d, "shop", 6, Context::Background(), limits);
  EXPECT_EQ(steps.size(), 1u);
  EXPECT_TRUE(runs.RunFileStatements("r", "c", d, "shop", 7, Context::Background()).empty());
  // One statement larger than a group's bytes goes alone in its group.
  limits = {};
  limits.group_bytes = 30;
  d->log.clear();
  runs.RunFileStatements("r", "c", d, "shop", 0, Context::Background(), limits);
  EXPECT_EQ(d->log.front(), "[INSERT INTO a VALUES (1)] in shop");
  // Another connection's call, or one after the end, finds no run.
  EXPECT_THROW(runs.RunFileStatements("r", "other", d, "shop", 0, Context::Background()), Error);
  runs.End("r");
  EXPECT_THROW(runs.RunFileStatements("r", "c", d, "shop", 0, Context::Background()), Error);
  EXPECT_THROW(runs.Previews("r", 0, 1), Error);
}

TEST(RunsTest, TheSpoolKeepsTextsAndPreviews) {
  StatementSpool spool;
  const std::string big(3 << 20, 'x');
  spool.Add("SELECT 1");
  spool.Add("INSERT INTO t VALUES ('caf\xE9', '" + big + "')");
  spool.Add("SELECT\n  2");
  ASSERT_EQ(spool.size(), 3u);
  EXPECT_EQ(spool.Sql(0), "SELECT 1");
  EXPECT_EQ(spool.Sql(1), "INSERT INTO t VALUES ('caf\xE9', '" + big + "')");
  EXPECT_EQ(spool.SizeOf(1), spool.Sql(1).size());
  EXPECT_EQ(spool.LargestSize(), spool.Sql(1).size());
  EXPECT_EQ(spool.Sql(2), "SELECT\n  2");
  EXPECT_EQ(spool.PreviewOf(2), "SELECT 2");
  // Bytes that are not UTF-8 run as they are; the preview shows them
  // replaced.
  EXPECT_EQ(spool.PreviewOf(1).substr(0, 30), "INSERT INTO t VALUES ('caf\xEF\xBF\xBD'");
}

}  // namespace
}  // namespace ostrel::imports
