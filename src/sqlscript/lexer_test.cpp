#include "sqlscript/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/dialect.h"
#include "sqlscript/delimiter.h"
#include "sqlscript/rows.h"
#include "support/dialects.h"

namespace ostrel::sqlscript {
namespace {

// Each dialect's rules as its driver reads text with them.
const Rules& RulesOf(const std::string& type) {
  return ostrel::testing::DialectOf(type)->LexRules();
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kSpace:
      return "space";
    case Kind::kComment:
      return "comment";
    case Kind::kString:
      return "string";
    case Kind::kName:
      return "name";
    case Kind::kDollarQuoted:
      return "dollar";
    case Kind::kWord:
      return "word";
    case Kind::kNumber:
      return "number";
    case Kind::kPunct:
      return "punct";
    case Kind::kDirective:
      return "directive";
    case Kind::kDelimiter:
      return "delimiter";
    case Kind::kTriggerBody:
      return "body";
    case Kind::kUnterminatedString:
      return "open-string";
    case Kind::kUnterminatedName:
      return "open-name";
    case Kind::kUnterminatedComment:
      return "open-comment";
    case Kind::kUnterminatedDollarQuoted:
      return "open-dollar";
    case Kind::kUnterminatedTriggerBody:
      return "open-body";
  }
  return "?";
}

// The tokens of text other than white space, each as kind(text), with
// "@line" after the kind when the token starts past the first line. Checks
// on the way that the tokens cover the text byte for byte, in order, and
// that each one's line is the line its first byte is on.
std::string Show(const std::string& text, const Rules& rules,
                 Lexer::Source source = Lexer::kStatement) {
  Lexer lexer(text, rules, source);
  Token t;
  std::string out;
  size_t at = 0;
  while (lexer.Next(t)) {
    EXPECT_EQ(t.begin, at) << text;
    EXPECT_GT(t.end, t.begin) << text;
    EXPECT_EQ(t.text, std::string_view(text).substr(t.begin, t.end - t.begin)) << text;
    EXPECT_EQ(t.line, 1 + size_t(std::count(text.begin(), text.begin() + long(t.begin), '\n')))
        << text;
    at = t.end;
    if (t.kind == Kind::kSpace) continue;
    if (!out.empty()) out += ' ';
    out += KindName(t.kind);
    if (t.line > 1) out += "@" + std::to_string(t.line);
    out += "(" + std::string(t.text) + ")";
  }
  EXPECT_EQ(at, text.size()) << text;
  return out;
}

constexpr Lexer::Source kStatement = Lexer::kStatement;
constexpr Lexer::Source kScript = Lexer::kScript;

struct LexCase {
  Lexer::Source source;  // a statement text, or a script that a client splits
  std::string text;
  std::string tokens;  // Show's answer
};

// Each case read under the dialect's rules.
void RunCases(const std::string& type, const std::vector<LexCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(c.text, RulesOf(type), c.source), c.tokens) << type << ": " << c.text;
  }
}

