#include "sqlscript/splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/dialect.h"
#include "sqlscript/plsql.h"
#include "support/dialects.h"

namespace ostrel::sqlscript {
namespace {

using Texts = std::vector<std::string>;

struct Case {
  const char* name;
  Flavor flavor;
  SplitMode mode;
  std::string text;
  Texts want;
};

constexpr Flavor kAny = Flavor::kGeneric;
constexpr Flavor kMy = Flavor::kMySQL;
constexpr Flavor kPg = Flavor::kPostgres;
constexpr Flavor kLite = Flavor::kSQLite;
constexpr Flavor kMs = Flavor::kMSSQL;
constexpr Flavor kOra = Flavor::kOracle;
constexpr SplitMode kFile = SplitMode::kFile;
constexpr SplitMode kScript = SplitMode::kScript;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"last statement without a delimiter",
       kAny,
       kFile,
       "SELECT 1;\nSELECT 2",
       {"SELECT 1", "SELECT 2"}},
      {"DELIMITER $$ keeps a body whole, DELIMITER ; restores",
       kMy,
       kFile,
       "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND$$\n"
       "DELIMITER ;\nSELECT 3;\n",
       {"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND", "SELECT 3"}},
      {"lower-case delimiter //",
       kMy,
       kFile,
       "delimiter //\nCREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW\nSET NEW.x = 1;\n//\n"
       "delimiter ;\nSELECT 1;",
       {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW\nSET NEW.x = 1;", "SELECT 1"}},
      {"a delimiter longer than a few bytes, with its own start inside it",
       kMy,
       kFile,
       "DELIMITER end_end_of_statement_end\nCREATE PROCEDURE p() BEGIN SELECT 'end'; END "
       "end_end_end_of_statement_end\nSELECT 2end_end_of_statement_end "
       "SELECT 'end_end_of_statement_end' end_end_of_statement_end\nDELIMITER ;\nSELECT 3;",
       {"CREATE PROCEDURE p() BEGIN SELECT 'end'; END end_", "SELECT 2",
        "SELECT 'end_end_of_statement_end'", "SELECT 3"}},
      {"a bare DELIMITER line ends the open statement and keeps the delimiter",
       kMy,
       kFile,
       "SELECT 1\nDELIMITER\nSELECT 2;",
       {"SELECT 1", "SELECT 2"}},
      {"a dollar-quoted function body",
       kPg,
       kFile,
       "CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE plpgsql;\n"
       "SELECT f();",
       {"CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE plpgsql",
        "SELECT f()"}},
      {"comment lines before a statement are dropped, inside it kept",
       kMy,
       kFile,
       "-- first\n# second\nSELECT 1,\n-- inside\n# inside too\n2;",
       {"SELECT 1,\n-- inside\n# inside too\n2"}},
      {"only comments and blank lines", kMy, kFile, "-- a\n\n# b\n/* c */\n\n", {}},
      {"a string over two lines with a ; at the first line's end",
       kAny,
       kFile,
       "INSERT INTO t VALUES ('a;\nb');",
       {"INSERT INTO t VALUES ('a;\nb')"}},
      {"a CRLF file keeps its inner carriage returns",
       kAny,
       kFile,
       "SELECT 1;\r\nSELECT\r\n2;\r\n",
       {"SELECT 1", "SELECT\r\n2"}},
      {"a statement's text inside a string",
       kAny,
       kFile,
       "INSERT INTO a VALUES ('see;\nDELETE FROM t;\n');\nSELECT 1;",
       {"INSERT INTO a VALUES ('see;\nDELETE FROM t;\n')", "SELECT 1"}},
      {"two statements on one line",
       kAny,
       kFile,
       "INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);",
       {"INSERT INTO a VALUES (1)", "INSERT INTO a VALUES (2)"}},
      {"delimiters with nothing between them",
       kAny,
       kFile,
       ";; ;\n-- x\n;SELECT 1;;",
       {"SELECT 1"}},
      {"a lower-case SQLite trigger with two UPDATEs",
       kLite,
       kFile,
       "create trigger tr after insert on a begin\n  update b set n = n + 1;\n"
       "  update c set n = 'end;';\nend;\nselect 1;",
       {"create trigger tr after insert on a begin\n  update b set n = n + 1;\n"
        "  update c set n = 'end;';\nend",
        "select 1"}},
      {"a SQLite trigger whose body holds CASE … END",
       kLite,
       kFile,
       "CREATE TEMP TRIGGER tr BEFORE DELETE ON a WHEN (CASE WHEN 1 THEN 1 END) BEGIN\n"
       "  SELECT CASE WHEN old.x THEN RAISE(ABORT, 'no') END;\nEND;\nSELECT 2;",
       {"CREATE TEMP TRIGGER tr BEFORE DELETE ON a WHEN (CASE WHEN 1 THEN 1 END) BEGIN\n"
        "  SELECT CASE WHEN old.x THEN RAISE(ABORT, 'no') END;\nEND",
        "SELECT 2"}},
      {"a MariaDB procedure with IF … END IF and no DELIMITER",
       kMy,
       kFile,
       "CREATE DEFINER=`root`@`%` PROCEDURE p(x INT)\nBEGIN\n  IF x > 0 THEN\n"
       "    SELECT 1;\n  ELSE\n    SELECT IF(x, 2, 3);\n  END IF;\n  lbl: LOOP\n"
       "    LEAVE lbl;\n  END LOOP lbl;\n  CASE x WHEN 1 THEN SELECT 4; END CASE;\nEND;\n"
       "CALL p(1);",
       {"CREATE DEFINER=`root`@`%` PROCEDURE p(x INT)\nBEGIN\n  IF x > 0 THEN\n"
        "    SELECT 1;\n  ELSE\n    SELECT IF(x, 2, 3);\n  END IF;\n  lbl: LOOP\n"
        "    LEAVE lbl;\n  END LOOP lbl;\n  CASE x WHEN 1 THEN SELECT 4; END CASE;\nEND",
        "CALL p(1)"}},
      {"an event with a nested block",
       kMy,
       kFile,
       "create or replace definer=root@localhost event e on schedule every 1 day do begin\n"
       "  begin\n    delete from t;\n  end;\n  insert into t values (1);\nend;\nselect 1;",
       {"create or replace definer=root@localhost event e on schedule every 1 day do begin\n"
        "  begin\n    delete from t;\n  end;\n  insert into t values (1);\nend",
        "select 1"}},
      {"BEGIN ATOMIC … END",
       kPg,
       kFile,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\nEND;\nSELECT 2;",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\nEND",
        "SELECT 2"}},
      {"begin; and commit; outside a body are statements",
       kAny,
       kFile,
       "begin;\nINSERT INTO a VALUES (1);\ncommit;",
       {"begin", "INSERT INTO a VALUES (1)", "commit"}},
      {"CREATE TABLE with a column named end",
       kMy,
       kFile,
       "CREATE TABLE t (`begin` INT, `end` INT);\nSELECT 1;",
       {"CREATE TABLE t (`begin` INT, `end` INT)", "SELECT 1"}},
      {"a backslash escapes on MariaDB",
       kMy,
       kFile,
       "INSERT INTO a VALUES ('it\\'s;');SELECT 1;",
       {"INSERT INTO a VALUES ('it\\'s;')", "SELECT 1"}},
      {"a backslash is a plain byte on PostgreSQL",
       kPg,
       kFile,
       "INSERT INTO a VALUES ('C:\\');SELECT 1;",
       {"INSERT INTO a VALUES ('C:\\')", "SELECT 1"}},
      {"but escapes in E'…'",
       kPg,
       kFile,
       "SELECT E'a\\';b';SELECT 1;",
       {"SELECT E'a\\';b'", "SELECT 1"}},
      {"names quoted three ways, the closer doubled",
       kAny,
       kFile,
       "SELECT \"a\"\";\", `b``;`, 'c'';';SELECT 1;",
       {"SELECT \"a\"\";\", `b``;`, 'c'';'", "SELECT 1"}},
      {"a DO block",
       kPg,
       kFile,
       "DO $ostrel$\nBEGIN\n  IF true THEN\n    RAISE NOTICE 'x;';\n  END IF;\nEND\n$ostrel$;\n"
       "COMMIT;",
       {"DO $ostrel$\nBEGIN\n  IF true THEN\n    RAISE NOTICE 'x;';\n  END IF;\nEND\n$ostrel$",
        "COMMIT"}},
      {"pg_dump's \\restrict and \\unrestrict lines are no statements",
       kPg,
       kFile,
       "\\restrict abc123\nSET search_path = '';\nSELECT 1;\n\\unrestrict abc123\n",
       {"SET search_path = ''", "SELECT 1"}},
      {"a script keeps a \\restrict line as text",
       kPg,
       kScript,
       "\\restrict abc\nSELECT 1;",
       {"\\restrict abc\nSELECT 1"}},
      {"GO lines end SQL Server batches and are no statements",
       kMs,
       kFile,
       "CREATE TABLE t (a int)\nGO\nINSERT INTO t VALUES (1)\r\n  go  \r\n"
       "EXEC (N'CREATE VIEW v AS SELECT 1; -- x\nGO\n');\nGO",
       {"CREATE TABLE t (a int)", "INSERT INTO t VALUES (1)",
        "EXEC (N'CREATE VIEW v AS SELECT 1; -- x\nGO\n')"}},
      {"a GO line ends an open BEGIN … END",
       kMs,
       kFile,
       "CREATE PROCEDURE p AS\nBEGIN\n  SELECT 1;\nEND\nGO\nSELECT 2",
       {"CREATE PROCEDURE p AS\nBEGIN\n  SELECT 1;\nEND", "SELECT 2"}},
      {"GOTO, GO with a count and GO in a comment are text",
       kMs,
       kFile,
       "GOTO done;\nSELECT 1 -- GO\n/*\nGO\n*/;\nGO 2\n",
       {"GOTO done", "SELECT 1 -- GO\n/*\nGO\n*/", "GO 2"}},
      {"a script keeps a GO line as text", kMs, kScript, "SELECT 1\nGO\n", {"SELECT 1\nGO"}},
      {"GO is a word on other servers", kMy, kFile, "SELECT 1\nGO\n", {"SELECT 1\nGO"}},
      {"a three-line licence comment",
       kAny,
       kFile,
       "/* Licence;\n * of this file;\n */\nCREATE TABLE t (x int);",
       {"CREATE TABLE t (x int)"}},
      {"versioned comments are statement text",
       kMy,
       kFile,
       "/*!40101 SET NAMES utf8mb4 */;\n/*M!100616 SET NOTE_VERBOSITY=0 */;",
       {"/*!40101 SET NAMES utf8mb4 */", "/*M!100616 SET NOTE_VERBOSITY=0 */"}},
      {"-- needs a blank after it on MariaDB",
       kMy,
       kFile,
       "SELECT 1--1;\nSELECT 2;",
       {"SELECT 1--1", "SELECT 2"}},
      {"-- is always a comment on PostgreSQL",
       kPg,
       kFile,
       "SELECT 1--1;\nSELECT 2;",
       {"SELECT 1--1;\nSELECT 2"}},
      {"an unclosed quote is the last statement",
       kAny,
       kFile,
       "SELECT 1;\nSELECT 'abc;\nSELECT 3;",
       {"SELECT 1", "SELECT 'abc;\nSELECT 3;"}},
      {"an unclosed DELIMITER block is the last statement",
       kMy,
       kFile,
       "DELIMITER ;;\nSELECT 1;\nSELECT 2;\n",
       {"SELECT 1;\nSELECT 2;"}},
      {"an unclosed comment inside a statement",
       kAny,
       kFile,
       "SELECT 1 /* open;",
       {"SELECT 1 /* open;"}},
      {"a script keeps the comments before a statement",
       kMy,
       kScript,
       "-- make t\nCREATE TABLE t (x int);\n/* then */ INSERT INTO t VALUES (1);\n-- end\n",
       {"-- make t\nCREATE TABLE t (x int)", "/* then */ INSERT INTO t VALUES (1)"}},
      {"a script's DELIMITER is plain text",
       kMy,
       kScript,
       "DELIMITER $$\nSELECT 1;",
       {"DELIMITER $$\nSELECT 1"}},
      {"a script keeps a trigger body whole",
       kMy,
       kScript,
       "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN\n  SET NEW.x = 1;\n"
       "  SET NEW.y = 'a\\';';\nEND;\nSTART TRANSACTION;",
       {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN\n  SET NEW.x = 1;\n"
        "  SET NEW.y = 'a\\';';\nEND",
        "START TRANSACTION"}},
      // Oracle: PL/SQL units keep their ";" up to a "/" line, as SQL*Plus
      // reads a file; "$" is a letter of names, not a quote.
      {"oracle package, body and a plain statement",
       kOra,
       kFile,
       "-- head\nCREATE OR REPLACE PACKAGE k AS\n  FUNCTION f RETURN NUMBER;\nEND;\n/\n"
       "CREATE OR REPLACE PACKAGE BODY k AS\n  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; "
       "END;\nEND;\n/\nSELECT serial# FROM v$session WHERE sid = 1;\n",
       {"CREATE OR REPLACE PACKAGE k AS\n  FUNCTION f RETURN NUMBER;\nEND;",
        "CREATE OR REPLACE PACKAGE BODY k AS\n  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; "
        "END;\nEND;",
        "SELECT serial# FROM v$session WHERE sid = 1"}},
      {"oracle q-quotes, an anonymous block to the end, a division at a line's start",
       kOra,
       kFile,
       "INSERT INTO t VALUES (q'[a;b]');\nSELECT 4\n/ 2 FROM dual;\nBEGIN x; END;",
       {"INSERT INTO t VALUES (q'[a;b]')", "SELECT 4\n/ 2 FROM dual", "BEGIN x; END;"}},
      {"oracle a \"/\" line ends a plain statement and alone is none",
       kOra,
       kFile,
       "UPDATE t SET a = 1\n  /  \n/\nDELETE FROM t\n/",
       {"UPDATE t SET a = 1", "DELETE FROM t"}},
  };
  return cases;
}

