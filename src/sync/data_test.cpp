/*
 * Tests the data comparer and its free helpers: literals and key literals per target dialect,
 * column forms by type, the statements a summary sends and the fallbacks it takes, error
 * reporting, scripts byte for byte, row windows and key collations. Most tests pair two
 * FakeDrivers that answer canned QueryResults keyed by exact statement text and log every call, so
 * one expectation pins both the SQL sent and the summary or script produced. The DataSQLite
 * fixture instead uses two real SQLite files. It generates a script, runs it on the target through
 * Syncer, and checks that the target then matches the source and that a new comparison finds
 * nothing.
 */
#include "sync/data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "driver/sqlite/driver.h"
#include "support/dialects.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"
#include "sync/runner.h"

namespace ostrel::sync {
namespace {

using driver::Cell;
using driver::QueryResult;
using driver::TableColumn;
using driver::TableStructure;
using testing::ErrorOf;
using testing::FakeDriver;

// A column of a test structure. A structure's key is the columns with key set, taken in column
// order, which is also the order of the ORDER BY.
TableColumn Col(std::string name, std::string type, bool key = false) {
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.primary_key = key;
  return c;
}

// Builds a result from a JSON array of rows, each converted to a driver::Row. Columns and rows are
// always engaged, so an empty array is a read that returned no rows, not a missing result set; any
// error text is carried along with the rows.
QueryResult Rows(Json rows, std::string error = "") {
  QueryResult r;
  r.columns.emplace();
  r.rows.emplace();
  for (auto& row : rows) r.rows->push_back(row.get<driver::Row>());
  r.error = std::move(error);
  return r;
}

// A result holding only an error, its columns and rows left disengaged.
QueryResult Failed(std::string error) {
  QueryResult r;
  r.error = std::move(error);
  return r;
}

// Target fakes are given no tables, since only the source's table list drives the summary. The
// fake is connected here, and Calls later drops that Connect from its log.
std::unique_ptr<FakeDriver> Fake(driver::DriverType type, std::vector<std::string> tables = {"t"},
                                 TableStructure s = {}) {
  auto d = std::make_unique<FakeDriver>(type);
  for (auto& name : tables) {
    driver::Table t;
    t.name = name;
    d->tables.push_back(t);
  }
  d->structure = std::move(s);
  d->Connect(Context::Background(), {});
  return d;
}

// One integer key column, so every read orders by `id` alone and key literals in the WHERE of
// UPDATE and DELETE are bare numbers.
TableStructure Users() {
  TableStructure s;
  s.columns = std::vector<TableColumn>{Col("id", "int", true), Col("name", "varchar(20)"),
                                       Col("score", "double")};
  return s;
}

// The calls after Connect.
std::vector<FakeDriver::Call> Calls(const FakeDriver& d) {
  // Dropping Connect lets each expected list start with the comparer's first call.
  std::vector<FakeDriver::Call> out;
  for (const auto& c : d.calls()) {
    if (c.op != "Connect") out.push_back(c);
  }
  return out;
}

// GenerateDataSyncScript reports failure by throwing, which ErrorOf turns into the message in the
// error tests.
std::string Script(DataComparer& c, const std::string& table) {
  return c.GenerateDataSyncScript(Context::Background(), table)->ReadAll();
}

// Each case is checked against MySQL, MariaDB (expected to match MySQL) and SQLite. The only split
// among them is the backslash, which MySQL and MariaDB double and SQLite keeps single. Booleans
// become 1 and an empty Cell becomes NULL in all three.
TEST(DataLiterals, PerTargetDialect) {
  struct Case {
    Cell cell;
    ColumnForm form;
    std::string mysql, sqlite;
  };
  // Its first byte is zero, so the length is passed explicitly; built from the pointer alone the
  // string would be empty.
  std::string bytes("\x00\xff\x0a\x27\x5c", 5);
  // A kBinary column delivers hexadecimal text, which is re-emitted as the binary literal in upper
  // case, with an odd-length digit string padded on the left ("5" becomes X'05'). kDateTime text
  // is quoted unchanged, so its fractional seconds survive.
  std::vector<Case> cases = {
      {Cell::Text("O'Brien"), ColumnForm::kPlain, "'O''Brien'", "'O''Brien'"},
      {Cell::Text("C:\\"), ColumnForm::kPlain, "'C:\\\\'", "'C:\\'"},
      {Cell::Bool(true), ColumnForm::kPlain, "1", "1"},
      {Cell(), ColumnForm::kPlain, "NULL", "NULL"},
      {Cell::Real(1.5), ColumnForm::kPlain, "1.5", "1.5"},
      {Cell::Int(9007199254740993), ColumnForm::kNumeric, "9007199254740993", "9007199254740993"},
      {Cell::Bytes(bytes), ColumnForm::kPlain, "X'00FF0A275C'", "X'00FF0A275C'"},
      {Cell::Text("00FF0A275C"), ColumnForm::kBinary, "X'00FF0A275C'", "X'00FF0A275C'"},
      {Cell::Text("5"), ColumnForm::kBinary, "X'05'", "X'05'"},
      {Cell::Text("2024-01-02 03:04:05.123456"), ColumnForm::kDateTime,
       "'2024-01-02 03:04:05.123456'", "'2024-01-02 03:04:05.123456'"},
  };
  const driver::Dialect& mysql = *testing::DialectOf("mysql");
  const driver::Dialect& pg = *testing::DialectOf("postgresql");
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.cell, mysql, c.form), c.mysql) << c.mysql;
    EXPECT_EQ(FormatValue(c.cell, *testing::DialectOf("mariadb"), c.form), c.mysql) << c.mysql;
    EXPECT_EQ(FormatValue(c.cell, *testing::DialectOf("sqlite"), c.form), c.sqlite) << c.sqlite;
  }
  // PostgreSQL: bytes through decode(), which reads the same whatever
  // standard_conforming_strings says; no backslash doubled outside E'…'.
  EXPECT_EQ(FormatValue(Cell::Bytes(bytes), pg), "decode('00FF0A275C', 'hex')");
  // Hexadecimal text of a kBinary column takes the same decode() form as real bytes, upper-cased
  // first ("0a27" becomes '0A27').
  EXPECT_EQ(FormatValue(Cell::Text("0a27"), pg, ColumnForm::kBinary), "decode('0A27', 'hex')");
  EXPECT_EQ(FormatValue(Cell::Text("C:\\"), pg), "'C:\\'");
  // Keys: numbers bare by the column's type, everything else quoted.
  struct Key {
    Cell cell;
    ColumnForm form;
    std::string literal;
  };
  // Bareness needs both a kNumeric form and text that reads as a number. The kNumeric "1 OR 1=1"
  // is quoted, while the kPlain Int 42 is quoted as '42'. A decimal wider than any machine type
  // stays bare because it travels as text.
  std::vector<Key> keys = {
      {Cell::Int(9007199254740993), ColumnForm::kNumeric, "9007199254740993"},
      {Cell::Text("12345678901234567890.5"), ColumnForm::kNumeric, "12345678901234567890.5"},
      {Cell::Text("007"), ColumnForm::kPlain, "'007'"},
      {Cell::Text("A-7"), ColumnForm::kPlain, "'A-7'"},
      {Cell::Text("12-3"), ColumnForm::kPlain, "'12-3'"},
      {Cell::Int(42), ColumnForm::kPlain, "'42'"},
      {Cell::Text("1 OR 1=1"), ColumnForm::kNumeric, "'1 OR 1=1'"},
      {Cell::Text("0A27"), ColumnForm::kBinary, "X'0A27'"},
  };
  for (const auto& k : keys) EXPECT_EQ(KeyLiteral(k.cell, mysql, k.form), k.literal);
  // Values each target reads back as they were: SQLite's text that is not
  // UTF-8 or holds NUL as its bytes cast to text; infinities and NaN in the
  // target's own form (SQLite keeps no NaN).
  const driver::Dialect& sqlite = *testing::DialectOf("sqlite");
  EXPECT_EQ(FormatValue(Cell::Text("f\xffo"), sqlite), "CAST(X'66FF6F' AS TEXT)");
  EXPECT_EQ(FormatValue(Cell::Text(std::string("a\0b", 3)), sqlite), "CAST(X'610062' AS TEXT)");
  EXPECT_EQ(FormatValue(Cell::Text("caf\xc3\xa9"), sqlite), "'caf\xc3\xa9'");
  // A key is spelled like a value here, so a WHERE on a non-UTF-8 text key uses the same CAST of
  // its bytes that the INSERT wrote.
  EXPECT_EQ(KeyLiteral(Cell::Text("f\xffo"), sqlite, ColumnForm::kPlain),
            "CAST(X'66FF6F' AS TEXT)");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // On SQLite an infinity is written as a number too large for a double, and NaN is written as
  // NULL. PostgreSQL casts the quoted names to float8 instead.
  EXPECT_EQ(FormatValue(Cell::Real(inf), sqlite), "9e999");
  EXPECT_EQ(FormatValue(Cell::Real(-inf), sqlite), "-9e999");
  EXPECT_EQ(FormatValue(Cell::Real(nan), sqlite), "NULL");
  EXPECT_EQ(FormatValue(Cell::Real(inf), pg), "'Infinity'::float8");
  EXPECT_EQ(FormatValue(Cell::Real(-inf), pg), "'-Infinity'::float8");
  EXPECT_EQ(FormatValue(Cell::Real(nan), pg), "'NaN'::float8");
  // Sort keys under a MySQL collation: PAD SPACE ones without trailing
  // spaces; none for binary and NO PAD binary collations, nor for names
  // that are not plain words.
  EXPECT_EQ(mysql.CollationKey("`k`", "utf8mb4", "utf8mb4_general_ci"),
            "WEIGHT_STRING(TRIM(TRAILING ' ' FROM CONVERT(`k` USING utf8mb4)) COLLATE "
            "utf8mb4_general_ci)");
  EXPECT_EQ(mysql.CollationKey("`k`", "utf8mb4", "utf8mb4_0900_ai_ci"),
            "WEIGHT_STRING(CONVERT(`k` USING utf8mb4) COLLATE utf8mb4_0900_ai_ci)");
  // An empty string means no sort key is read for that collation, and the key is matched by its
  // bytes.
  for (const char* exact : {"binary", "utf8mb4_nopad_bin", "utf8mb4_0900_bin", "x; DROP"}) {
    EXPECT_EQ(mysql.CollationKey("`k`", "utf8mb4", exact), "") << exact;
  }
  // SQLite's: NOCASE folds the ASCII letters as lower() does, RTRIM
  // ignores trailing spaces; BINARY and collations it does not know are
  // compared by their bytes.
  EXPECT_EQ(sqlite.CollationKey("\"k\"", "UTF-8", "NOCASE"), "lower(\"k\")");
  // The collation name matches in either case on SQLite. An empty name, like an unknown one, falls
  // back to byte comparison.
  EXPECT_EQ(sqlite.CollationKey("\"k\"", "UTF-8", "nocase"), "lower(\"k\")");
  EXPECT_EQ(sqlite.CollationKey("\"k\"", "UTF-8", "RTRIM"), "rtrim(\"k\", ' ')");
  for (const char* exact : {"BINARY", "binary", "my_collation", ""}) {
    EXPECT_EQ(sqlite.CollationKey("\"k\"", "UTF-8", exact), "") << exact;
  }
  // Each byte is shown as its unsigned decimal value, so the 0xff byte prints as 255, not -1.
  EXPECT_EQ(ValueText(Cell::Bytes(std::string("\x01\xff", 2))), "[1 255]");
  EXPECT_EQ(ValueText(Cell()), "<nil>");
  EXPECT_EQ(ValueText(Cell::Bool(false)), "false");
}