// MariaDB and MySQL in their default mode.
TEST(Lexer, MySQL) {
  RunCases(
      "mysql",
      {
          // Backslash escapes, "…" strings, `…` names, no escapes in a name.
          {kStatement, "SELECT 'it''s', 'a\\'b', \"dq\\\"x\"\"y\", `n``m`",
           "word(SELECT) string('it''s') punct(,) string('a\\'b') punct(,) "
           "string(\"dq\\\"x\"\"y\") punct(,) name(`n``m`)"},
          {kStatement, "`a\\`", "name(`a\\`)"},
          {kStatement, "[x] E'y'", "punct([) word(x) punct(]) word(E) string('y')"},
          // Words, numbers and punctuation.
          {kStatement, "a_1$b := @v+1.5e-3*.5",
           "word(a_1$b) punct(:) punct(=) punct(@) word(v) punct(+) number(1.5e-3) punct(*) "
           "number(.5)"},
          {kStatement, "1abc 0x1F 12e x.y",
           "number(1abc) number(0x1F) number(12e) word(x) punct(.) "
           "word(y)"},
          // -- needs a blank, a control character or the end after it; # is a
          // comment; /* */ does not nest.
          {kStatement, "1--1", "number(1) punct(-) punct(-) number(1)"},
          {kStatement, "1 -- c\n2", "number(1) comment(-- c) number@2(2)"},
          {kStatement, "1 --\tc\n2 --", "number(1) comment(--\tc) number@2(2) comment@2(--)"},
          {kStatement, "1 --\x01x", "number(1) comment(--\x01x)"},
          {kStatement, "a #c\nb", "word(a) comment(#c) word@2(b)"},
          {kStatement, "/* a /* b */ c */", "comment(/* a /* b */) word(c) punct(*) punct(/)"},
          // "$" is a word byte.
          {kStatement, "$$x$$", "word($$x$$)"},
          // An opening never closed is one token to the end of the text, of
          // its own kind, on the line where it opens.
          {kStatement, "a;\n\n'open\nmore", "word(a) punct(;) open-string@3('open\nmore)"},
          {kStatement, "SELECT 'a\\'", "word(SELECT) open-string('a\\')"},
          {kStatement, "SELECT \"x", "word(SELECT) open-string(\"x)"},
          {kStatement, "x\n`open", "word(x) open-name@2(`open)"},
          {kStatement, "x /* open\n*", "word(x) open-comment(/* open\n*)"},
          // Text that is not UTF-8.
          {kStatement, "SELECT \xff\xfe, '\xc3(' FROM t\xe9\x80 -- \xff\nx",
           "word(SELECT) word(\xff\xfe) punct(,) string('\xc3(') word(FROM) word(t\xe9\x80) "
           "comment(-- \xff) word@2(x)"},
          {kStatement, std::string("a\0b", 3),
           "word(a) punct(" + std::string(1, '\0') + ") word(b)"},
          // A script that the MySQL client splits: DELIMITER lines, and the
          // text they set ending each statement from then on.
          {kScript,
           "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\n"
           "DELIMITER ;\nSELECT 2;",
           "directive(DELIMITER $$) word@2(CREATE) word@2(PROCEDURE) word@2(p) punct@2(() "
           "punct@2()) word@2(BEGIN) word@2(SELECT) number@2(1) punct@2(;) word@2(END) "
           "delimiter@2($$) directive@3(DELIMITER ;) word@4(SELECT) number@4(2) delimiter@4(;)"},
          {kScript, "  delimiter //\r\nselect '//' //\r\n",
           "directive(delimiter //\r) word@2(select) string@2('//') delimiter@2(//)"},
          // Only the word: the delimiter stays; elsewhere on a line, in a
          // string or fused to more letters it is no directive.
          {kScript, "DELIMITER\nSELECT 1; DELIMITER x\n'a\nDELIMITER $$'; DELIMITERS",
           "directive(DELIMITER) word@2(SELECT) number@2(1) delimiter@2(;) word@2(DELIMITER) "
           "word@2(x) string@3('a\nDELIMITER $$') delimiter@4(;) word@4(DELIMITERS)"},
          {kScript, "/* c */ DELIMITER $$", "comment(/* c */) word(DELIMITER) word($$)"},
          // A statement text reads no directive.
          {kStatement, "DELIMITER $$\nSELECT 1$$",
           "word(DELIMITER) word($$) word@2(SELECT) number@2(1$$)"},
      });
}

