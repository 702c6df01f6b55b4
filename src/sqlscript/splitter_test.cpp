#include "sqlscript/splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/dialect.h"
#include "sqlscript/plsql.h"
#include "support/dialects.h"

namespace ostrel::sqlscript {
namespace {

using Texts = std::vector<std::string>;

// The rules a dialect's driver reads its text with; "" stands for the
// standard's forms, the rules of a text read for no dialect.
Rules RulesOf(const std::string& type) {
  return type.empty() ? Rules{} : ostrel::testing::DialectOf(type)->LexRules();
}

const std::vector<std::string> kEveryDialect = {"",       "mysql", "postgresql",
                                                "sqlite", "mssql", "oracle"};

constexpr SplitMode kFile = SplitMode::kFile;
constexpr SplitMode kScript = SplitMode::kScript;

struct Case {
  const char* name;
  SplitMode mode;
  std::string text;
  Texts want;
  // In the table every dialect reads alike: the dialects that read the text
  // otherwise (each says how in its own table).
  std::vector<std::string> except = {};
};

Texts Sqls(const std::vector<Statement>& statements) {
  Texts out;
  for (const auto& s : statements) out.push_back(s.sql);
  return out;
}

// Each case split under the dialect's rules, whole and fed in pieces of a
// few sizes: in pieces of any size the text splits as it does whole.
void Check(const std::string& type, const std::vector<Case>& cases) {
  const Rules rules = RulesOf(type);
  for (const Case& c : cases) {
    if (std::find(c.except.begin(), c.except.end(), type) != c.except.end()) continue;
    SCOPED_TRACE((type.empty() ? std::string("standard") : type) + ": " + c.name);
    auto got = Split(c.text, {rules, c.mode});
    EXPECT_EQ(Sqls(got), c.want);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].index, i);
    for (size_t size : {1, 2, 3, 7}) {
      SCOPED_TRACE("pieces of " + std::to_string(size));
      std::vector<Statement> pieces;
      Splitter splitter({rules, c.mode}, [&](Statement&& s) { pieces.push_back(std::move(s)); });
      for (size_t at = 0; at < c.text.size(); at += size) {
        splitter.Feed(std::string_view(c.text).substr(at, size));
      }
      splitter.Finish();
      EXPECT_EQ(Sqls(pieces), c.want);
    }
  }
}

TEST(SplitterTest, EveryDialectAlike) {
  const std::vector<Case> cases = {
      {"last statement without a delimiter",
       kFile,
       "SELECT 1;\nSELECT 2",
       {"SELECT 1", "SELECT 2"}},
      {"a string over two lines with a ; at the first line's end",
       kFile,
       "INSERT INTO t VALUES ('a;\nb');",
       {"INSERT INTO t VALUES ('a;\nb')"}},
      {"a CRLF file keeps its inner carriage returns",
       kFile,
       "SELECT 1;\r\nSELECT\r\n2;\r\n",
       {"SELECT 1", "SELECT\r\n2"}},
      {"a statement's text inside a string",
       kFile,
       "INSERT INTO a VALUES ('see;\nDELETE FROM t;\n');\nSELECT 1;",
       {"INSERT INTO a VALUES ('see;\nDELETE FROM t;\n')", "SELECT 1"}},
      {"two statements on one line",
       kFile,
       "INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);",
       {"INSERT INTO a VALUES (1)", "INSERT INTO a VALUES (2)"}},
      {"delimiters with nothing between them", kFile, ";; ;\n-- x\n;SELECT 1;;", {"SELECT 1"}},
      {"begin; and commit; outside a body are statements",
       kFile,
       "begin;\nINSERT INTO a VALUES (1);\ncommit;",
       {"begin", "INSERT INTO a VALUES (1)", "commit"},
       {"oracle"}},
      // `…` is a name on MySQL and SQLite only; elsewhere a backquote is a
      // plain byte and the ";" after it ends the statement.
      {"names quoted three ways, the closer doubled",
       kFile,
       "SELECT \"a\"\";\", `b``;`, 'c'';';SELECT 1;",
       {"SELECT \"a\"\";\", `b``", "`, 'c'';'", "SELECT 1"},
       {"mysql", "sqlite"}},
      {"GO is a word on other servers", kFile, "SELECT 1\nGO\n", {"SELECT 1\nGO"}, {"mssql"}},
      {"a three-line licence comment",
       kFile,
       "/* Licence;\n * of this file;\n */\nCREATE TABLE t (x int);",
       {"CREATE TABLE t (x int)"}},
      {"an unclosed quote is the last statement",
       kFile,
       "SELECT 1;\nSELECT 'abc;\nSELECT 3;",
       {"SELECT 1", "SELECT 'abc;\nSELECT 3;"}},
      {"an unclosed comment inside a statement", kFile, "SELECT 1 /* open;", {"SELECT 1 /* open;"}},
      {"a script keeps the comments before a statement",
       kScript,
       "-- make t\nCREATE TABLE t (x int);\n/* then */ INSERT INTO t VALUES (1);\n-- end\n",
       {"-- make t\nCREATE TABLE t (x int)", "/* then */ INSERT INTO t VALUES (1)"}},
  };
  for (const std::string& type : kEveryDialect) Check(type, cases);
}

