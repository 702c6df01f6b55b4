#include "imports/xlsx.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "base/error.h"

namespace ostrel::imports::xlsx {
namespace {

// The workbooks of testdata/make_fixtures.py, written once per run.
class Fixtures : public ::testing::Environment {
 public:
  static std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-xlsx-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string cmd = "/usr/bin/python3 " OSTREL_IMPORTS_TESTDATA "/make_fixtures.py " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};
std::string Fixtures::dir;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Fixtures);

std::string Path(const std::string& name) { return Fixtures::dir + "/" + name; }

std::vector<Row> ReadAll(const std::string& file, size_t sheet) {
  Workbook wb(Path(file));
  std::vector<Row> rows;
  wb.ReadRows(sheet, [&](const Row& r) {
    rows.push_back(r);
    return true;
  });
  return rows;
}

TEST(XlsxReader, EveryCellReadsAsTheWorkbookShowsIt) {
  struct Case {
    const char* file;
    size_t sheet;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      // openpyxl: numbers, inline strings, booleans, formats, a gap and sparse
      // cells; rows 8 and 9 hold only styles and are not read.
      {"cells.xlsx",
       0,
       {
           {"id", "name", "flag", "date", "time", "pct", "general", "fixed", "sci", "short"},
           {"1", "Ann", "TRUE", "2024-01-15", "13:05:09", "25%", "0.3", "1,234.50", "1.23E+04",
            "12-31-23"},
           {"2", "", "FALSE", "", "", "12.50%", "12345678901234570", "0.00"},
           {},
           {"3", "", "", "", "", "", "x"},
       }},
      {"cells.xlsx", 1, {{"k"}, {"v"}}},
      {"cells.xlsx", 2, {{"a", "b"}}},
      // Hand-written parts: shared strings with rich and phonetic runs, inline
      // strings, formulas by their cached values (none: empty), an error,
      // 17 significant digits under General.
      {"parts.xlsx",
       0,
       {
           {"head", "inline", "fx", "4", "0.30000000000000004", "1.2345678901234567"},
           {"bold and plain", "rich inline", "3", "#DIV/0!"},
           {"kanji", "TRUE", "", "007"},
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.file, c.sheet), c.rows) << c.file << " sheet " << c.sheet;
  }
  Workbook wb(Path("cells.xlsx"));
  EXPECT_EQ(wb.Sheets(), (std::vector<std::string>{"Data", "Other", "HeaderOnly"}));
}

TEST(XlsxReader, StopsWhenAskedTo) {
  Workbook wb(Path("cells.xlsx"));
  int seen = 0;
  wb.ReadRows(0, [&](const Row&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(XlsxReader, RefusesHostileAndForeignFiles) {
  struct Case {
    const char* file;
    const char* error;  // a part of the error text
  };
  const Case cases[] = {
      {"legacy.xls", "legacy (.xls) or encrypted workbook"},
      {"doctype.xlsx", "part xl/worksheets/sheet1.xml: DOCTYPE declarations are not allowed"},
      {"bigcell.xlsx", "a cell value is longer than 1 MiB"},
      {"bomb.xlsx", "xl/worksheets/sheet1.xml"},
  };
  for (const Case& c : cases) {
    long before = PeakKiB();
    try {
      ReadAll(c.file, 0);
      ADD_FAILURE() << c.file << " was read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.file << ": " << e.what();
    }
    // The bomb inflates to 64 MiB of blanks: none of it is held.
    EXPECT_LT(PeakKiB() - before, 16 * 1024) << c.file;
  }
  try {
    Workbook wb("/nonexistent/file.xlsx");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "open /nonexistent/file.xlsx: No such file or directory");
  }
}

TEST(XlsxFormat, NumbersShowAsTheirFormatCodeSays) {
  struct Case {
    double value;
    std::string code;
    bool date1904;
    const char* text;
  };
  const Case cases[] = {
      {42, "", false, "42"},
      {0.30000000000000004, "General", false, "0.30000000000000004"},
      {1e21, "", false, "1e+21"},
      {1e6, "", false, "1000000"},
      {2.5, "0", false, "3"},
      {-2.5, "0", false, "-3"},
      {0.125, "0.00", false, "0.13"},
      {1234567.891, "#,##0", false, "1,234,568"},
      {-1234.5, "#,##0.00", false, "-1,234.50"},
      {0.256, "0%", false, "26%"},
      {0.00125, "0.00%", false, "0.13%"},
      {12345.678, "0.00E+00", false, "1.23E+04"},
      {12.5, "@", false, "12.5"},
      {45306, BuiltinFormat(14), false, "01-15-24"},
      {45306, BuiltinFormat(15), false, "15-Jan-24"},
      {45306.5, BuiltinFormat(22), false, "1/15/24 12:00"},
      {0.75, BuiltinFormat(18), false, "6:00 PM"},
      {1.5, BuiltinFormat(46), false, "36:00:00"},
      {60, "yyyy-mm-dd", false, "1900-02-29"},
      {61, "yyyy-mm-dd", false, "1900-03-01"},
      {1, "dddd d mmmm yyyy", false, "Sunday 1 January 1900"},
      {0, "yyyy-mm-dd", true, "1904-01-01"},
      {45306, "\"on\" yyyy\\-mm", false, "on 2024-01"},
      {5, "0.000", false, "5"},  // not one of the known codes: General
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.code, c.date1904), c.text) << c.value << " " << c.code;
  }
}

}  // namespace
}  // namespace ostrel::imports::xlsx