TEST(Lexer, PostgreSQL) {
  RunCases(
      "postgresql",
      {
          // A backslash is a plain byte except in E'…'; a backquote is a
          // plain byte; no q-quotes.
          {kStatement, "SELECT 'a\\', E'b\\'c', e'd''e', \"n\"\"m\"",
           "word(SELECT) string('a\\') punct(,) string(E'b\\'c') punct(,) string(e'd''e') "
           "punct(,) name(\"n\"\"m\")"},
          {kStatement, "somee'x' `y`", "word(somee) string('x') punct(`) word(y) punct(`)"},
          {kStatement, "q'[a]'", "word(q) string('[a]')"},
          {kStatement, "$1 + $a", "word($1) punct(+) word($a)"},
          // -- always, # is punctuation, /* */ nests.
          {kStatement, "1--1\n#", "number(1) comment(--1) punct@2(#)"},
          {kStatement, "/* a /* b */ c */ d", "comment(/* a /* b */ c */) word(d)"},
          {kStatement, "/*/ x */ y", "comment(/*/ x */) word(y)"},
          // Dollar quotes.
          {kStatement, "AS $$ SELECT ';'; $$;", "word(AS) dollar($$ SELECT ';'; $$) punct(;)"},
          {kStatement, "$fn$ a $$ b $x$ c $fn$ $_1$q$_1$",
           "dollar($fn$ a $$ b $x$ c $fn$) dollar($_1$q$_1$)"},
          {kStatement, "$1$ x$$y$$", "word($1$) word(x$$y$$)"},
          // Openings never closed.
          {kStatement, "SELECT 'a\\'", "word(SELECT) string('a\\')"},
          {kStatement, "SELECT E'a\\'", "word(SELECT) open-string(E'a\\')"},
          {kStatement, "\"a\"\"", "open-name(\"a\"\")"},
          {kStatement, "/* a /* b */ c", "open-comment(/* a /* b */ c)"},
          {kStatement, "SELECT 1;\n$body$ x;\n$bod$",
           "word(SELECT) number(1) punct(;) "
           "open-dollar@2($body$ x;\n$bod$)"},
          {kStatement, "$$", "open-dollar($$)"},
          // Text that is not UTF-8.
          {kStatement, "$\xe9$\xff;$\xe9$ \"\x80\"", "dollar($\xe9$\xff;$\xe9$) name(\"\x80\")"},
          // In a script: no DELIMITER lines, no trigger bodies; pg_dump's
          // \restrict and \unrestrict lines read as comments.
          {kScript, "DELIMITER $$\nSELECT 1;", "word(DELIMITER) open-dollar($$\nSELECT 1;)"},
          {kScript, "CREATE TRIGGER t BEGIN x; END;",
           "word(CREATE) word(TRIGGER) word(t) word(BEGIN) word(x) delimiter(;) word(END) "
           "delimiter(;)"},
          {kScript, "\\restrict k1\nSELECT 1;\n\\unrestrict k1",
           "comment(\\restrict k1) word@2(SELECT) number@2(1) delimiter@2(;) "
           "comment@3(\\unrestrict k1)"},
          {kStatement, "\\restrict k1", "punct(\\) word(restrict) word(k1)"},
      });
}

TEST(Lexer, SQLite) {
  RunCases(
      "sqlite",
      {
          // "…", `…` and […] are names; the first ] ends a bracket.
          {kStatement, "[a b] `c``d` \"e\" 'f\\'",
           "name([a b]) name(`c``d`) name(\"e\") string('f\\')"},
          {kStatement, "[a]]b]", "name([a]) punct(]) word(b) punct(])"},
          {kStatement, "a--b\n/* x /* y */ z",
           "word(a) comment(--b) comment@2(/* x /* y */) word@2(z)"},
          // "$" is a word byte.
          {kStatement, "$a $$", "word($a) word($$)"},
          {kStatement, "SELECT [a", "word(SELECT) open-name([a)"},
          {kStatement, "'", "open-string(')"},
          {kStatement, "[\xff] '\xc3", "name([\xff]) open-string('\xc3)"},
          // Without DELIMITER lines a script's statements end at ";".
          {kScript, "SELECT ';'; SELECT 2",
           "word(SELECT) string(';') delimiter(;) word(SELECT) "
           "number(2)"},
          // Trigger bodies hold their ";" inside one token, up to an END
          // that follows a ";".
          {kScript,
           "CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1;\n"
           "  UPDATE y SET a = CASE WHEN 1 THEN 2 END; END; SELECT 2;",
           "word(CREATE) word(TRIGGER) word(t) word(AFTER) word(INSERT) word(ON) word(x) "
           "body(BEGIN SELECT 1;\n  UPDATE y SET a = CASE WHEN 1 THEN 2 END; END) "
           "delimiter@2(;) word@2(SELECT) number@2(2) delimiter@2(;)"},
          {kScript, "explain create temp trigger \"t\" begin select ';end'; /* ; end */ end",
           "word(explain) word(create) word(temp) word(trigger) name(\"t\") "
           "body(begin select ';end'; /* ; end */ end)"},
          {kScript, "CREATE TRIGGER t BEGIN SELECT 1;\n-- no end",
           "word(CREATE) word(TRIGGER) word(t) open-body(BEGIN SELECT 1;\n-- no end)"},
          {kScript, "CREATE TRIGGER t BEGIN SELECT 'x",
           "word(CREATE) word(TRIGGER) word(t) "
           "open-body(BEGIN SELECT 'x)"},
          // BEGIN anywhere else is a word.
          {kScript, "BEGIN; CREATE TABLE t (a); END;",
           "word(BEGIN) delimiter(;) word(CREATE) word(TABLE) word(t) punct(() word(a) punct()) "
           "delimiter(;) word(END) delimiter(;)"},
      });
}