// A text read for no dialect: the standard's forms only.
TEST(SplitterTest, Standard) {
  Check("", {
                {"backquotes are no quotes",
                 kFile,
                 "SELECT `a;b`; SELECT 2;",
                 {"SELECT `a", "b`", "SELECT 2"}},
                {"dollar quotes are no quotes",
                 kFile,
                 "SELECT $a$;$a$; SELECT 2;",
                 {"SELECT $a$", "$a$", "SELECT 2"}},
                {"a DELIMITER line is text",
                 kFile,
                 "DELIMITER //\nSELECT 1//;\nSELECT 2;",
                 {"DELIMITER //\nSELECT 1//", "SELECT 2"}},
            });
}

TEST(SplitterTest, MySQL) {
  Check("mysql",
        {
            {"DELIMITER $$ keeps a body whole, DELIMITER ; restores",
             kFile,
             "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND$$\n"
             "DELIMITER ;\nSELECT 3;\n",
             {"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND", "SELECT 3"}},
            {"lower-case delimiter //",
             kFile,
             "delimiter //\nCREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW\nSET NEW.x = 1;\n//\n"
             "delimiter ;\nSELECT 1;",
             {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW\nSET NEW.x = 1;", "SELECT 1"}},
            {"a delimiter longer than a few bytes, with its own start inside it",
             kFile,
             "DELIMITER end_end_of_statement_end\nCREATE PROCEDURE p() BEGIN SELECT 'end'; END "
             "end_end_end_of_statement_end\nSELECT 2end_end_of_statement_end "
             "SELECT 'end_end_of_statement_end' end_end_of_statement_end\nDELIMITER ;\nSELECT 3;",
             {"CREATE PROCEDURE p() BEGIN SELECT 'end'; END end_", "SELECT 2",
              "SELECT 'end_end_of_statement_end'", "SELECT 3"}},
            {"a bare DELIMITER line ends the open statement and keeps the delimiter",
             kFile,
             "SELECT 1\nDELIMITER\nSELECT 2;",
             {"SELECT 1", "SELECT 2"}},
            {"comment lines before a statement are dropped, inside it kept",
             kFile,
             "-- first\n# second\nSELECT 1,\n-- inside\n# inside too\n2;",
             {"SELECT 1,\n-- inside\n# inside too\n2"}},
            {"only comments and blank lines", kFile, "-- a\n\n# b\n/* c */\n\n", {}},
            {"a MariaDB procedure with IF … END IF and no DELIMITER",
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
             kFile,
             "create or replace definer=root@localhost event e on schedule every 1 day do begin\n"
             "  begin\n    delete from t;\n  end;\n  insert into t values (1);\nend;\nselect 1;",
             {"create or replace definer=root@localhost event e on schedule every 1 day do begin\n"
              "  begin\n    delete from t;\n  end;\n  insert into t values (1);\nend",
              "select 1"}},
            {"CREATE TABLE with a column named end",
             kFile,
             "CREATE TABLE t (`begin` INT, `end` INT);\nSELECT 1;",
             {"CREATE TABLE t (`begin` INT, `end` INT)", "SELECT 1"}},
            {"a backslash escapes on MariaDB",
             kFile,
             "INSERT INTO a VALUES ('it\\'s;');SELECT 1;",
             {"INSERT INTO a VALUES ('it\\'s;')", "SELECT 1"}},
            {"names quoted three ways, the closer doubled",
             kFile,
             "SELECT \"a\"\";\", `b``;`, 'c'';';SELECT 1;",
             {"SELECT \"a\"\";\", `b``;`, 'c'';'", "SELECT 1"}},
            {"versioned comments are statement text",
             kFile,
             "/*!40101 SET NAMES utf8mb4 */;\n/*M!100616 SET NOTE_VERBOSITY=0 */;",
             {"/*!40101 SET NAMES utf8mb4 */", "/*M!100616 SET NOTE_VERBOSITY=0 */"}},
            {"-- needs a blank after it on MariaDB",
             kFile,
             "SELECT 1--1;\nSELECT 2;",
             {"SELECT 1--1", "SELECT 2"}},
            {"an unclosed DELIMITER block is the last statement",
             kFile,
             "DELIMITER ;;\nSELECT 1;\nSELECT 2;\n",
             {"SELECT 1;\nSELECT 2;"}},
            {"a script's DELIMITER is plain text",
             kScript,
             "DELIMITER $$\nSELECT 1;",
             {"DELIMITER $$\nSELECT 1"}},
            {"a script keeps a trigger body whole",
             kScript,
             "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN\n  SET NEW.x = 1;\n"
             "  SET NEW.y = 'a\\';';\nEND;\nSTART TRANSACTION;",
             {"CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN\n  SET NEW.x = 1;\n"
              "  SET NEW.y = 'a\\';';\nEND",
              "START TRANSACTION"}},
        });
}

TEST(SplitterTest, PostgreSQL) {
  Check(
      "postgresql",
      {
          {"a dollar-quoted function body",
           kFile,
           "CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE "
           "plpgsql;\nSELECT f();",
           {"CREATE FUNCTION f() RETURNS int AS $$\nBEGIN\n  RETURN 1;\nEND;\n$$ LANGUAGE plpgsql",
            "SELECT f()"}},
          {"BEGIN ATOMIC … END",
           kFile,
           "CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\nEND;\nSELECT "
           "2;",
           {"CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\nEND",
            "SELECT 2"}},
          {"a backslash is a plain byte on PostgreSQL",
           kFile,
           "INSERT INTO a VALUES ('C:\\');SELECT 1;",
           {"INSERT INTO a VALUES ('C:\\')", "SELECT 1"}},
          {"but escapes in E'…'",
           kFile,
           "SELECT E'a\\';b';SELECT 1;",
           {"SELECT E'a\\';b'", "SELECT 1"}},
          {"a DO block",
           kFile,
           "DO $ostrel$\nBEGIN\n  IF true THEN\n    RAISE NOTICE 'x;';\n  END IF;\nEND\n$ostrel$;\n"
           "COMMIT;",
           {"DO $ostrel$\nBEGIN\n  IF true THEN\n    RAISE NOTICE 'x;';\n  END IF;\nEND\n$ostrel$",
            "COMMIT"}},
          {"pg_dump's \\restrict and \\unrestrict lines are no statements",
           kFile,
           "\\restrict abc123\nSET search_path = '';\nSELECT 1;\n\\unrestrict abc123\n",
           {"SET search_path = ''", "SELECT 1"}},
          {"a script keeps a \\restrict line as text",
           kScript,
           "\\restrict abc\nSELECT 1;",
           {"\\restrict abc\nSELECT 1"}},
          {"-- is always a comment on PostgreSQL",
           kFile,
           "SELECT 1--1;\nSELECT 2;",
           {"SELECT 1--1;\nSELECT 2"}},
          {"backquotes are no quotes",
           kFile,
           "SELECT `a;b`; SELECT 2;",
           {"SELECT `a", "b`", "SELECT 2"}},
          {"a DELIMITER line is text: psql has none",
           kFile,
           "DELIMITER //\nSELECT 1//\nSELECT 2;",
           {"DELIMITER //\nSELECT 1//\nSELECT 2"}},
          // pg_dump's COPY: its rows (quotes, ";" and "--" in them plain
          // bytes) up to the "\." line are part of it.
          {"COPY … FROM stdin with its rows",
           kFile,
           "COPY public.t (a, b) FROM stdin;\n1\tit's; -- no\n2\t\\N\n\\.\n\nSELECT 1;\n",
           {"COPY public.t (a, b) FROM stdin\n1\tit's; -- no\n2\t\\N\n", "SELECT 1"}},
          {"a COPY without rows, CRLF lines, then a \\unrestrict line",
           kFile,
           "copy t from STDIN;\r\n\\.\r\n\\unrestrict x\nCOPY u FROM stdin;\n3\n",
           {"copy t from STDIN\n", "COPY u FROM stdin\n3\n"}},
          {"COPY from a file or to stdout has no rows",
           kFile,
           "COPY t FROM '/tmp/stdin';\nCOPY t TO STDOUT;\nSELECT 1;",
           {"COPY t FROM '/tmp/stdin'", "COPY t TO STDOUT", "SELECT 1"}},
          {"a script reads the rows as statements",
           kScript,
           "COPY t FROM stdin;\n1\n\\.\n",
           {"COPY t FROM stdin", "1\n\\."}},
      });
  // Where the rows begin.
  auto copied = Split("COPY t FROM stdin;\n1\n\\.\nSELECT 1;", {RulesOf("postgresql"), kFile});
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].sql.substr(copied[0].data), "1\n");
  EXPECT_EQ(copied[1].data, std::string::npos);
}

