/*
 * Tests the import readers on files written into a temporary directory: cell-text and column-type
 * inference, JSON previews and their failures, RowFile's re-reading and change check, SQL literals
 * per dialect, INSERT text from WriteRow, and BatchReader's grouping, early stop and failure. Each
 * test builds its own files through TempDir and compares whole results, so an expected string pins
 * the exact text a reader or writer produces. Failures are compared by message through ErrorOf,
 * which catches only Error.
 */
#include "imports/imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "driver/dialect.h"
#include "driver/types.h"
#include "support/dialects.h"

namespace ostrel::imports {
namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the
    // directory, so tests running at once do not share files.
    char tmpl[] = "/tmp/ostrel-imports-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // Removes the directory and every file written into it, recursively.
  ~TempDir() { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    // The stream truncates an existing file, so writing the same name again replaces its text;
    // binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string dir_;
};

// Returns the message of an Error that fn throws, or an empty string when fn returns; other
// exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(InferValue, CellTextsBecomeValues) {
  struct Case {
    const char* text;
    Json value;
  };
  // A sign or leading zeros still give an integer ("007" → 7), and a dot or exponent gives a
  // double. int64's maximum stays an integer while one more becomes a double. Only all-lower,
  // all-upper or capitalized true/false become booleans, and text with a space or a NaN or
  // infinity spelling stays text.
  const Case cases[] = {
      {"", nullptr},
      {"007", 7},
      {"+5", 5},
      {"-12", -12},
      {"1e3", 1000.0},
      {"1.5", 1.5},
      {"-2e3", -2000.0},
      {"+1.5", 1.5},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"9223372036854775808", 9223372036854775808.0},
      {"TRUE", true},
      {"True", true},
      {"true", true},
      {"FALSE", false},
      {"tRUE", "tRUE"},
      {"Yes", "Yes"},
      {" 12", " 12"},
      {"Nan", "Nan"},
      {"NaN", "NaN"},
      {"inf", "inf"},
      {"Infinity", "Infinity"},
      {"+-1", "+-1"},
      {"1.2.3", "1.2.3"},
      {"x", "x"},
  };
  for (const Case& c : cases) {
    Json v = inferValue(c.text);
    EXPECT_EQ(v, c.value) << c.text;
    // Json compares numbers across kinds (1000 equals 1000.0), so the type is checked too, to tell
    // an integer from a double.
    EXPECT_EQ(v.type(), c.value.type()) << c.text;
  }
}

TEST(InferColumnTypes, MostValuesDecideAndGapsMakeNullable) {
  std::vector<ImportColumn> cols(3);
  // Column 0 holds 1, 2.5 and "x": two numbers outvote one string, and every row has a value, so
  // it is not nullable. Column 2 holds null and then nothing in the two shorter rows, so it stays
  // "string" and is nullable.
  std::vector<std::vector<Json>> rows = {{1, true, nullptr}, {2.5, false}, {"x", "y"}};
  inferColumnTypes(cols, rows);
  EXPECT_EQ(cols[0].type, "number");
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_EQ(cols[1].type, "boolean");
  EXPECT_EQ(cols[2].type, "string");
  EXPECT_TRUE(cols[2].nullable);
  std::vector<ImportColumn> none(1);
  // With no rows, nullable becomes false although the field's default is true, and type keeps
  // "string".
  inferColumnTypes(none, {});
  EXPECT_EQ(none[0].type, "string");
  EXPECT_FALSE(none[0].nullable);
}

