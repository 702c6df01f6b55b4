/*
 * Drives Syncer against a FakeDriver, which records the statements it receives and can be given a
 * result per statement or made to throw through on_call. Cases cover splitting under each
 * dialect's rules and dropping the transaction frame, progress figures with the JSON payload and
 * UTF-8 cuts, error lines, a run over two sides, and units with and without transactional DDL.
 */
#include "sync/runner.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/fake_driver.h"

namespace ostrel::sync {
namespace {

using testing::FakeDriver;

// The statements a script sends to a target of the type.
std::vector<std::string> Sent(const std::string& type, const std::string& script) {
  // Connect comes before the Syncer is built, so the target can run the statements.
  FakeDriver target(type);
  target.Connect(Context::Background(), {});
  // The rules-only constructor is used, so no case here runs a unit in a transaction.
  Syncer(target, target.SqlDialect()->LexRules(), "db")
      .ExecuteScript(Context::Background(), script);
  return target.statements();
}

TEST(SyncRunner, SplitsUnderTheTargetsRules) {
  using V = std::vector<std::string>;
  struct Case {
    std::string type, script;
    V sent;
  } cases[] = {
      {"mysql", "START TRANSACTION;\n\nUSE `db`;\n\nCOMMIT;\n", V{"USE `db`"}},
      {"mysql", "INSERT INTO t VALUES ('a;b'); SELECT \"x;\", `y;`;",
       V{"INSERT INTO t VALUES ('a;b')", "SELECT \"x;\", `y;`"}},
      {"mysql", "SELECT 1 /* ; */ ; -- one; two\nSELECT 2;",
       V{"SELECT 1 /* ; */", "-- one; two\nSELECT 2"}},
      {"mysql",
       "-- missing: trigger tr\nCREATE TRIGGER `tr` AFTER INSERT ON `t` FOR EACH ROW BEGIN "
       "IF NEW.a > 0 THEN UPDATE c SET n = n + 1; END IF; INSERT INTO audit VALUES (NEW.a); END;"
       "\n\nSELECT 3;",
       V{"-- missing: trigger tr\nCREATE TRIGGER `tr` AFTER INSERT ON `t` FOR EACH ROW BEGIN "
         "IF NEW.a > 0 THEN UPDATE c SET n = n + 1; END IF; INSERT INTO audit VALUES (NEW.a); END",
         "SELECT 3"}},
      {"sqlite",
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (CASE WHEN new.a > 0 "
       "THEN 1 ELSE 2 END); UPDATE c SET n = n + 1; END; SELECT 4;",
       V{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (CASE WHEN new.a > 0 "
         "THEN 1 ELSE 2 END); UPDATE c SET n = n + 1; END",
         "SELECT 4"}},
      // DELIMITER is the command-line client's, not SQL: a script sends it on
      // as text, for the server to refuse.
      {"mysql", "DELIMITER $$\nSELECT 5$$\nDELIMITER ;\nSELECT 6;",
       V{"DELIMITER $$\nSELECT 5$$\nDELIMITER", "SELECT 6"}},
      {"postgresql", "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; SELECT 7;",
       V{"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql", "SELECT 7"}},
      // A backslash escapes only on MySQL and MariaDB.
      {"sqlite", "INSERT INTO t VALUES ('C:\\'); SELECT 8;",
       V{"INSERT INTO t VALUES ('C:\\')", "SELECT 8"}},
      {"mariadb", "INSERT INTO t VALUES ('C:\\'); SELECT 8;'); SELECT 9;",
       V{"INSERT INTO t VALUES ('C:\\'); SELECT 8;')", "SELECT 9"}},
      {"sqlite", "BEGIN;\nINSERT INTO t VALUES (1);\nEND TRANSACTION;\nbegin transaction; commit;",
       V{"INSERT INTO t VALUES (1)"}},
      {"sqlite", " ;\n; ", V{}},
  };
  // The script is streamed into the message so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(Sent(c.type, c.script), c.sent) << c.script;
}

TEST(SyncRunner, ProgressAndCuts) {
  FakeDriver target("sqlite");
  target.Connect(Context::Background(), {});
  std::vector<std::string> seen;
  // An empty database is passed, and the fake driver accepts any statement, including "A", "B" and
  // "C".
  auto r = Syncer(target, target.SqlDialect()->LexRules(), "")
               .ExecuteScript(Context::Background(), "A; B; C;",
                              [&](int64_t done, int64_t total, const std::string& s) {
                                seen.push_back(DumpJson(ProgressPayload(done, total, s)));
                              });
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.statements_run, 3);
  EXPECT_EQ(r.errors, std::nullopt);
  EXPECT_EQ(r.warnings, std::nullopt);
  // Each callback comes after its statement: 1 of 3 gives 33.33333333333333 percent, and 3 of 3
  // gives 100.0.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"processed":1,"total":3,"percent":33.33333333333333,"statement":"A"})",
                      R"({"processed":2,"total":3,"percent":66.66666666666666,"statement":"B"})",
                      R"({"processed":3,"total":3,"percent":100.0,"statement":"C"})"}));
  EXPECT_EQ(DumpJson(ProgressPayload(0, 0, "")),
            R"({"processed":0,"total":0,"percent":0.0,"statement":""})");
  EXPECT_EQ(CutUtf8("ab\u00e9", 3), "ab");
  EXPECT_EQ(CutUtf8("ab\u00e9", 4), "ab\u00e9");
  // € takes three bytes, so a cut at 3 backs up to "a".
  EXPECT_EQ(CutUtf8("a\u20acb", 3), "a");
}