TEST(SplitterTest, SQLite) {
  Check("sqlite",
        {
            {"a lower-case SQLite trigger with two UPDATEs",
             kFile,
             "create trigger tr after insert on a begin\n  update b set n = n + 1;\n"
             "  update c set n = 'end;';\nend;\nselect 1;",
             {"create trigger tr after insert on a begin\n  update b set n = n + 1;\n"
              "  update c set n = 'end;';\nend",
              "select 1"}},
            {"a SQLite trigger whose body holds CASE … END",
             kFile,
             "CREATE TEMP TRIGGER tr BEFORE DELETE ON a WHEN (CASE WHEN 1 THEN 1 END) BEGIN\n"
             "  SELECT CASE WHEN old.x THEN RAISE(ABORT, 'no') END;\nEND;\nSELECT 2;",
             {"CREATE TEMP TRIGGER tr BEFORE DELETE ON a WHEN (CASE WHEN 1 THEN 1 END) BEGIN\n"
              "  SELECT CASE WHEN old.x THEN RAISE(ABORT, 'no') END;\nEND",
              "SELECT 2"}},
            {"names quoted three ways, the closer doubled",
             kFile,
             "SELECT \"a\"\";\", `b``;`, 'c'';';SELECT 1;",
             {"SELECT \"a\"\";\", `b``;`, 'c'';'", "SELECT 1"}},
            {"a bracketed name", kFile, "SELECT [a;b]; SELECT 2;", {"SELECT [a;b]", "SELECT 2"}},
            {"dollar quotes are no quotes",
             kFile,
             "SELECT $a$;$a$; SELECT 2;",
             {"SELECT $a$", "$a$", "SELECT 2"}},
            {"a DELIMITER line is text: the sqlite3 shell has none",
             kFile,
             "DELIMITER //\nSELECT 1//;\nSELECT 2;",
             {"DELIMITER //\nSELECT 1//", "SELECT 2"}},
        });
}