// Type names match in any case ("INTEGER", "BLOB"), and lengths and modifiers such as "(20)
// unsigned" are ignored. bit is read as binary, and a type outside the listed families, such as
// point, stays kPlain.
TEST(DataForms, ByColumnType) {
  EXPECT_EQ(FormOf("bigint(20) unsigned"), ColumnForm::kNumeric);
  EXPECT_EQ(FormOf("decimal(20,6)"), ColumnForm::kNumeric);
  EXPECT_EQ(FormOf("INTEGER"), ColumnForm::kNumeric);
  EXPECT_EQ(FormOf("point"), ColumnForm::kPlain);
  EXPECT_EQ(FormOf("datetime(6)"), ColumnForm::kDateTime);
  EXPECT_EQ(FormOf("time(6)"), ColumnForm::kDateTime);
  EXPECT_EQ(FormOf("varbinary(16)"), ColumnForm::kBinary);
  EXPECT_EQ(FormOf("BLOB"), ColumnForm::kBinary);
  EXPECT_EQ(FormOf("bit(8)"), ColumnForm::kBinary);
  EXPECT_EQ(FormOf("varchar(20)"), ColumnForm::kPlain);
}

// The reads the summary sends, with the side's database, and their fallbacks.
TEST(DataSummary, ReadsAndFallbacks) {
  // The key is b then a, in column order, not by name. The text key b is ordered with BINARY on
  // MySQL while the integer a is ordered bare, as the expected reads show.
  TableStructure s;
  s.columns = std::vector<TableColumn>{Col("b", "varchar(5)", true), Col("a", "int", true),
                                       Col("v", "text")};
  // A cap of 0 sends no LIMIT, and a cap of 7 appends " LIMIT 7" to the row reads only, never to
  // the counts.
  for (int64_t cap : {0, 7}) {
    auto src = Fake("mysql", {"t"}, s);
    auto dst = Fake("mysql", {}, s);
    // The qualified reads fail on the target: the bare ones run there.
    dst->results["SELECT COUNT(*) FROM `dst`.`t`"] = Failed("no such table");
    std::string limit = cap ? " LIMIT " + std::to_string(cap) : "";
    dst->results["SELECT `b`, `a`, `v` FROM `dst`.`t` ORDER BY BINARY `b`, `a`" + limit] =
        Failed("no such table");
    // The source count arrives as text "42" and the target's as the number 3; both are read as
    // counts.
    src->results["SELECT COUNT(*) FROM `src`.`t`"] = Rows(Json::parse(R"([["42"]])"));
    dst->results["SELECT COUNT(*) FROM `t`"] = Rows(Json::parse(R"([[3]])"));
    auto o = DefaultDataOptions();
    o.max_rows = cap;
    // The target fake lists no tables, yet one summary comes back, because only the source's table
    // list is walked.
    auto got = DataComparer(*src, *dst, "src", "dst", o).CompareSummary(Context::Background());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].compare_error, "");
    EXPECT_EQ(got[0].source_rows, 42);
    EXPECT_EQ(got[0].target_rows, 3);
    EXPECT_TRUE(got[0].has_pk);
    // The source's qualified reads all succeed, so it sees the listing, the structure, one count
    // and one row read, each run with "src" as its database.
    std::vector<FakeDriver::Call> want_src = {
        {"Tables", {"src"}, ""},
        {"TableStructure", {"src", "t"}, ""},
        {"Execute", {"SELECT COUNT(*) FROM `src`.`t`"}, "src"},
        {"Execute",
         {"SELECT `b`, `a`, `v` FROM `src`.`t` ORDER BY BINARY `b`, `a`" + limit},
         "src"},
    };
    // The target's collations of the text key (none here: keys by their
    // bytes).
    const std::string collations =
        "SELECT COLUMN_NAME, CHARACTER_SET_NAME, COLLATION_NAME FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = 'dst' AND TABLE_NAME = 't' AND COLLATION_NAME IS NOT NULL";
    // Each qualified read that fails on the target is retried once as the bare table in the same
    // database. The collation query runs after the structure read and before the counts.
    std::vector<FakeDriver::Call> want_dst = {
        {"TableStructure", {"dst", "t"}, ""},
        {"Execute", {collations}, "dst"},
        {"Execute", {"SELECT COUNT(*) FROM `dst`.`t`"}, "dst"},
        {"Execute", {"SELECT COUNT(*) FROM `t`"}, "dst"},
        {"Execute",
         {"SELECT `b`, `a`, `v` FROM `dst`.`t` ORDER BY BINARY `b`, `a`" + limit},
         "dst"},
        {"Execute", {"SELECT `b`, `a`, `v` FROM `t` ORDER BY BINARY `b`, `a`" + limit}, "dst"},
    };
    EXPECT_EQ(Calls(*src), want_src);
    EXPECT_EQ(Calls(*dst), want_dst);
  }
}