Texts Sqls(const std::vector<Statement>& statements) {
  Texts out;
  for (const auto& s : statements) out.push_back(s.sql);
  return out;
}

TEST(SplitterTest, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = Split(c.text, {c.flavor, c.mode});
    EXPECT_EQ(Sqls(got), c.want);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].index, i);
  }
}

// Fed in pieces of any size, the text splits as it does whole.
TEST(SplitterTest, PiecesSplitAsTheWhole) {
  for (const Case& c : Cases()) {
    for (size_t size : {1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      std::vector<Statement> got;
      Splitter splitter({c.flavor, c.mode}, [&](Statement&& s) { got.push_back(std::move(s)); });
      for (size_t at = 0; at < c.text.size(); at += size) {
        splitter.Feed(std::string_view(c.text).substr(at, size));
      }
      splitter.Finish();
      EXPECT_EQ(Sqls(got), c.want);
    }
  }
}

TEST(SplitterTest, StatementsGoOutAsSoonAsTheyEnd) {
  std::vector<Statement> got;
  Splitter splitter({}, [&](Statement&& s) { got.push_back(std::move(s)); });
  splitter.Feed("-- head\n\nSELECT 1;\nSELECT\n  2; SELE");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, 3u);
  EXPECT_EQ(got[1].line, 4u);
  EXPECT_EQ(got[1].sql, "SELECT\n  2");
  splitter.Feed("CT 3");
  EXPECT_EQ(got.size(), 2u);
  splitter.Finish();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].sql, "SELECT 3");
  EXPECT_EQ(got[2].line, 5u);
  EXPECT_EQ(got[2].index, 2u);
}