TEST(SplitterTest, SQLServer) {
  Check("mssql",
        {
            {"GO lines end SQL Server batches and are no statements",
             kFile,
             "CREATE TABLE t (a int)\nGO\nINSERT INTO t VALUES (1)\r\n  go  \r\n"
             "EXEC (N'CREATE VIEW v AS SELECT 1; -- x\nGO\n');\nGO",
             {"CREATE TABLE t (a int)", "INSERT INTO t VALUES (1)",
              "EXEC (N'CREATE VIEW v AS SELECT 1; -- x\nGO\n')"}},
            {"a GO line ends an open BEGIN … END",
             kFile,
             "CREATE PROCEDURE p AS\nBEGIN\n  SELECT 1;\nEND\nGO\nSELECT 2",
             {"CREATE PROCEDURE p AS\nBEGIN\n  SELECT 1;\nEND", "SELECT 2"}},
            {"GOTO, GO with a count and GO in a comment are text",
             kFile,
             "GOTO done;\nSELECT 1 -- GO\n/*\nGO\n*/;\nGO 2\n",
             {"GOTO done", "SELECT 1 -- GO\n/*\nGO\n*/", "GO 2"}},
            {"a script keeps a GO line as text", kScript, "SELECT 1\nGO\n", {"SELECT 1\nGO"}},
            {"a bracketed name, the closer doubled",
             kFile,
             "SELECT [a;]]b]; SELECT 2;",
             {"SELECT [a;]]b]", "SELECT 2"}},
            {"backquotes and dollar quotes are no quotes",
             kFile,
             "SELECT `a;b`, $a$;$a$; SELECT 2;",
             {"SELECT `a", "b`, $a$", "$a$", "SELECT 2"}},
        });
}