TEST(Lexer, SQLServer) {
  RunCases("mssql",
           {
               // ] doubled inside a bracket; /* */ nests.
               {kStatement, "[a]]b] N'x'", "name([a]]b]) word(N) string('x')"},
               {kStatement, "/* a /* b */ c */ d", "comment(/* a /* b */ c */) word(d)"},
               // In a script, a line holding GO alone ends a batch; GO with
               // more on its line is text.
               {kScript, "SELECT 1\n  go \nGO 2\nGOTO x",
                "word(SELECT) number(1) directive@2(go ) word@3(GO) number@3(2) word@4(GOTO) "
                "word@4(x)"},
               {kStatement, "SELECT 1\nGO", "word(SELECT) number(1) word@2(GO)"},
           });
}

TEST(Lexer, Oracle) {
  RunCases("oracle",
           {
               // No brackets.
               {kStatement, "[a] \"b\"", "punct([) word(a) punct(]) name(\"b\")"},
               // q-quotes: any closing byte, brackets by their partner, also
               // after N; a "q" that opens none is a word.
               {kStatement, "q'[it's; ]' Q'{a}'  nq'<x>' q'!a'b!' q 'z'",
                "string(q'[it's; ]') string(Q'{a}') string(nq'<x>') string(q'!a'b!') word(q) "
                "string('z')"},
               {kStatement, "q'(never", "open-string(q'(never)"},
           });
}

TEST(Lexer, DelimiterOfADirective) {
  Lexer lexer("DELIMITER  //  \nSELECT 1//\nDELIMITER\n", RulesOf("mysql"), Lexer::kScript);
  Token t;
  std::vector<std::string> seen;
  while (lexer.Next(t)) {
    if (t.kind == Kind::kDirective) seen.push_back(std::string(DirectiveDelimiter(t)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"//", ""}));
  EXPECT_EQ(lexer.Delimiter(), "//");
}

// The lexer keeps no tokens: a long script is read one token at a time.
TEST(Lexer, ReadsALongScriptAsItGoes) {
  std::string script;
  const int kStatements = 20000;
  for (int i = 0; i < kStatements; ++i)
    script += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'a;b');\n";
  Lexer lexer(script, RulesOf("mysql"), Lexer::kScript);
  Token t;
  int ends = 0;
  size_t last_line = 0;
  while (lexer.Next(t)) {
    if (t.kind == Kind::kDelimiter) {
      ++ends;
      last_line = t.line;
    }
  }
  EXPECT_EQ(ends, kStatements);
  EXPECT_EQ(last_line, size_t(kStatements));
}

// A script whose DELIMITER line sets a delimiter of 4 MB after a word of
// 4 MB: each byte is read a few times (comparing the delimiter afresh at each
// byte of the word would take some 1.6 * 10^13 comparisons).
TEST(Lexer, ALongDelimiterIsReadOnce) {
  const std::string delimiter = std::string(4 << 20, 'a') + "b";
  const std::string word(4 << 20, 'a');
  const std::string script =
      "DELIMITER " + delimiter + "\nSELECT " + word + delimiter + "\nSELECT 2" + delimiter;
  Lexer lexer(script, RulesOf("mysql"), Lexer::kScript);
  Token t;
  std::vector<std::string> seen;
  while (lexer.Next(t)) {
    if (t.kind == Kind::kSpace) continue;
    std::string text = t.text.size() > 16 ? std::to_string(t.text.size()) : std::string(t.text);
    seen.push_back(std::string(KindName(t.kind)) + "(" + text + ")");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"directive(4194315)", "word(SELECT)", "word(4194304)",
                                            "delimiter(4194305)", "word(SELECT)", "number(2)",
                                            "delimiter(4194305)"}));
  EXPECT_EQ(lexer.Delimiter(), delimiter);
}