// A long string value in small pieces is read a bounded number of times.
TEST(SplitterTest, LongValueInSmallPieces) {
  const std::string value(4 << 20, 'x');
  std::vector<Statement> got;
  Splitter splitter({Flavor::kMySQL}, [&](Statement&& s) { got.push_back(std::move(s)); });
  splitter.Feed("INSERT INTO t VALUES ('");
  for (size_t at = 0; at < value.size(); at += 512) splitter.Feed(value.substr(at, 512));
  splitter.Feed("');\nSELECT 1;");
  splitter.Finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sql.size(), value.size() + 25);
  EXPECT_EQ(got[1].sql, "SELECT 1");
}

// A delimiter of a megabyte and a statement of many tokens: the lexer's
// state after each token holds the delimiter without copying it.
TEST(SplitterTest, ALongDelimiterCostsNothingPerToken) {
  const std::string delimiter = std::string(1 << 20, 'x') + "y";
  std::string sum = "SELECT 1";
  for (int i = 0; i < 200000; ++i) sum += " + 1";
  auto got = Split("DELIMITER " + delimiter + "\n" + sum + delimiter + "\nDELIMITER ;\nSELECT 2;",
                   {Flavor::kMySQL, SplitMode::kFile});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sql, sum);
  EXPECT_EQ(got[1].sql, "SELECT 2");
}