TEST(SyncRunner, AFailureIsALineAndTheRunGoesOn) {
  FakeDriver target("mysql");
  target.Connect(Context::Background(), {});
  // Throwing from on_call stands for a connection failure, which the runner turns into an error
  // line.
  target.on_call = [](const FakeDriver::Call& c) {
    if (c.op == "Execute" && c.args[0] == "THROWS") throw Error("connection lost");
  };
  driver::QueryResult refused;
  refused.error = "syntax";
  // A result with error set is a failure the server reports without throwing.
  target.results["BAD"] = refused;
  std::string long_text(120, 'x');
  // The 120-byte statement checks the 50-byte cut in its error line.
  target.results[long_text] = refused;
  auto r = Syncer(target, target.SqlDialect()->LexRules(), "db")
               .ExecuteScript(Context::Background(), "BAD; THROWS; " + long_text + "; OK;");
  EXPECT_FALSE(r.success);
  // Only "OK" succeeds, so one statement counts.
  EXPECT_EQ(r.statements_run, 1);
  EXPECT_EQ(r.errors,
            (std::vector<std::string>{"Error executing: BAD - syntax",
                                      "Error executing: THROWS - connection lost",
                                      "Error executing: " + std::string(50, 'x') + " - syntax"}));
}

// Two scripts, each on its own side in its own dialect: the progress counts
// over both, each error line names its side, and each side gets only its
// statements with its own database.
TEST(SyncRunner, ScriptsOnTwoSides) {
  FakeDriver maria("mysql"), lite("sqlite");
  maria.Connect(Context::Background(), {});
  lite.Connect(Context::Background(), {});
  driver::QueryResult refused;
  refused.error = "no such table";
  lite.results["C"] = refused;
  Syncer on_maria(maria, maria.SqlDialect()->LexRules(), "shop");
  Syncer on_lite(lite, lite.SqlDialect()->LexRules(), "");
  // On MySQL the backslash escapes the quote, so "; y" stays inside the string and the INSERT is
  // one statement.
  const std::string a = "START TRANSACTION; A; INSERT INTO t VALUES ('x\\'; y'); COMMIT;";
  const std::string b = "C; D;";
  std::vector<std::string> seen;
  auto r =
      ExecuteScripts(Context::Background(), {{on_maria, a, "Target"}, {on_lite, b, "Source"}},
                     [&](int64_t done, int64_t total, const std::string& s) {
                       seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + s);
                     });
  EXPECT_EQ(maria.statements(),
            (std::vector<std::string>{"A", "INSERT INTO t VALUES ('x\\'; y')"}));
  EXPECT_EQ(lite.statements(), (std::vector<std::string>{"C", "D"}));
  for (const auto& c : maria.calls()) {
    if (c.op == "Execute") {
      EXPECT_EQ(c.database, "shop");
    }
  }
  // START TRANSACTION and COMMIT are dropped before counting, so the total is 4 and not 6.
  EXPECT_EQ(seen, (std::vector<std::string>{"1/4 A", "2/4 INSERT INTO t VALUES ('x\\'; y')",
                                            "3/4 C", "4/4 D"}));
  EXPECT_FALSE(r.success);
  // A, the INSERT and D succeed; C fails on the SQLite side.
  EXPECT_EQ(r.statements_run, 3);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Source: Error executing: C - no such table"}));
  EXPECT_EQ(r.script, "-- Target\n" + a + "\n-- Source\n" + b + "\n");
}

// A unit's statements stop at the first that fails and count one error;
// where DDL is transactional (SQLite) the unit runs in a transaction that
// the failure rolls back. The statement after the unit runs either way.
TEST(SyncRunner, AUnitStopsAtItsFirstFailureAndCountsOnce) {
  // The unit mark sits in the comment before CREATE, which opens a unit of three statements:
  // CREATE, INSERT and DROP.
  const std::string script =
      "SELECT 0;\n-- unit of 3 statements\nCREATE TABLE n (a int);\nINSERT INTO n SELECT * FROM "
      "o;\nDROP TABLE o;\nSELECT 4;";
  using V = std::vector<std::string>;
  struct Case {
    std::string type;
    V sent;
  } cases[] = {
      {"mysql", V{"SELECT 0", "-- unit of 3 statements\nCREATE TABLE n (a int)",
                  "INSERT INTO n SELECT * FROM o", "SELECT 4"}},
      {"sqlite", V{"SELECT 0", "BEGIN", "-- unit of 3 statements\nCREATE TABLE n (a int)",
                   "INSERT INTO n SELECT * FROM o", "ROLLBACK", "SELECT 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FakeDriver target(c.type);
    target.Connect(Context::Background(), {});
    target.on_call = [](const FakeDriver::Call& call) {
      if (call.op == "Execute" && call.args[0].rfind("INSERT", 0) == 0) throw Error("copy failed");
    };
    std::vector<int64_t> processed;
    auto r =
        Syncer(target, *target.SqlDialect(), "db")
            .ExecuteScript(Context::Background(), script,
                           [&](int64_t n, int64_t, const std::string&) { processed.push_back(n); });
    EXPECT_EQ(target.statements(), c.sent);
    EXPECT_EQ(r.errors, (V{"Error executing: INSERT INTO n SELECT * FROM o - copy failed"}));
    EXPECT_EQ(processed, (std::vector<int64_t>{1, 4, 5}));
    // MySQL counts SELECT 0, CREATE and SELECT 4; SQLite's rollback leaves only the two SELECTs.
    EXPECT_EQ(r.statements_run, c.type == "mysql" ? 3 : 2);
  }
}

}  // namespace
}  // namespace ostrel::sync