// A delimiter is found where comparing its bytes finds it, whatever its
// length and borders, asked at every position or only at some, again at the
// same one, or back at an earlier one.
TEST(DelimiterSearch, FindsWhatComparingFinds) {
  std::mt19937 random(54);
  for (int round = 0; round < 300; ++round) {
    const std::string letters = round % 2 ? "ab" : "aab";
    std::string text;
    const size_t n = 80 + random() % 400;
    for (size_t i = 0; i < n; ++i) text += letters[random() % letters.size()];
    const size_t length = 1 + random() % 60;
    const size_t from = random() % (n - length);
    const std::string d = text.substr(from, length);
    SCOPED_TRACE(text + " / " + d);
    auto shared = std::make_shared<const DelimiterText>(d);
    DelimiterSearch every(text, shared), some(text, shared);
    for (size_t at = 0; at <= n + 1; ++at) {
      const bool there = std::string_view(text).substr(std::min(at, n)).starts_with(d);
      EXPECT_EQ(every.At(at), there) << at;
      if (random() % 3 == 0) {
        EXPECT_EQ(some.At(at), there) << at;
        EXPECT_EQ(some.At(at), there) << at;
      }
    }
    EXPECT_TRUE(some.At(from));
    EXPECT_EQ(some.At(from + 1), std::string_view(text).substr(from + 1).starts_with(d));
  }
}

// Asked at every byte of a text, a long delimiter costs at most two
// comparisons a byte of the text, never its own length a byte.
TEST(DelimiterSearch, ComparisonsAreLinearInTheText) {
  const size_t kText = 1 << 20, kDelimiter = 100000;
  auto repeat = [](const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string text, delimiter;
    size_t found;
  };
  for (const Case& c : std::vector<Case>{
           {std::string(kText, 'a'), std::string(kDelimiter, 'a') + "b", 0},
           {std::string(kText, 'a'), std::string(kDelimiter, 'a'), kText - kDelimiter + 1},
           {repeat("ab", kText / 2), repeat("ab", kDelimiter / 2) + "c", 0},
           {repeat("aab", kText / 3), repeat("aab", kDelimiter / 3) + "aaa", 0},
       }) {
    DelimiterSearch search(c.text, std::make_shared<const DelimiterText>(c.delimiter));
    size_t found = 0;
    for (size_t at = 0; at < c.text.size(); ++at) found += search.At(at);
    EXPECT_EQ(found, c.found);
    EXPECT_LE(search.comparisons(), 2 * c.text.size()) << c.delimiter.substr(0, 8);
  }
  // A short delimiter is compared where it is asked for, a few bytes a time.
  const std::string word(kText, 'a');
  DelimiterSearch semicolon(word, nullptr);
  for (size_t at = 0; at < kText; ++at) EXPECT_FALSE(semicolon.At(at));
  EXPECT_EQ(semicolon.comparisons(), kText);
}

TEST(Lexer, Helpers) {
  auto code = CodeTokens("select `a``b`, \"c\"\"d\", 'e''f' /* x */ -- y", RulesOf("mysql"));
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(IsWord(code[0], "SELECT"));
  EXPECT_FALSE(IsWord(code[0], "SELEC"));
  EXPECT_FALSE(IsWord(code[1], "A``B"));
  EXPECT_TRUE(IsPunct(code[2], ','));
  EXPECT_EQ(Unquoted(code[1]), "a`b");
  EXPECT_EQ(Unquoted(code[3]), "c\"d");
  EXPECT_EQ(Unquoted(code[5]), "e'f");
  EXPECT_EQ(Unquoted(code[0]), "select");
  auto pg = CodeTokens("E'x''y' [z]]]", RulesOf("postgresql"));
  EXPECT_EQ(Unquoted(pg[0]), "x'y");
  EXPECT_EQ(Unquoted(CodeTokens("[z]]w]", RulesOf("mssql"))[0]), "z]w");
  EXPECT_TRUE(IsUnterminated(Kind::kUnterminatedTriggerBody));
  EXPECT_FALSE(IsUnterminated(Kind::kTriggerBody));
}