TEST(SplitterTest, FlavorOfDriverTypes) {
  EXPECT_EQ(FlavorOf("mysql"), Flavor::kMySQL);
  EXPECT_EQ(FlavorOf("mariadb"), Flavor::kMySQL);
  EXPECT_EQ(FlavorOf("postgresql"), Flavor::kPostgres);
  EXPECT_EQ(FlavorOf("sqlite"), Flavor::kSQLite);
  EXPECT_EQ(FlavorOf("mssql"), Flavor::kMSSQL);
  EXPECT_EQ(FlavorOf("oracle"), Flavor::kOracle);
  EXPECT_EQ(FlavorOf(""), Flavor::kGeneric);
}

// What an Oracle server is sent of a text, statement by statement.
TEST(OracleStatements, Cases) {
  const auto& rules = ostrel::testing::DialectOf("oracle")->LexRules();
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"SELECT 1 FROM dual;", {"SELECT 1 FROM dual"}},
      {"SELECT 1 FROM dual", {"SELECT 1 FROM dual"}},
      {"  SELECT 'a;b' FROM dual  ", {"SELECT 'a;b' FROM dual"}},
      {"SELECT q'[a;b]' FROM dual;", {"SELECT q'[a;b]' FROM dual"}},
      {"SELECT \"a;b\" FROM t -- x;y\n;", {"SELECT \"a;b\" FROM t"}},
      {"SELECT /* ; */ 1 FROM dual;", {"SELECT /* ; */ 1 FROM dual"}},
      {"BEGIN x; END;", {"BEGIN x; END;"}},
      {"declare n number; begin null; end;\n/\n", {"declare n number; begin null; end;"}},
      {"CREATE PROCEDURE p AS\nBEGIN\n  NULL;\nEND;\n/",
       {"CREATE PROCEDURE p AS\nBEGIN\n  NULL;\nEND;"}},
      {"CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS END;\n /  \nSELECT 1 FROM dual;",
       {"CREATE OR REPLACE EDITIONABLE PACKAGE BODY k AS END;", "SELECT 1 FROM dual"}},
      {"CREATE TABLE t (a NUMBER);\nDROP TABLE t;", {"CREATE TABLE t (a NUMBER)", "DROP TABLE t"}},
      {"CREATE OR REPLACE VIEW v AS SELECT 1 x FROM dual;",
       {"CREATE OR REPLACE VIEW v AS SELECT 1 x FROM dual"}},
      {"SELECT 4\n/ 2 FROM dual;", {"SELECT 4\n/ 2 FROM dual"}},
      {"UPDATE t SET a = 1\n/\n", {"UPDATE t SET a = 1"}},
      {";; -- nothing\n", {}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(OracleStatements(text, rules), want) << text;
    // A file read by the splitter gives the same statements: each piece it
    // cuts is one statement the server is sent.
    Texts split;
    for (const auto& piece : Split(text, {Flavor::kOracle, SplitMode::kFile})) {
      for (auto& statement : OracleStatements(piece.sql, rules)) split.push_back(statement);
    }
    EXPECT_EQ(split, want) << text;
  }
}

}  // namespace
}  // namespace ostrel::sqlscript