TEST(ParseJSONFile, RecordsColumnsAndFailures) {
  TempDir dir;
  struct Case {
    const char* text;
    Json preview;  // as the page receives it; or null when error is set
    const char* error;
  };
  const char* invalid = "invalid JSON format: expected array of objects or single object";
  // Records may have different keys: each key becomes a column, and a record without it gives null
  // there. A null record counts as a row of nulls and a top-level null as no records; a nested
  // value keeps its JSON and makes its column "string".
  const Case cases[] = {
      {R"([{"a":1},{"b":2}])",
       Json::parse(
           R"({"columns":[{"name":"a","type":"number","nullable":true},{"name":"b","type":"number","nullable":true}],"rows":[[1,null],[null,2]],"totalRows":2})"),
       ""},
      {R"({"x":"it's","n":{"b":[1,2]}})",
       Json::parse(
           R"({"columns":[{"name":"x","type":"string","nullable":false},{"name":"n","type":"string","nullable":false}],"rows":[["it's",{"b":[1,2]}]],"totalRows":1})"),
       ""},
      {R"([null, {"a":1.5}])",
       Json::parse(
           R"({"columns":[{"name":"a","type":"number","nullable":true}],"rows":[[null],[1.5]],"totalRows":2})"),
       ""},
      {"[]", Json::parse(R"({"columns":[],"rows":[],"totalRows":0})"), ""},
      {"null", Json::parse(R"({"columns":[],"rows":[],"totalRows":0})"), ""},
      {"[null]", Json::parse(R"({"columns":[],"rows":[[]],"totalRows":1})"), ""},
      {"[1,2]", nullptr, invalid},
      {"[[]]", nullptr, invalid},
      {"5", nullptr, invalid},
      {R"([{"a":1},)", nullptr, invalid},
      {R"({"a":1} {"b":2})", nullptr, invalid},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("f.json", c.text);
    // A non-empty error marks a file that both readers must refuse with that message.
    if (*c.error) {
      EXPECT_EQ(ErrorOf([&] { ParseJSONFile(path, 100); }), c.error) << c.text;
      // RowFile, opened and then read, must fail with the same message as the preview.
      EXPECT_EQ(ErrorOf([&] { RowFile(path, "").Each([](std::vector<Json>&) {}); }), c.error)
          << c.text;
      continue;
    }
    Json got = ParseJSONFile(path, 100);
    // got is the preview converted by to_json, the form the page receives; for a JSON file it has
    // no sheets or active sheet.
    EXPECT_EQ(got, c.preview) << c.text;
  }
}

// Numbers are doubles, as the page reads them, but for integers beyond 2^53,
// which stay exact; inside nested values integers stay integers.
TEST(ParseJSONFile, IntegersADoubleWouldChangeStayExact) {
  TempDir dir;
  std::string path =
      dir.Write("n.json", R"([{"a":9007199254740992,"b":9007199254740993,"c":-9007199254740993,)"
                          R"("d":18446744073709551615,"e":{"k":1,"l":[2,9007199254740993]}}])");
  // max_rows 0 converts every row. 2^53 (a) fits a double exactly, so it becomes one; 2^53+1 would
  // not, so b and c stay integers and d stays unsigned.
  ImportPreview p = ParseJSONFile(path, 0);
  ASSERT_EQ(p.rows.size(), 1u);
  const auto& row = p.rows[0];
  EXPECT_TRUE(row[0].is_number_float());
  EXPECT_EQ(row[1], Json(int64_t{9007199254740993}));
  EXPECT_TRUE(row[1].is_number_integer());
  EXPECT_EQ(row[2], Json(int64_t{-9007199254740993}));
  EXPECT_EQ(row[3], Json(uint64_t{18446744073709551615u}));
  EXPECT_EQ(row[4].dump(), R"({"k":1,"l":[2,9007199254740993]})");
}

TEST(ParseJSONFile, PreviewConvertsItsRowsAndCountsTheRest) {
  TempDir dir;
  std::string text = "[";
  for (int i = 0; i < 250; ++i)
    text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
  // The upper-case ending checks that KindOf lower-cases it.
  std::string path = dir.Write("many.JSON", text + "]");
  // 100 of the 250 records are converted; the rest are only counted into total_rows.
  ImportPreview p = ParseJSONFile(path, 100);
  EXPECT_EQ(p.rows.size(), 100u);
  EXPECT_EQ(p.total_rows, 250);
  EXPECT_EQ(KindOf(path), FileKind::kJSON);
  EXPECT_EQ(KindOf("a.XLS"), FileKind::kExcel);
  EXPECT_EQ(KindOf("a.csv"), FileKind::kOther);
  // The type is refused while RowFile opens, before any row is read.
  EXPECT_EQ(ErrorOf([&] { RowFile file(dir.Write("a.csv", "a\n1\n"), ""); }),
            "unsupported file type");
}

TEST(ParseJSONFile, RecordLargerThanItsCapIsRefused) {
  TempDir dir;
  std::string big(1 << 20, 'x');
  std::string text = R"([{"a":[)";
  // Seventeen strings of 1 MiB make one record larger than 16 MiB, which the reader must refuse.
  for (int i = 0; i < 17; ++i) text += (i ? ",\"" : "\"") + big + "\"";
  std::string path = dir.Write("big.json", text + "]}]");
  EXPECT_EQ(ErrorOf([&] { ParseJSONFile(path, 100); }),
            "invalid JSON format: a record exceeds 16 MiB");
}

TEST(RowFile, ReadsTheRowsAgainAndSeesAChangedFile) {
  TempDir dir;
  std::string path = dir.Write("r.json", R"([{"a":1,"b":"x"},{"b":"y","c":true}])");
  // The keys asked for, in that order; a key no record has stays null.
  RowFile file(path, "", {"c", "a", "b", "none"});
  ASSERT_EQ(file.Columns().size(), 4u);
  std::vector<Json> rows;
  EXPECT_EQ(file.Each([&](const std::vector<Json>& row) { rows.push_back(row); }), 2);
  // a's 1 reads back as 1.0, since JSON numbers within 2^53 become doubles; c and the unknown key
  // are null where a record lacks them.
  EXPECT_EQ(Json(rows), R"([[null,1.0,"x",null],[true,null,"y",null]])"_json);
  // The sleep gives the rewrite a later modification time; the new text has the same length, so
  // the change must show in the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dir.Write("r.json", R"([{"a":1,"b":"x"},{"b":"z","c":true}])");
  // The RowFile opened before the rewrite keeps its stamp, so reading it again fails.
  EXPECT_EQ(ErrorOf([&] { file.Each([](const std::vector<Json>&) {}); }),
            "file changed while importing");
}

TEST(FormatSQLValue, LiteralsPerTarget) {
  using ostrel::testing::DialectOf;
  // Fields in order: dialect, plain_backslashes, numeric_booleans.
  LiteralForm mysql{DialectOf(driver::kMySQL)};
  LiteralForm mysql_plain{DialectOf(driver::kMySQL), true};
  LiteralForm postgres{DialectOf(driver::kPostgreSQL)};
  LiteralForm sqlite{DialectOf(driver::kSQLite)};
  LiteralForm mssql{DialectOf(driver::kMSSQL), false, true};
  LiteralForm oracle{DialectOf(driver::kOracle), false, true};
  struct Case {
    Json value;
    const LiteralForm* form;
    const char* literal;
  };
  // MySQL doubles a backslash unless plain_backslashes is set; PostgreSQL writes a newline through
  // an E'' escape, SQLite splices char(10), and SQL Server prefixes N. Objects become JSON text
  // with keys sorted, and a double inside one keeps its JSON form (1500000.0) while a top-level
  // one is written as 1e+06.
  const Case cases[] = {
      {nullptr, &postgres, "NULL"},
      {-42, &postgres, "-42"},
      {2.5, &postgres, "2.5"},
      {1000000.0, &mysql, "1e+06"},
      {1234567.0, &mysql, "1.234567e+06"},
      {0.001, &sqlite, "0.001"},
      {5e-05, &sqlite, "5e-05"},
      {true, &postgres, "TRUE"},
      {false, &mysql, "FALSE"},
      {true, &mssql, "1"},
      {false, &oracle, "0"},
      {"it's", &postgres, "'it''s'"},
      {"it's", &mysql, "'it''s'"},
      {"a\\b", &mysql, "'a\\\\b'"},
      {"a\\b", &mysql_plain, "'a\\b'"},
      {"a\\b", &postgres, "'a\\b'"},
      {"a\\b", &sqlite, "'a\\b'"},
      {"it's", &mssql, "N'it''s'"},
      {"a\nb", &postgres, "E'a\\nb'"},
      {"a\nb", &mysql, "'a\\nb'"},
      {"a\nb", &sqlite, "'a'||char(10)||'b'"},
      {R"({"x":1,"a":2})"_json, &postgres, R"('{"a":2,"x":1}')"},
      {R"([1,"b",[true,null]])"_json, &postgres, R"('[1,"b",[true,null]]')"},
      {R"({"x":1.5e6,"q":"it's \\ "})"_json, &mysql, R"('{"q":"it''s \\\\ ","x":1500000.0}')"},
      {int64_t{9007199254740993}, &postgres, "9007199254740993"},
      {uint64_t{18446744073709551615u}, &postgres, "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSQLValue(c.value, *c.form), c.literal) << c.value;
}

TEST(WriteRow, NamesAndBatchesPerTarget) {
  using ostrel::testing::DialectOf;
  struct Case {
    driver::DriverType type;
    std::string database, table;
    bool insert_all;
    const char* statement;
  };
  const Case cases[] = {
      {driver::kMySQL, "shop", "a`b", false,
       "INSERT INTO `shop`.`a``b` (`id`, `we\"ird`) VALUES\n(1, 'x'),\n(2, NULL)"},
      {driver::kPostgreSQL, "db", "audit.users", false,
       "INSERT INTO \"audit\".\"users\" (\"id\", \"we\"\"ird\") VALUES\n(1, 'x'),\n(2, NULL)"},
      {driver::kPostgreSQL, "db", "we\"ird", false,
       "INSERT INTO \"we\"\"ird\" (\"id\", \"we\"\"ird\") VALUES\n(1, 'x'),\n(2, NULL)"},
      {driver::kSQLite, "main", "t", false,
       "INSERT INTO \"t\" (\"id\", \"we\"\"ird\") VALUES\n(1, 'x'),\n(2, NULL)"},
      {driver::kMSSQL, "db", "sales.orders", false,
       "INSERT INTO [sales].[orders] ([id], [we\"ird]) VALUES\n(1, N'x'),\n(2, NULL)"},
      {driver::kOracle, "HR", "EMP", true,
       "INSERT ALL\nINTO \"HR\".\"EMP\" (\"id\", \"we ird\") VALUES (1, 'x')\nINTO \"HR\".\"EMP\" "
       "(\"id\", \"we ird\") VALUES (2, NULL)\nSELECT 1 FROM DUAL"},
  };
  for (const Case& c : cases) {
    const driver::Dialect* d = DialectOf(c.type);
    // Oracle refuses a name holding a double quote (dialect_test).
    const std::string odd = c.type == driver::kOracle ? "we ird" : "we\"ird";
    // Two rows are written and rows_per_statement is kBatchRows, so nothing is emitted until
    // Finish.
    driver::InsertForm form;
    form.dialect = d;
    form.table = d->QualifiedTable(c.database, c.table);
    form.rows_per_statement = kBatchRows;
    // Oracle takes several rows as INSERT ALL with one INTO clause per row, closed by a SELECT
    // from DUAL.
    if (c.insert_all) {
      form.several_head = "INSERT ALL";
      form.several_tail = "SELECT 1 FROM DUAL";
    }
    std::vector<std::string> got;
    driver::InsertWriter w([&](std::string&& s) { got.push_back(std::move(s)); }, form);
    w.ColumnNames(std::vector<std::string>{"id", odd});
    // Positions 1 and 2 skip the first value; the second row has no value at position 2, which is
    // written as NULL.
    WriteRow(w, {"skipped", 1, "x"}, {1, 2}, {d});
    WriteRow(w, {"skipped", 2}, {1, 2}, {d});
    EXPECT_EQ(w.rows(), 2u);
    EXPECT_TRUE(got.empty());
    w.Finish();
    EXPECT_EQ(got, std::vector<std::string>{c.statement}) << c.type;
  }
}

// n records {"a": i} for i from 1.
std::string Numbers(int n) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ",{\"a\":" : "{\"a\":") + std::to_string(i) + "}";
  return out + "]";
}

// The batches' texts as one builder writes them for rows from..to.
std::string Batch(int from, int to) {
  std::string out = "INSERT INTO \"t\" (\"a\") VALUES";
  // Each row goes on its own line after VALUES, separated by commas.
  for (int i = from; i <= to; ++i) out += (i > from ? ",\n(" : "\n(") + std::to_string(i) + ")";
  return out;
}

InsertTarget SQLiteTarget() {
  const driver::Dialect* d = ostrel::testing::DialectOf(driver::kSQLite);
  InsertTarget target;
  target.form.dialect = d;
  // QuoteIdent gives the table unqualified, as Batch expects.
  target.form.table = d->QuoteIdent("t");
  target.columns = {"a"};
  target.literals = {d};
  return target;
}

// Groups hold the batches in order with their first rows, cut by count or
// by bytes; the last group and the last batch are shorter.
TEST(BatchReader, GroupsOfBatchesInOrder) {
  TempDir dir;
  RowFile file(dir.Write("n.json", Numbers(450)), "", {"a"});
  struct Case {
    size_t batches, bytes;
    std::vector<std::vector<int64_t>> first_rows;
  };
  // 450 rows make batches starting at rows 1, 101, 201, 301 and 401, the last of 50 rows. Two
  // batches per group gives three groups, sixteen puts all five in one, and a 1-byte limit closes
  // a group after each batch since every statement exceeds it.
  const Case cases[] = {
      {2, size_t{1} << 20, {{1, 101}, {201, 301}, {401}}},
      {16, size_t{1} << 20, {{1, 101, 201, 301, 401}}},
      {16, 1, {{1}, {101}, {201}, {301}, {401}}},
  };
  for (const Case& c : cases) {
    BatchReader reader(file, SQLiteTarget(), {0}, c.batches, c.bytes);
    std::vector<std::vector<int64_t>> seen;
    while (const BatchGroup* g = reader.Next()) {
      ASSERT_EQ(g->statements.size(), g->first_rows.size());
      for (size_t i = 0; i < g->statements.size(); ++i) {
        int from = static_cast<int>(g->first_rows[i]);
        // The last batch ends at row 450, not at from + 99.
        EXPECT_EQ(g->statements[i], Batch(from, std::min(from + 99, 450)));
      }
      seen.push_back(g->first_rows);
    }
    EXPECT_EQ(seen, c.first_rows) << c.batches << " " << c.bytes;
    // After the end, Next keeps returning null.
    EXPECT_EQ(reader.Next(), nullptr);
  }
}

// A file that changed since its scan fails the groups after the ones read
// before the change was seen; a reader left early stops its thread.
TEST(BatchReader, FailureAndEarlyEnd) {
  TempDir dir;
  std::string path = dir.Write("n.json", Numbers(20000));
  RowFile file(path, "", {"a"});
  {
    // One batch per group and 20000 rows keep the thread far ahead of the one group taken, so the
    // destructor must stop it mid-file.
    BatchReader reader(file, SQLiteTarget(), {0}, 1, size_t{1} << 20);
    ASSERT_NE(reader.Next(), nullptr);
  }  // destroyed with most of the file unread: returns, the thread stopped
  // The same in a workbook, whose reader stops inside its XML parser.
  std::string book = dir.Write("n.xlsx", "");
  std::string script = dir.Write("make.py",
                                 "from openpyxl import Workbook\nwb = Workbook(write_only=True)\n"
                                 "ws = wb.create_sheet('n')\nws.append(['a'])\n"
                                 "for i in range(1, 20001): ws.append([i])\nwb.save('" +
                                     book + "')\n");
  // Needs python3 with openpyxl at that path; the script writes a header 'a' and 20000 numbered
  // rows.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script).c_str()), 0);
  RowFile workbook(book, "");
  {
    BatchReader reader(workbook, SQLiteTarget(), {0}, 1, size_t{1} << 20);
    const BatchGroup* first = reader.Next();
    ASSERT_NE(first, nullptr);
    // The sheet's numbered cells must give the same first batch text as the JSON file's records.
    EXPECT_EQ(first->statements, std::vector<std::string>{Batch(1, 100)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Rewrites the JSON file after file was opened; one more record changes both size and
  // modification time.
  dir.Write("n.json", Numbers(20001));
  BatchReader reader(file, SQLiteTarget(), {0}, 16, size_t{1} << 20);
  // Groups built before the change was seen may come first; draining Next must end in
  // kFileChanged.
  EXPECT_EQ(ErrorOf([&] {
              while (reader.Next()) {
              }
            }),
            "file changed while importing");
}

}  // namespace
}  // namespace ostrel::imports