// Oracle: PL/SQL units keep their ";" up to a "/" line, as SQL*Plus reads a
// file; "$" is a letter of names, not a quote.
TEST(SplitterTest, Oracle) {
  Check("oracle",
        {
            {"oracle package, body and a plain statement",
             kFile,
             "-- head\nCREATE OR REPLACE PACKAGE k AS\n  FUNCTION f RETURN NUMBER;\nEND;\n/\n"
             "CREATE OR REPLACE PACKAGE BODY k AS\n  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; "
             "END;\nEND;\n/\nSELECT serial# FROM v$session WHERE sid = 1;\n",
             {"CREATE OR REPLACE PACKAGE k AS\n  FUNCTION f RETURN NUMBER;\nEND;",
              "CREATE OR REPLACE PACKAGE BODY k AS\n  FUNCTION f RETURN NUMBER IS BEGIN RETURN 1; "
              "END;\nEND;",
              "SELECT serial# FROM v$session WHERE sid = 1"}},
            {"oracle q-quotes, an anonymous block to the end, a division at a line's start",
             kFile,
             "INSERT INTO t VALUES (q'[a;b]');\nSELECT 4\n/ 2 FROM dual;\nBEGIN x; END;",
             {"INSERT INTO t VALUES (q'[a;b]')", "SELECT 4\n/ 2 FROM dual", "BEGIN x; END;"}},
            {"oracle a \"/\" line ends a plain statement and alone is none",
             kFile,
             "UPDATE t SET a = 1\n  /  \n/\nDELETE FROM t\n/",
             {"UPDATE t SET a = 1", "DELETE FROM t"}},
            {"begin; opens a PL/SQL block that runs to a \"/\" line",
             kFile,
             "begin;\nINSERT INTO a VALUES (1);\ncommit;",
             {"begin;\nINSERT INTO a VALUES (1);\ncommit;"}},
            {"a script reads PL/SQL units too",
             kScript,
             "-- a\nBEGIN NULL; END;\n/\nSELECT 1 FROM dual;",
             {"-- a\nBEGIN NULL; END;", "SELECT 1 FROM dual"}},
        });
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

// Inside a statement's body the tokens up to what may end it are stepped
// over in one go: each kind of token that stops the stepping, whole and in
// pieces, splits as token by token; the lines inside strings still count.
TEST(SplitterTest, PlainBodies) {
  const std::vector<Case> cases = {
      {"strings and numbers",
       kFile,
       "INSERT INTO t VALUES (1, -2, 3.5e+2, 'a;b', \"c;d\", 'x''y;');\nSELECT 3;",
       {"INSERT INTO t VALUES (1, -2, 3.5e+2, 'a;b', \"c;d\", 'x''y;')", "SELECT 3"}},
      {"comments inside",
       kFile,
       "SELECT 1 /* ; */, 2 -- ;\n, 3;SELECT 4;",
       {"SELECT 1 /* ; */, 2 -- ;\n, 3", "SELECT 4"}},
      {"signs and dots",
       kFile,
       "UPDATE t SET a = b-c, d = e/f, g = .5 WHERE h = 1;SELECT 2;",
       {"UPDATE t SET a = b-c, d = e/f, g = .5 WHERE h = 1", "SELECT 2"}},
      {"a semicolon right after a word",
       kFile,
       "SELECT abc;SELECT 123;SELECT 'q';",
       {"SELECT abc", "SELECT 123", "SELECT 'q'"}},
  };
  for (const std::string& type : kEveryDialect) Check(type, cases);
  Check("mysql", {{"a DELIMITER line after a body's line",
                   kFile,
                   "INSERT INTO t VALUES\n(1),\n(2)\nDELIMITER $$\nSELECT 3$$",
                   {"INSERT INTO t VALUES\n(1),\n(2)", "SELECT 3"}}});
  Check("mssql", {{"a GO line after a body's line",
                   kFile,
                   "INSERT INTO t VALUES\n(1),\n(2)\nGO\nSELECT 3",
                   {"INSERT INTO t VALUES\n(1),\n(2)", "SELECT 3"}}});
  Check("postgresql", {{"a psql line inside a body",
                        kFile,
                        "INSERT INTO t VALUES\n(1),\n(2)\n\\restrict k\nSELECT 3;",
                        {"INSERT INTO t VALUES\n(1),\n(2)\n\\restrict k\nSELECT 3"}}});

  const std::string text = "INSERT INTO t VALUES (1, 'a\nb\nc',\n 2);\nINSERT INTO t VALUES (3);";
  for (const std::string& type : kEveryDialect) {
    SCOPED_TRACE(type);
    for (size_t size : {size_t(1), size_t(5), text.size()}) {
      std::vector<Statement> got;
      Splitter splitter({RulesOf(type), kFile},
                        [&](Statement&& s) { got.push_back(std::move(s)); });
      for (size_t at = 0; at < text.size(); at += size) {
        splitter.Feed(std::string_view(text).substr(at, size));
      }
      splitter.Finish();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].line, 5u);
    }
  }
}