// ---- the row test

struct RowCase {
  std::string type;
  std::string text;
  bool rows, with, query, limited;
};

TEST(RowStatement, EachDialectsCases) {
  const std::vector<RowCase> cases = {
      // MySQL and MariaDB: SELECT, SHOW, DESCRIBE, EXPLAIN, WITH, CHECKSUM,
      // by their leading letters, and only at the very start of the text.
      {"mysql", "select 1", true, false, true, false},
      {"mysql", "  \n SHOW TABLES", true, false, false, false},
      {"mysql", "describe t", true, false, false, false},
      {"mysql", "Explain select 1", true, false, false, false},
      {"mysql", "with a as (select 1) select * from a", true, true, true, false},
      {"mysql", "(select 1)", false, false, false, false},
      {"mysql", "/* c */ select 1", false, false, false, false},
      {"mysql", "# c\nselect 1", false, false, false, false},
      {"mysql", "desc t", false, false, false, false},
      {"mysql", "CALL p()", false, false, false, false},
      {"mysql", "CHECKSUM TABLE t", true, false, false, false},
      {"mysql", "checksum table a, b extended", true, false, false, false},
      {"mysql", "update t set a=1", false, false, false, false},
      {"mysql", "SELECTED 1", true, false, true, false},
      {"mysql", "SELECT \"LIMIT 1\" FROM t", true, false, true, false},
      {"mysql", "SELECT 'a\\' LIMIT 1'", true, false, true, false},
      {"mysql", "SELECT 1 # LIMIT 1", true, false, true, false},
      {"mysql", "SELECT 1 LIMIT 1", true, false, true, true},
      // PostgreSQL: SELECT, SHOW, EXPLAIN, WITH; comments before them count
      // for nothing.
      {"postgresql", "SHOW search_path", true, false, false, false},
      {"postgresql", "/* c */ SELECT 1", true, false, true, false},
      {"postgresql", "-- c\n  select 1 limit 2", true, false, true, true},
      {"postgresql", "DESCRIBE t", false, false, false, false},
      {"postgresql", "WITH d AS (SELECT 1) DELETE FROM t", true, true, false, false},
      {"postgresql", "WITH x AS (SELECT 1 LIMIT 1) SELECT * FROM x", true, true, true, true},
      {"postgresql", "SELECT 'it''s LIMIT 5'", true, false, true, false},
      {"postgresql", "SELECT $$ LIMIT $$, $t$ FETCH $t$", true, false, true, false},
      {"postgresql", "SELECT 1 /* LIMIT /* 5 */ */", true, false, true, false},
      {"postgresql", "SELECT E'\\' LIMIT 1'", true, false, true, false},
      {"postgresql", "SELECT 'a\\' LIMIT 1", true, false, true, true},
      {"postgresql", "SELECT * FROM t FETCH FIRST 5 ROWS ONLY", true, false, true, true},
      {"postgresql", "SELECT 'open", true, false, false, false},
      {"postgresql", "SELECT 1 /* open", true, false, false, false},
      {"postgresql", "SELECT $$ open", true, false, false, false},
      {"postgresql", "WITH x AS (SELECT ')') SELECT 1 --", true, true, true, false},
      // SQLite: SELECT, WITH, PRAGMA, EXPLAIN.
      {"sqlite", "PRAGMA table_info(t)", true, false, false, false},
      {"sqlite", "explain query plan select 1", true, false, false, false},
      {"sqlite", "-- c\nSELECT 1", true, false, true, false},
      {"sqlite", "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", true, true, false, false},
      {"sqlite", "WITHOUT", true, true, false, false},
      {"sqlite", "SHOW TABLES", false, false, false, false},
      {"sqlite", "SELECT [LIMIT], \"limit\", `limit` FROM t", true, false, true, false},
      {"sqlite", "SELECT 1 -- LIMIT 5", true, false, true, false},
      {"sqlite", "SELECT x FROM t\nLIMIT 5", true, false, true, true},
      {"sqlite", "", false, false, false, false},
      {"sqlite", " \n\t", false, false, false, false},
      {"sqlite", "/* only */ -- a comment", false, false, false, false},
      {"sqlite", ";", false, false, false, false},
      {"sqlite", "'SELECT'", false, false, false, false},
      // SQL Server and Oracle: TOP and FETCH limit rows.
      {"mssql", "SELECT TOP 5 * FROM t", true, false, true, true},
      {"mssql", "SELECT [TOP] FROM t", true, false, true, false},
      // SQL Server: EXEC in both spellings and SHOW return rows (a word that
      // begins with one, as on every dialect); a bracketed name is no keyword.
      {"mssql", "  exec sp_who", true, false, false, false},
      {"mssql", "EXECUTE x", true, false, false, false},
      {"mssql", "show x", true, false, false, false},
      {"mssql", "EXEC [dbo].[p] @a = 1", true, false, false, false},
      {"mssql", "[exec] x", false, false, false, false},
      {"oracle", "select * from t fetch first 5 rows only", true, false, true, true},
      // Oracle: SELECT, WITH and EXPLAIN; comments before them count for
      // nothing, as the server reads them.
      {"oracle", "SELECT 1 FROM dual", true, false, true, false},
      {"oracle", "with x as (select 1 from dual) select * from x", true, true, true, false},
      {"oracle", "EXPLAIN PLAN FOR SELECT 1 FROM dual", true, false, false, false},
      {"oracle", "/* c */ SELECT 1 FROM dual", true, false, true, false},
      {"oracle", "-- c\nexplain plan for select 1 from dual", true, false, false, false},
      {"oracle", "\f\vSELECT 1 FROM dual", true, false, true, false},
      {"oracle", "UPDATE t SET a = 1", false, false, false, false},
      {"oracle", "(SELECT 1 FROM dual)", false, false, false, false},
      {"oracle", "SHOW x", false, false, false, false},
  };
  for (const auto& c : cases) {
    RowStatement r = ReadRowStatement(c.text, RulesOf(c.type));
    EXPECT_EQ(r.returns_rows, c.rows) << c.type << ": " << c.text;
    EXPECT_EQ(r.begins_with_with, c.with) << c.type << ": " << c.text;
    EXPECT_EQ(r.plain_query, c.query) << c.type << ": " << c.text;
    EXPECT_EQ(r.limits_rows, c.limited) << c.type << ": " << c.text;
    // Up to the first word only: the same answer about rows, nothing about limits.
    RowStatement head = ReadRowStatement(c.text, RulesOf(c.type), Reading::kFirstWord);
    EXPECT_EQ(head.returns_rows, c.rows) << c.type << ": " << c.text;
    EXPECT_EQ(head.begins_with_with, c.with) << c.type << ": " << c.text;
    EXPECT_FALSE(head.plain_query || head.limits_rows) << c.type << ": " << c.text;
  }
}

// WITH is a query when the statement after its list is a SELECT, however the
// list is written.
TEST(RowStatement, WithLists) {
  struct Case {
    std::string text;
    bool query;
  } cases[] = {
      {"WITH x AS (SELECT 1) SELECT * FROM x", true},
      {"with recursive r(n) as (select 1 union all select n + 1 from r where n < 5) select n from "
       "r",
       true},
      {"WITH a AS MATERIALIZED (SELECT ')' AS p /* ) */), \"b\" AS NOT MATERIALIZED (SELECT 2) "
       "SELECT * FROM a, b",
       true},
      {"WITH a AS (SELECT 1) ((SELECT * FROM a))", true},
      {"WITH a AS (SELECT $$)$$) SELECT 1", true},
      {"WITH a AS NOT (SELECT 1) SELECT 1", false},
      {"WITH a AS (SELECT 1) UPDATE t SET a = 1", false},
      {"WITH broken SELECT 1", false},
      {"WITH a AS (SELECT 1", false},
      {"WITH", false},
      {"WITHx AS (SELECT 1) SELECT 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRowStatement(c.text, RulesOf("postgresql")).plain_query, c.query) << c.text;
  }
}

}  // namespace
}  // namespace ostrel::sqlscript