TEST(DataSummary, Counts) {
  struct Case {
    Json count;
    int64_t want;
  };
  // A count that is not a number ("abc") and a result with no rows both give 0 rather than an
  // error.
  for (const auto& c : std::vector<Case>{{Json::parse(R"([["42"]])"), 42},
                                         {Json::parse(R"([["abc"]])"), 0},
                                         {Json::array(), 0},
                                         {Json::parse(R"([[7]])"), 7}}) {
    auto src = Fake("mysql", {"t"}, Users());
    auto dst = Fake("mysql", {}, Users());
    src->results["SELECT COUNT(*) FROM `src`.`t`"] = Rows(c.count);
    auto got = DataComparer(*src, *dst, "src", "dst", DefaultDataOptions())
                   .CompareSummary(Context::Background());
    EXPECT_EQ(got.at(0).source_rows, c.want) << DumpJson(c.count);
  }
}

TEST(DataSummary, KeysOnOneSideOnly) {
  auto src = Fake("mysql", {"t"}, Users());
  auto dst = Fake("mysql", {}, Users());
  const std::string read_src = "SELECT `id`, `name`, `score` FROM `src`.`t` ORDER BY `id`";
  const std::string read_dst = "SELECT `id`, `name`, `score` FROM `dst`.`t` ORDER BY `id`";
  // Source keys 1..3 against target keys 2..4: key 1 is a row to insert and key 4 a row to delete,
  // while 2 and 3 match with equal values.
  src->results[read_src] = Rows(Json::parse(R"([[1,"a",1],[2,"b",2],[3,"c",3]])"));
  dst->results[read_dst] = Rows(Json::parse(R"([[2,"b",2],[3,"c",3],[4,"d",4]])"));
  auto got = DataComparer(*src, *dst, "src", "dst", DefaultDataOptions())
                 .CompareSummary(Context::Background());
  EXPECT_EQ(got.at(0).to_insert, 1);
  EXPECT_EQ(got.at(0).to_delete, 1);
  EXPECT_EQ(got.at(0).to_update, 0);
  // Rows whose keys match but whose values differ are rows to update,
  // whichever column differs (a null against a value, a real, a text).
  dst->results[read_dst] = Rows(Json::parse(R"([[1,"a",null],[2,"B",2],[3,"c",3.5]])"));
  // No count reads are scripted here, so both counts come out 0; the three changes come only from
  // matching keys. Keys 1, 2 and 3 differ by a null, a case change and a real value. The fake
  // reports no collation, so "B" and "b" are different values.
  got = DataComparer(*src, *dst, "src", "dst", DefaultDataOptions())
            .CompareSummary(Context::Background());
  EXPECT_EQ(got.at(0), (TableDataSummary{"t", 0, 0, 0, 3, 0, true, ""}));
}