// A long string value in small pieces is read a bounded number of times.
TEST(SplitterTest, LongValueInSmallPieces) {
  const std::string value(4 << 20, 'x');
  std::vector<Statement> got;
  Splitter splitter({RulesOf("mysql")}, [&](Statement&& s) { got.push_back(std::move(s)); });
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
                   {RulesOf("mysql"), SplitMode::kFile});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sql, sum);
  EXPECT_EQ(got[1].sql, "SELECT 2");
}

// What an Oracle server is sent of a text, statement by statement.
TEST(OracleStatements, Cases) {
  const Rules rules = RulesOf("oracle");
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
      // Comments around a statement are not sent, MySQL's versioned ones
      // among them (Oracle reads them as comments).
      {"/* a */ BEGIN NULL; END; -- b\n/\n-- c\n", {"BEGIN NULL; END;"}},
      {"/*!40101 SET x = 1 */;\nSELECT 1 FROM dual", {"SELECT 1 FROM dual"}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(OracleStatements(text, rules), want) << text;
    // A file read by the splitter gives the same statements: each piece it
    // cuts is one statement the server is sent.
    Texts split;
    for (const auto& piece : Split(text, {rules, SplitMode::kFile})) {
      for (auto& statement : OracleStatements(piece.sql, rules)) split.push_back(statement);
    }
    EXPECT_EQ(split, want) << text;
  }
}

}  // namespace
}  // namespace ostrel::sqlscript
