/*
 * Checks how statements are framed against exact expected text, mostly through a small dialect and
 * a Form helper. Most cases run through Written, which feeds numbered rows of (n, 'x') as cells;
 * others drive BeginRow/EndRow directly or collect statements through a StatementOut. Further
 * cases check that every cell kind is written and that a hook can take one column. The DumpPlan
 * tests check the order of phases and that a throwing step stops the dump.
 */
#include "driver/dump_writer.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace ostrel::driver {
namespace {

// Quotes names the standard way and text in single quotes, doubled.
class Plain final : public Dialect {
 public:
  // Doubles each single quote, so b'c becomes 'b''c', which shows up in the JSON document's
  // literal.
  std::string Literal(std::string_view text) const override {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
};

const Plain kPlain;

// Every case shares one table name and dialect; only rows per statement and the batch settings
// vary.
InsertForm Form(size_t per_statement, size_t per_batch = 0, std::string batch_end = "") {
  InsertForm f;
  f.dialect = &kPlain;
  f.table = "\"s\".\"t\"";
  f.rows_per_statement = per_statement;
  f.statements_per_batch = per_batch;
  f.batch_end = std::move(batch_end);
  return f;
}

// Writes rows rows of (n, 'x') through the cell path.
std::string Written(InsertForm form, int rows, InsertValueHook hook = {}) {
  DumpSpool out;
  {
    InsertWriter w(out, std::move(form), std::move(hook));
    // The quote in the second name stays single inside the quoted identifier, since only literals
    // double their quotes.
    w.Columns({Column{"id", ""}, Column{"it's", ""}});
    for (int i = 1; i <= rows; ++i) {
      const Cell cells[] = {Cell::Int(i), Cell::Text("x")};
      w.Row(cells);
    }
    w.Finish();
    // rows() counts every row, including those in a statement that only Finish closed.
    EXPECT_EQ(w.rows(), size_t(rows));
  }
  return out.Finish()->ReadAll();
}

TEST(InsertWriter, FramesStatementsAndBatches) {
  struct Case {
    const char* what;
    InsertForm form;
    int rows;
    const char* want;
  };
  // With two statements a batch and three rows, GO follows the second statement and, through
  // Finish, the third.
  InsertForm around = Form(1, 2, "GO\n");
  around.before = "SET X ON; ";
  around.after = " SET X OFF;";
  InsertForm override_words = Form(2);
  override_words.values = " OVERRIDING SYSTEM VALUE VALUES";
  const Case cases[] = {
      {"no rows write nothing", Form(1, 2, "GO\n"), 0, ""},
      {"one row a line", Form(1), 2,
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (1, 'x');\n"
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (2, 'x');\n"},
      {"several rows a statement, the last one short", Form(2), 3,
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES\n(1, 'x'),\n(2, 'x');\n\n"
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES\n(3, 'x');\n\n"},
      {"a batch end after each full batch and after the last", around, 3,
       "SET X ON; INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (1, 'x'); SET X OFF;\n"
       "SET X ON; INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (2, 'x'); SET X OFF;\nGO\n"
       "SET X ON; INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (3, 'x'); SET X OFF;\nGO\n"},
      {"no second batch end when the last batch is full", Form(1, 1, "/\n"), 1,
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (1, 'x');\n/\n"},
      {"the words before the rows", override_words, 2,
       "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") OVERRIDING SYSTEM VALUE VALUES\n(1, 'x'),\n"
       "(2, 'x');\n\n"},
  };
  // The first case shows that Finish on a writer with no rows writes nothing, not even a batch
  // terminator.
  for (const auto& c : cases) EXPECT_EQ(Written(c.form, c.rows), c.want) << c.what;
}

TEST(InsertWriter, WritesEachKindOfCellAndLetsTheHookTakeOne) {
  InsertForm form = Form(1);
  form.bytes_prefix = "0x";
  form.bytes_suffix = "";
  const Json doc = Json::parse(R"({"a":"b'c"})");
  DumpSpool out;
  InsertWriter w(out, form,
                 [](size_t i, const Column& column, const Cell& cell, std::string& text) {
                   // Only the eighth cell, in column h and holding text, goes to the hook; every
                   // other cell falls back to DefaultValue.
                   if (i != 7 || column.name != "h" || cell.kind() != Cell::Kind::kText)
                     return false;
                   text += "DATE '" + std::string(cell.text()) + "'";
                   return true;
                 });
  w.ColumnNames(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"});
  // One cell of each kind: the unsigned maximum is printed in full, 0.1 keeps its short form, and
  // bytes use the form's 0x prefix with no suffix.
  const Cell cells[] = {
      Cell(),          Cell::Bool(true),        Cell::Int(-3),   Cell::UInt(18446744073709551615u),
      Cell::Real(0.1), Cell::Bytes("\x01\xab"), Cell::Tree(doc), Cell::Text("2024-01-02")};
  w.Row(cells);
  // The hook appends the text as it stands, so the quote in o'k is not doubled.
  const Cell later[] = {Cell(), Cell(), Cell(), Cell(), Cell(), Cell(), Cell(), Cell::Text("o'k")};
  w.Row(later);
  w.Finish();
  EXPECT_EQ(out.Finish()->ReadAll(),
            "INSERT INTO \"s\".\"t\" (\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\") "
            "VALUES (NULL, 1, -3, 18446744073709551615, 0.1, 0x01AB, '{\"a\":\"b''c\"}', "
            "DATE '2024-01-02');\n"
            "INSERT INTO \"s\".\"t\" (\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\") "
            "VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, DATE 'o'k');\n");
}

TEST(InsertWriter, LiteralsMadeByTheCallerShareTheFraming) {
  DumpSpool out;
  // Two rows a statement with three rows, so the last statement holds one row.
  InsertWriter w(out, Form(2));
  w.ColumnNames(std::vector<std::string>{"a", "b"});
  for (int i = 0; i < 3; ++i) {
    // The caller appends its own literals to the returned text, and Separator supplies the comma
    // between them.
    std::string& text = w.BeginRow();
    text += std::to_string(i);
    w.Separator();
    text += "X'00'";
    w.EndRow();
  }
  w.Finish();
  EXPECT_EQ(w.rows(), 3u);
  EXPECT_EQ(out.Finish()->ReadAll(),
            "INSERT INTO \"s\".\"t\" (\"a\", \"b\") VALUES\n(0, X'00'),\n(1, X'00');\n\n"
            "INSERT INTO \"s\".\"t\" (\"a\", \"b\") VALUES\n(2, X'00');\n\n");
}

TEST(InsertWriter, HandsStatementsToBeRunWithoutTheFilesFraming) {
  std::vector<std::string> got;
  InsertForm form = Form(2, 1, "GO\n");
  form.before = "SET X ON; ";
  form.after = " -- end";
  // A batch size of one and a GO terminator are given, yet no GO appears, because this constructor
  // turns batching off.
  InsertWriter w([&](std::string&& s) { got.push_back(std::move(s)); }, form);
  w.ColumnNames(std::vector<std::string>{"a"});
  for (int i = 0; i < 3; ++i) {
    const Cell cells[] = {Cell::Int(i)};
    w.Row(cells);
  }
  w.Finish();
  // Each statement keeps before and after but has no ';' and no trailing line feeds.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "SET X ON; INSERT INTO \"s\".\"t\" (\"a\") VALUES\n(0),\n(1) -- end",
                     "SET X ON; INSERT INTO \"s\".\"t\" (\"a\") VALUES\n(2) -- end"}));
}

// A server without rows lists in VALUES: each row with its own head inside
// one statement; one row per statement keeps the plain INSERT.
TEST(InsertWriter, SeveralRowsWithAHeadEach) {
  InsertForm form = Form(2);
  form.several_head = "INSERT ALL";
  form.several_tail = "SELECT 1 FROM DUAL";
  EXPECT_EQ(
      Written(form, 3),
      "INSERT ALL\nINTO \"s\".\"t\" (\"id\", \"it's\") VALUES (1, 'x')\n"
      "INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (2, 'x')\nSELECT 1 FROM DUAL;\n\n"
      "INSERT ALL\nINTO \"s\".\"t\" (\"id\", \"it's\") VALUES (3, 'x')\nSELECT 1 FROM DUAL;\n\n");
  form.rows_per_statement = 1;
  EXPECT_EQ(Written(form, 1), "INSERT INTO \"s\".\"t\" (\"id\", \"it's\") VALUES (1, 'x');\n");
}

TEST(DumpPlan, WritesPhasesInOrderWhateverTheOrderTheyWereFilled) {
  // Phases are filled in reverse order to show that Write orders them itself.
  DumpPlan plan;
  plan.Footer([](DumpSpool& o) { o << "footer\n"; });
  plan.Modules([](DumpSpool& o) { o << "modules\n"; });
  plan.Constraints([](DumpSpool& o) { o << "constraints\n"; });
  plan.AddTable({.create = [](DumpSpool& o) { o << "create a\n"; },
                 .rows = [](DumpSpool& o) { o << "rows a\n"; },
                 .after_rows = [](DumpSpool& o) { o << "after a\n"; }});
  // Table b has only rows; its empty create and after_rows steps are skipped.
  plan.AddTable({.create = {}, .rows = [](DumpSpool& o) { o << "rows b\n"; }, .after_rows = {}});
  plan.SchemaObjects([](DumpSpool& o) { o << "objects\n"; });
  plan.Drops([](DumpSpool& o) { o << "drops\n"; });
  plan.Header([](DumpSpool& o) { o << "header\n"; });
  // Two steps in one phase run in the order they were added.
  plan.Header([](DumpSpool& o) { o << "header 2\n"; });
  DumpSpool out;
  plan.Write(out);
  EXPECT_EQ(out.Finish()->ReadAll(),
            "header\nheader 2\ndrops\nobjects\ncreate a\nrows a\nafter a\nrows b\n"
            "constraints\nmodules\nfooter\n");
}

TEST(DumpPlan, AFailingStepStopsTheDump) {
  DumpPlan plan;
  int later = 0;
  plan.Header([](DumpSpool&) { throw Error("read views: gone"); });
  plan.Modules([&](DumpSpool&) { ++later; });
  DumpSpool out;
  EXPECT_THROW(plan.Write(out), Error);
  // The exception propagates out of Write before the modules step runs.
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace ostrel::driver