// Each case breaks one step of one table. The comparer records the failure as that table's
// compare_error and still returns the second table "u", with no changes counted for the failed
// table.
TEST(DataSummary, EveryError) {
  struct Case {
    std::string name;
    std::function<void(FakeDriver&, FakeDriver&)> setup;
    std::string error;
  };
  // Where a qualified read and its bare retry both fail, the message carries the retry's error
  // ("b", "c", "d", "e"), not the first one ("a").
  std::vector<Case> cases = {
      {"structure",
       [](FakeDriver& s, FakeDriver&) {
         // A throwing driver call is caught and turned into the table's error with its prefix, not
         // passed on to the caller.
         s.on_call = [](const FakeDriver::Call& c) {
           if (c.op == "TableStructure") throw Error("gone");
         };
       },
       "Failed to get table structure: gone"},
      {"no key", [](FakeDriver& s, FakeDriver&) { s.structure.columns->at(0).primary_key = false; },
       "Table has no primary key - cannot compare by PK"},
      {"source count",
       [](FakeDriver& s, FakeDriver&) {
         s.results["SELECT COUNT(*) FROM `src`.`t`"] = Failed("a");
         s.results["SELECT COUNT(*) FROM `t`"] = Failed("b");
       },
       "Failed to count source rows: b"},
      {"target count",
       [](FakeDriver&, FakeDriver& d) {
         d.results["SELECT COUNT(*) FROM `dst`.`t`"] = Failed("a");
         d.results["SELECT COUNT(*) FROM `t`"] = Failed("c");
       },
       "Failed to count target rows: c"},
      {"source keys",
       [](FakeDriver& s, FakeDriver&) {
         s.results["SELECT `id`, `name`, `score` FROM `src`.`t` ORDER BY `id`"] = Failed("a");
         s.results["SELECT `id`, `name`, `score` FROM `t` ORDER BY `id`"] = Failed("d");
       },
       "Failed to get source PKs: d"},
      {"target keys",
       [](FakeDriver&, FakeDriver& d) {
         d.results["SELECT `id`, `name`, `score` FROM `dst`.`t` ORDER BY `id`"] = Failed("a");
         d.results["SELECT `id`, `name`, `score` FROM `t` ORDER BY `id`"] = Failed("e");
       },
       "Failed to get target PKs: e"},
      {"order",
       [](FakeDriver& s, FakeDriver&) {
         // Keys 1, 3, 2 are found out of order during the merge itself. This is not a failed read,
         // yet it is reported the same way.
         s.results["SELECT `id`, `name`, `score` FROM `src`.`t` ORDER BY `id`"] =
             Rows(Json::parse(R"([[1,"a",1],[3,"c",3],[2,"b",2]])"));
       },
       "rows arrived out of key order"},
  };
  for (const auto& c : cases) {
    auto src = Fake("mysql", {"t", "u"}, Users());
    auto dst = Fake("mysql", {}, Users());
    c.setup(*src, *dst);
    auto got = DataComparer(*src, *dst, "src", "dst", DefaultDataOptions())
                   .CompareSummary(Context::Background());
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0].compare_error, c.error) << c.name;
    EXPECT_EQ(got[0].to_insert + got[0].to_update + got[0].to_delete, 0) << c.name;
  }
  // The script fails with the same words, and without a key.
  auto src = Fake("mysql", {"t"}, Users());
  auto dst = Fake("mysql", {}, Users());
  // The script uses a different, shorter message set than the summary: the order error is the
  // same, but the missing key names the table.
  src->results["SELECT `id`, `name`, `score` FROM `src`.`t` ORDER BY `id`"] =
      Rows(Json::parse(R"([[2,"a",1],[1,"b",2]])"));
  DataComparer c(*src, *dst, "src", "dst", DefaultDataOptions());
  EXPECT_EQ(ErrorOf([&] { Script(c, "t"); }), "rows arrived out of key order");
  src->structure.columns->at(0).primary_key = false;
  // The fake answers any table name with its one structure, so the message shows the name passed,
  // "users".
  EXPECT_EQ(ErrorOf([&] { Script(c, "users"); }), "table users has no primary key");
}

TEST(DataSummary, WithoutKeyComparisonCountsOnly) {
  auto src = Fake("mysql", {"t"}, Users());
  src->structure.columns->at(0).primary_key = false;
  auto dst = Fake("mysql", {}, Users());
  src->results["SELECT COUNT(*) FROM `src`.`t`"] = Rows(Json::parse("[[5]]"));
  dst->results["SELECT COUNT(*) FROM `dst`.`t`"] = Rows(Json::parse("[[2]]"));
  auto o = DefaultDataOptions();
  // With key comparison off, a source with no primary key is not an error. Only counts are read,
  // and the difference becomes rows to insert: 5 source minus 2 target gives 3.
  o.compare_by_primary_key = false;
  auto got = DataComparer(*src, *dst, "src", "dst", o).CompareSummary(Context::Background());
  EXPECT_EQ(got.at(0), (TableDataSummary{"t", 5, 2, 3, 0, 0, false, ""}));
  // The single source statement is the count; no row read is sent.
  EXPECT_EQ(src->statements().size(), 1u);
}

TEST(DataScript, ByteForByte) {
  for (std::string type : {"mysql", "sqlite", "postgresql"}) {
    // Names in the target's quotes; MySQL reads `db`.`t`, the others the
    // bare table of the side's own database.
    auto q = [&](std::string text) {
      // MySQL keeps backticks and reads `db`.`t`. SQLite and PostgreSQL take double quotes and
      // read the bare table within the side's own database.
      if (type != "mysql") std::replace(text.begin(), text.end(), '`', '"');
      return text;
    };
    std::string from_src = type == "mysql" ? "`src`.`t`" : "`t`";
    std::string from_dst = type == "mysql" ? "`dst`.`t`" : "`t`";
    const std::string read_src =
        q("SELECT `id`, `name`, `score` FROM " + from_src + " ORDER BY `id`");
    const std::string read_dst =
        q("SELECT `id`, `name`, `score` FROM " + from_dst + " ORDER BY `id`");
    const std::string body =
        q("INSERT INTO `t` (`id`, `name`, `score`) VALUES (1, 'O''Brien', 1.5);\n"
          "UPDATE `t` SET `name` = 'new', `score` = NULL WHERE `id` = 2;\n"
          "DELETE FROM `t` WHERE `id` = 42;\n");
    auto src = Fake(type, {"t"}, Users());
    auto dst = Fake(type, {}, Users());
    // Key 1 is only on the source, key 2 differs, key 3 is equal and key 42 is only on the target.
    // So one INSERT, one UPDATE and one DELETE are expected, in that order. The UPDATE sets every
    // non-key column, including score = NULL, even though score is null on both sides.
    src->results[read_src] =
        Rows(Json::parse(R"([[1,"O'Brien",1.5],[2,"new",null],[3,"same",0]])"));
    dst->results[read_dst] = Rows(Json::parse(R"([[2,"old",null],[3,"same",0],[42,"x",1]])"));
    auto o = DefaultDataOptions();
    o.delete_extra = true;
    o.batch_size = 1;
    DataComparer c(*src, *dst, "src", "dst", o);
    // Only MySQL's dialect has a database selection line; the others select nothing.
    std::string use = type == "mysql" ? "USE `dst`;\n\n" : "";
    std::string begin = type == "mysql" ? "START TRANSACTION" : "BEGIN";
    EXPECT_EQ(Script(c, "t"), begin + ";\n\n" + use + body + "\nCOMMIT;\n") << type;
    // With every action and the transaction off, only the database selection remains: an empty
    // script for SQLite and PostgreSQL.
    o.insert_missing = o.update_different = o.delete_extra = o.use_transaction = false;
    DataComparer off(*src, *dst, "src", "dst", o);
    EXPECT_EQ(Script(off, "t"), use);
  }
}

// A fake that records each read with the row limit sent along with it.
class LimitRecorder : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  // Stream is overridden, so the recorded reads are the ones the comparer streams. Each read is
  // logged with the row_limit carried in ExecOptions, and counts are skipped so only row reads and
  // key look-ups appear.
  driver::ResultSummary Stream(const Context& ctx, const std::string& statement,
                               const driver::ExecOptions& options,
                               driver::ResultSink& sink) override {
    if (statement.find("COUNT(*)") == std::string::npos) {
      reads.push_back(statement + " | " + std::to_string(options.row_limit));
    }
    return FakeDriver::Stream(ctx, statement, options, sink);
  }
  std::vector<std::string> reads;
};

// A row cap and the look-ups of keys outside a window are limited as each
// side's dialect limits rows: LIMIT in the text, or (SQL Server, Oracle) a
// limit that travels with the call, never a LIMIT they would refuse.
TEST(DataSummary, RowLimitsInEachDialect) {
  struct Case {
    std::string type;
    std::vector<std::string> src, dst;
  };
  // MySQL limits rows in the text and passes a row_limit of 0. SQL Server and Oracle get no LIMIT
  // text; the cap of 2, and 1 for a look-up, travel as row_limit. SQL Server reads [dbo].[t], and
  // Oracle qualifies with the upper-cased database name.
  std::vector<Case> cases = {
      {"mysql",
       {"SELECT `id`, `name`, `score` FROM `src`.`t` ORDER BY `id` LIMIT 2 | 0",
        "SELECT 1 FROM `src`.`t` WHERE `id` = 3 LIMIT 1 | 0"},
       {"SELECT `id`, `name`, `score` FROM `dst`.`t` ORDER BY `id` LIMIT 2 | 0",
        "SELECT 1 FROM `dst`.`t` WHERE `id` = 1 LIMIT 1 | 0"}},
      {"mssql",
       {"SELECT [id], [name], [score] FROM [dbo].[t] ORDER BY [id] | 2",
        "SELECT 1 FROM [dbo].[t] WHERE [id] = 3 | 1"},
       {"SELECT [id], [name], [score] FROM [dbo].[t] ORDER BY [id] | 2",
        "SELECT 1 FROM [dbo].[t] WHERE [id] = 1 | 1"}},
      {"oracle",
       {R"(SELECT "id", "name", "score" FROM "SRC"."t" ORDER BY "id" | 2)",
        R"(SELECT 1 FROM "SRC"."t" WHERE "id" = 3 | 1)"},
       {R"(SELECT "id", "name", "score" FROM "DST"."t" ORDER BY "id" | 2)",
        R"(SELECT 1 FROM "DST"."t" WHERE "id" = 1 | 1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    LimitRecorder src(c.type), dst(c.type);
    driver::Table t;
    t.name = "t";
    src.tables.push_back(t);
    src.structure = dst.structure = Users();
    src.Connect(Context::Background(), {});
    dst.Connect(Context::Background(), {});
    // With the source window {1, 2} and the target window {2, 3}, key 3 lacks a source row and is
    // looked up on the source, while key 1 is looked up on the target. default_result answers
    // every statement, look-ups and counts included.
    src.default_result = Rows(Json::parse(R"([[1,"a",1],[2,"b",2]])"));
    dst.default_result = Rows(Json::parse(R"([[2,"b",2],[3,"c",3]])"));
    auto o = DefaultDataOptions();
    o.max_rows = 2;
    auto got = DataComparer(src, dst, "src", "dst", o).CompareSummary(Context::Background());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].compare_error, "");
    EXPECT_EQ(src.reads, c.src);
    EXPECT_EQ(dst.reads, c.dst);
  }
}

// The scripts of SQL Server and Oracle, in their dialects, batch_size rows
// an INSERT: SQL Server's VALUES lists, Oracle's INSERT ALL.
TEST(DataScript, GoldenSQLServerAndOracle) {
  struct Case {
    std::string type;
    int64_t batch;
    std::string want;
  };
  // A batch of 2 puts both inserted rows in one statement, which is followed by a blank line; with
  // a batch of 1 the INSERTs run straight into the UPDATEs. Line breaks in text are spelled per
  // dialect: \n on MySQL, NCHAR(10) on SQL Server, CHR(10) on Oracle. Oracle's script has no
  // opening line but still ends with COMMIT.
  std::vector<Case> cases = {
      {"mysql", 2,
       "START TRANSACTION;\n\nUSE `dst`;\n\n"
       "INSERT INTO `t` (`id`, `name`, `score`) VALUES\n(1, 'O''Brien', 1.5),\n"
       "(3, 'line\\nbreak', -0.25);\n\n"
       "UPDATE `t` SET `name` = 'new', `score` = NULL WHERE `id` = 2;\n"
       "DELETE FROM `t` WHERE `id` = 42;\n\nCOMMIT;\n"},
      {"mssql", 2,
       "BEGIN TRANSACTION;\n\n"
       "INSERT INTO [t] ([id], [name], [score]) VALUES\n(1, N'O''Brien', 1.5),\n"
       "(3, CAST(N'line' AS nvarchar(max)) + NCHAR(10) + N'break', -0.25);\n\n"
       "UPDATE [t] SET [name] = N'new', [score] = NULL WHERE [id] = 2;\n"
       "DELETE FROM [t] WHERE [id] = 42;\n\nCOMMIT;\n"},
      {"oracle", 2,
       "INSERT ALL\nINTO \"t\" (\"id\", \"name\", \"score\") VALUES (1, 'O''Brien', 1.5)\n"
       "INTO \"t\" (\"id\", \"name\", \"score\") VALUES (3, 'line' || CHR(10) || 'break', -0.25)\n"
       "SELECT 1 FROM DUAL;\n\n"
       "UPDATE \"t\" SET \"name\" = 'new', \"score\" = NULL WHERE \"id\" = 2;\n"
       "DELETE FROM \"t\" WHERE \"id\" = 42;\n\nCOMMIT;\n"},
      {"oracle", 1,
       "INSERT INTO \"t\" (\"id\", \"name\", \"score\") VALUES (1, 'O''Brien', 1.5);\n"
       "INSERT INTO \"t\" (\"id\", \"name\", \"score\") VALUES (3, 'line' || CHR(10) || "
       "'break', -0.25);\n"
       "UPDATE \"t\" SET \"name\" = 'new', \"score\" = NULL WHERE \"id\" = 2;\n"
       "DELETE FROM \"t\" WHERE \"id\" = 42;\n\nCOMMIT;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.batch));
    auto src = Fake(c.type, {"t"}, Users());
    auto dst = Fake(c.type, {}, Users());
    // Key 4 is equal on both sides and yields nothing. Key 3 is inserted with a line break in its
    // text.
    src->default_result = Rows(
        Json::parse(R"([[1,"O'Brien",1.5],[2,"new",null],[3,"line\nbreak",-0.25],[4,"same",0]])"));
    dst->default_result = Rows(Json::parse(R"([[2,"old",null],[4,"same",0],[42,"x",1]])"));
    auto o = DefaultDataOptions();
    o.delete_extra = true;
    o.batch_size = c.batch;
    DataComparer comparer(*src, *dst, "src", "dst", o);
    EXPECT_EQ(Script(comparer, "t"), c.want);
  }
}

// Real SQLite files: keyed tables on both sides.
class DataSQLite : public ::testing::Test {
 protected:
  // Each driver gets its own database file under the temporary root, so the two sides share
  // nothing.
  void SetUp() override {
    for (auto [d, name] : {std::pair{&src, "src.sqlite"}, std::pair{&dst, "dst.sqlite"}}) {
      driver::ConnectionConfig c;
      c.type = driver::kSQLite;
      c.name = name;
      c.file_path = env.root() + "/" + name;
      d->Connect(Context::Background(), c);
    }
  }
  // ASSERT inside a void helper stops only this helper, not the calling test.
  void Run(driver::Driver& d, const std::string& sql) {
    auto r = d.Execute(Context::Background(), sql);
    ASSERT_EQ(r.error, "") << sql;
  }
  // Results are compared as JSON text; "null" stands for a read with no row set.
  std::string Rows(driver::Driver& d, const std::string& sql) {
    auto r = d.Execute(Context::Background(), sql);
    EXPECT_EQ(r.error, "") << sql;
    return r.rows ? DumpJson(Json(*r.rows)) : "null";
  }
  // Keys from..to on a side, with a value column.
  void Fill(driver::Driver& d, int from, int to) {
    Run(d, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    // A recursive count from `from` to `to` inclusive fills id with each number and v with 'v'
    // followed by that number.
    Run(d, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
               " UNION ALL SELECT i + 1 FROM n "
               "WHERE i < " +
               std::to_string(to) + ") INSERT INTO t SELECT i, 'v' || i FROM n");
  }
  testing::TempEnv env;
  driver::sqlite::Driver src, dst;
};

TEST_F(DataSQLite, WindowsTouchNothingOutsideThem) {
  Fill(src, 1, 1000);
  Fill(dst, 2, 1001);
  Run(dst, "UPDATE t SET v = 'changed' WHERE id IN (300, 950)");
  // The summary is taken before where is set, so each case's summary counts cover the whole table
  // or its cap, never the WHERE.
  struct Case {
    int64_t cap;
    std::string where;
    int64_t insert, update, remove;  // the summary's
    std::string script;              // with every option on
  };
  // Source 1..1000 against target 2..1001, with 300 and 950 changed on the target. With a cap of
  // 500, the source window is 1..500 and the target window 2..501. Key 501 is found on the whole
  // source, so it is not deleted, and 950 lies outside both windows, so it is not updated. With id
  // > 900 the windows are 901..1000 and 901..1001, so key 1 is never inserted.
  std::vector<Case> cases = {
      {0, "", 1, 2, 1,
       "INSERT INTO \"t\" (\"id\", \"v\") VALUES (1, 'v1');\n"
       "UPDATE \"t\" SET \"v\" = 'v300' WHERE \"id\" = 300;\n"
       "UPDATE \"t\" SET \"v\" = 'v950' WHERE \"id\" = 950;\n"
       "DELETE FROM \"t\" WHERE \"id\" = 1001;\n"},
      {500, "", 1, 1, 0,
       "INSERT INTO \"t\" (\"id\", \"v\") VALUES (1, 'v1');\n"
       "UPDATE \"t\" SET \"v\" = 'v300' WHERE \"id\" = 300;\n"},
      {0, "\"id\" > 900", 1, 2, 1,
       "UPDATE \"t\" SET \"v\" = 'v950' WHERE \"id\" = 950;\n"
       "DELETE FROM \"t\" WHERE \"id\" = 1001;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cap) + c.where);
    auto o = DefaultDataOptions();
    o.max_rows = c.cap;
    o.delete_extra = true;
    o.use_transaction = false;
    o.batch_size = 1;
    // SQLite has no database names here, so both sides pass "".
    auto sum = DataComparer(src, dst, "", "", o).CompareSummary(Context::Background());
    ASSERT_EQ(sum.size(), 1u);
    EXPECT_EQ(sum[0].compare_error, "");
    EXPECT_EQ(sum[0].to_insert, c.insert);
    EXPECT_EQ(sum[0].to_update, c.update);
    EXPECT_EQ(sum[0].to_delete, c.remove);
    o.where_clause = c.where;
    DataComparer comparer(src, dst, "", "", o);
    EXPECT_EQ(comparer.GenerateDataSyncScript(Context::Background(), "t")->ReadAll(), c.script);
  }
}

TEST_F(DataSQLite, KeysAreTypedTuples) {
  // Joined with "|", the keys ('a|b', 'c') and ('a', 'b|c') would read as one text. Compared as
  // tuples they differ, giving one insert and one delete.
  for (auto* d : {&src, &dst}) Run(*d, "CREATE TABLE t (a TEXT, b TEXT, PRIMARY KEY (a, b))");
  Run(src, "INSERT INTO t VALUES ('a|b', 'c')");
  Run(dst, "INSERT INTO t VALUES ('a', 'b|c')");
  auto sum =
      DataComparer(src, dst, "", "", DefaultDataOptions()).CompareSummary(Context::Background());
  EXPECT_EQ(sum.at(0).to_insert, 1);
  EXPECT_EQ(sum.at(0).to_delete, 1);
}

TEST_F(DataSQLite, RoundTripKeepsBytesBackslashesAndFractions) {
  for (auto* d : {&src, &dst}) {
    Run(*d, "CREATE TABLE t (k TEXT PRIMARY KEY, b BLOB, s TEXT, at DATETIME, n INTEGER)");
  }
  Run(src,
      "INSERT INTO t VALUES ('007', x'00ff0a275c', 'C:\\', '2024-01-02 03:04:05.123456', NULL), "
      "('7', NULL, 'it''s', '2024-02-03 00:00:00.5', 9007199254740993)");
  // '07' and '007' are different text keys, so '007' is inserted and '07' deleted, while '7'
  // matches and is updated.
  Run(dst, "INSERT INTO t VALUES ('07', x'01', 'x', NULL, 1), ('7', x'00', 'y', NULL, 2)");
  auto o = DefaultDataOptions();
  o.delete_extra = true;
  std::string script = DataComparer(src, dst, "", "", o)
                           .GenerateDataSyncScript(Context::Background(), "t")
                           ->ReadAll();
  // The script runs on the target with the target dialect's lexing rules, as a user would run it.
  auto run =
      Syncer(dst, dst.SqlDialect()->LexRules(), "").ExecuteScript(Context::Background(), script);
  EXPECT_TRUE(run.success) << DumpJson(Json(run));
  // hex(b) and the typeof columns check that bytes stay a blob and that date-time text stays text
  // after the round trip, not just that the values look equal.
  const std::string all = "SELECT k, hex(b), s, at, n, typeof(b), typeof(at) FROM t ORDER BY k";
  EXPECT_EQ(Rows(dst, all), Rows(src, all)) << script;
  auto sum = DataComparer(src, dst, "", "", o).CompareSummary(Context::Background());
  EXPECT_EQ(sum.at(0).to_insert + sum.at(0).to_update + sum.at(0).to_delete, 0);
  std::string again = DataComparer(src, dst, "", "", o)
                          .GenerateDataSyncScript(Context::Background(), "t")
                          ->ReadAll();
  // With nothing to change, the transaction framing is still written, around an empty body.
  EXPECT_EQ(again, "BEGIN;\n\n\nCOMMIT;\n");
}

// Keys matched as the target's primary key index compares them: NOCASE
// takes ASCII letters of either case for one (and nothing else: É and é
// stay two keys), RTRIM ignores trailing spaces (and nothing else: a tab
// counts), BINARY compares the bytes. A pair the target takes for one key
// is a row to update, its key rewritten as the source's; two source keys
// the target takes for one are a conflict that is reported and left
// alone. Afterwards the target's rows are the source's, byte for byte,
// and a new comparison finds nothing.
TEST_F(DataSQLite, KeysMatchedUnderTheTargetKeyCollation) {
  struct Case {
    std::string name;
    std::string source_table, target_table;  // the definitions of k, v and the key
    std::string source_rows, target_rows;
    int64_t insert, update, remove, conflicts;
    std::string target_after;  // hex of k, v by v; "" when the source's
  };
  // A plain TEXT key compares bytes under SQLite's default BINARY, so the source side never has a
  // sort key to read.
  const std::string key = "k TEXT PRIMARY KEY, v INT";
  // A target_after of "" means the target must end equal to the source. In the conflict case the
  // target keeps its own row instead: v 9 under the key Abc, shown in hex. The listed conflict
  // keys appear in byte order, 'ABC' before 'abc'.
  std::vector<Case> cases = {
      // Byte order (B, a, c against C, b) is not the collation's.
      {"NOCASE pairs", key, "k TEXT COLLATE NOCASE PRIMARY KEY, v INT",
       "('abc', 1), ('B', 2), ('c', 3)", "('ABC', 1), ('b', 2), ('C', 3)", 0, 3, 0, 0, ""},
      {"NOCASE in the key clause", "k TEXT, v INT, PRIMARY KEY (k)",
       "k TEXT, v INT, PRIMARY KEY (k COLLATE nocase)", "('abc', 1), ('x', 2)", "('ABC', 1)", 1, 1,
       0, 0, ""},
      {"RTRIM pair", key, "k TEXT COLLATE RTRIM PRIMARY KEY, v INT", "('pad', 1)", "('pad  ', 1)",
       0, 1, 0, 0, ""},
      {"RTRIM keeps a tab", key, "k TEXT COLLATE RTRIM PRIMARY KEY, v INT", "('tab', 1)",
       "('tab' || char(9), 1)", 1, 0, 1, 0, ""},
      {"NOCASE keeps accents apart", key, "k TEXT COLLATE NOCASE PRIMARY KEY, v INT",
       "('\xc3\x89', 1)", "('\xc3\xa9', 1)", 1, 0, 1, 0, ""},
      {"BINARY", key, key, "('abc', 1)", "('ABC', 1)", 1, 0, 1, 0, ""},
      // abc and ABC are one key on the target, which holds Abc: neither
      // is written, the target's row stays.
      {"NOCASE conflict", key, "k TEXT COLLATE NOCASE PRIMARY KEY, v INT", "('abc', 1), ('ABC', 2)",
       "('Abc', 9)", 0, 0, 0, 1, R"([["416263",9]])"},
  };
  // Keys are shown in hex and rows sorted by v, so a case or trailing-space difference in k is
  // visible byte for byte.
  const std::string rows = "SELECT hex(k), v FROM t ORDER BY v";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds t on both sides, so no rows or collations carry over between cases.
    for (auto* d : {&src, &dst}) Run(*d, "DROP TABLE IF EXISTS t");
    Run(src, "CREATE TABLE t (" + c.source_table + ")");
    Run(dst, "CREATE TABLE t (" + c.target_table + ")");
    Run(src, "INSERT INTO t (k, v) VALUES " + c.source_rows);
    Run(dst, "INSERT INTO t (k, v) VALUES " + c.target_rows);
    auto o = DefaultDataOptions();
    o.delete_extra = true;
    auto sum = DataComparer(src, dst, "", "", o).CompareSummary(Context::Background());
    // The failure is recorded and the loop continues, so one broken case does not hide the rest.
    if (sum.size() != 1u) {
      ADD_FAILURE() << "no summary of t";
      continue;
    }
    EXPECT_EQ(sum[0].compare_error, "");
    EXPECT_EQ(sum[0].to_insert, c.insert);
    EXPECT_EQ(sum[0].to_update, c.update);
    EXPECT_EQ(sum[0].to_delete, c.remove);
    EXPECT_EQ(sum[0].conflicts, c.conflicts);
    std::string script = DataComparer(src, dst, "", "", o)
                             .GenerateDataSyncScript(Context::Background(), "t")
                             ->ReadAll();
    if (c.conflicts) {
      EXPECT_NE(script.find("-- Not synced: the target takes these source keys for one: "
                            "\"k\" = 'ABC'; \"k\" = 'abc'\n"),
                std::string::npos)
          << script;
      EXPECT_EQ(script.find("INSERT"), std::string::npos) << script;
    }
    if (!c.remove) {
      EXPECT_EQ(script.find("DELETE"), std::string::npos) << script;
    }
    auto run =
        Syncer(dst, dst.SqlDialect()->LexRules(), "").ExecuteScript(Context::Background(), script);
    EXPECT_TRUE(run.success) << script << DumpJson(Json(run));
    EXPECT_EQ(Rows(dst, rows), c.target_after.empty() ? Rows(src, rows) : c.target_after) << script;
    // The conflict survives the run: the target's row was left alone, so the second comparison
    // reports it again with no changes.
    sum = DataComparer(src, dst, "", "", o).CompareSummary(Context::Background());
    EXPECT_EQ(sum.at(0).to_insert + sum.at(0).to_update + sum.at(0).to_delete, 0) << script;
    EXPECT_EQ(sum.at(0).conflicts, c.conflicts);
  }
}

// The key collations are read from the primary key's index of the table
// named, whatever its name holds (quotes, a line break), and only its key
// columns: none for a rowid key, which has no index.
TEST_F(DataSQLite, KeyCollationsOfAnyTableName) {
  const driver::Dialect& sql = *dst.SqlDialect();
  // The name holds a single quote, a double quote and a line break, so the collation query must
  // quote it as a string, not just as an identifier.
  const std::string name = "we'ird\"t\nx";
  Run(dst, "CREATE TABLE " + sql.QuoteIdent(name) +
               " (a TEXT, b TEXT COLLATE RTRIM, c TEXT, PRIMARY KEY (a COLLATE NOCASE, b)) "
               "WITHOUT ROWID");
  Run(dst, "CREATE TABLE r (id INTEGER PRIMARY KEY, t TEXT COLLATE NOCASE)");
  // a gets NOCASE from the key clause and b gets RTRIM from its column. c is absent because it is
  // not a key column.
  EXPECT_EQ(Rows(dst, sql.ColumnCollationsSQL("", name)),
            R"([["a","UTF-8","NOCASE"],["b","UTF-8","RTRIM"]])");
  // A rowid key and a missing table both yield zero rows, not an error; Rows checks that the error
  // is empty.
  for (const char* none : {"r", "missing"}) {
    EXPECT_EQ(Rows(dst, "SELECT count(*) FROM (" + sql.ColumnCollationsSQL("", none) + ")"),
              "[[0]]")
        << none;
  }
}

}  // namespace
}  // namespace ostrel::sync
