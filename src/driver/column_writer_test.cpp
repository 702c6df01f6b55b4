// The column blocks of a query's answer: lines the page reads as blocks,
// the fields of the JSON answer, the texts the page keeps as date-times, and
// the shared table of answers (frontend/src/lib/grid/answer-cases.json) on
// which the page's tests check that both forms give the same kept result.
#include "driver/column_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "base/base64.h"
#include "driver/result_writer.h"

namespace ostrel::driver {
namespace {

// 2^53 − 1, the largest integer a double holds exactly. The cells below step just past it (for
// example kSafe + 1 = 9007199254740992) so that such integers leave the number form and become
// texts.
constexpr int64_t kSafe = (int64_t(1) << 53) - 1;

// Keeps each Write apart.
class Writes : public Output {
 public:
  // Once refuse_after is 0 or more and that many writes are kept, every later Write returns false
  // and is not recorded. With refuse_after 1, the first block is kept and everything after it is
  // refused; with 0, even the first write is refused.
  bool Write(std::string_view bytes) override {
    if (refuse_after >= 0 && int(writes.size()) >= refuse_after) return false;
    writes.emplace_back(bytes);
    return true;
  }
  // Joins the kept writes in order into one stream, so Lines can split it into blocks wherever the
  // writes fell.
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
  // Each accepted Write, unchanged, so tests can check that every piece is whole lines and compare
  // the pieces one by one.
  std::vector<std::string> writes;
  int refuse_after = -1;
};

// Parses one JSON value per line. A block holding an inner line feed, or one cut across two lines,
// makes a parse fail. getline yields nothing after the final line feed, so there is no empty last
// entry.
std::vector<Json> Lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line));
  return out;
}

// One answer as a driver would hand it over: its calls on a sink, then the
// summary given to Finish.
struct Answer {
  std::string name;
  // Replays the driver's calls on any sink, so the same answer can go through ResultWriter and
  // ColumnWriter alike.
  std::function<void(ResultSink&)> rows;
  ResultSummary summary;
};

// The reference answer. It goes through ResultWriter with flush as that writer's second argument,
// and the summary goes to Finish.
std::string JsonText(const Answer& a, size_t flush) {
  std::string text;
  StringOutput out(text);
  ResultWriter writer(out, flush);
  a.rows(writer);
  writer.Finish(a.summary);
  return text;
}

// Only the two block sizes are given, so the pipelined default is in force here.
std::string BlockText(const Answer& a, size_t block, size_t first) {
  std::string text;
  StringOutput out(text);
  ColumnWriter writer(out, block, first);
  a.rows(writer);
  writer.Finish(a.summary);
  return text;
}

// A nonzero duration makes the "duration" field's value show in the compared answers.
ResultSummary Select() {
  ResultSummary s;
  s.is_select = true;
  s.duration = 1234;
  return s;
}

// Every column gets the same second field, "t", so the columns differ only by name.
std::vector<Column> Named(std::initializer_list<const char*> names) {
  std::vector<Column> columns;
  for (const char* n : names) columns.push_back(Column{n, "t"});
  return columns;
}

// Rows of cells made by one function of (row, column).
std::function<void(ResultSink&)> Table(std::vector<Column> columns, size_t rows,
                                       std::function<Cell(size_t, size_t, std::string&)> cell) {
  // The lambda holds its own copies of columns, rows and cell. keep gives the cell function one
  // string per column that lasts through the Row call, for cells built from text made on the fly.
  // It is reused, and cells with it, from row to row.
  return [columns, rows, cell](ResultSink& sink) {
    sink.Columns(columns);
    std::vector<std::string> keep(columns.size());
    std::vector<Cell> cells(columns.size());
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < columns.size(); ++c) cells[c] = cell(r, c, keep[c]);
      sink.Row(cells);
    }
  };
}

// Non-finite reals, which the number form leaves out (it holds finite reals only).
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every kind of cell the grid shows, uniform in some blocks of 8 rows and
// mixed in others, and columns that change kind from one block to the next.
std::vector<Answer> Answers() {
  static const Json tree = Json::parse(R"({"a":[1,2.5,"x"],"big":9007199254740993})");
  static const Json list = Json::array({1, nullptr, "b"});
  static const Json date_tree = Json("2024-01-01");
  // Empty, two-, three- and four-byte UTF-8 (the four-byte ones need surrogate pairs), escapes,
  // control bytes, and invalid bytes including a cut-off sequence.
  static const char* texts[] = {"",
                                "plain",
                                "caf\xc3\xa9",
                                "\xf0\x9f\x98\x80 and \xf0\x9d\x84\x9e",
                                "\xe4\xb8\xad\xe6\x96\x87",
                                "line\nbreak\t\"quoted\" back\\slash",
                                "bad \xff\xfe bytes \xc3",
                                "\x01\x1f control"};
  // The sixth and seventh stamps are the extremes a double keeps exactly: +(2^53 − 1) and −(2^53 −
  // 1) microseconds, as the PageStamp test below confirms.
  static const char* stamps[] = {"2024-01-01T10:20:30.123456Z", "2024-02-29T00:00:00+05:30",
                                 "1969-12-31T23:59:59.5-08:00", "2000-01-01T00:00:00",
                                 "2024-06-01T12:00:00+00:00",   "2255-06-05T23:47:34.740991Z",
                                 "1684-07-28T00:12:25.259009Z", "2024-01-01T00:00:01.000123Z"};
  // Year 0000, year 9999, leap days in 2000 and 0400, and the day after February in 1900, which is
  // not a leap year.
  static const char* dates[] = {"2024-01-01", "1970-01-01", "0000-03-01", "9999-12-31",
                                "2000-02-29", "1900-03-01", "0400-02-29", "1583-10-15"};
  static const char* not_stamps[] = {"2024-01-01T10:20:30.120Z",   // fraction ending in 0
                                     "2024-01-01T10:20:30-00:00",  // -00:00
                                     "2023-02-29",                 // no such day
                                     "9999-12-31T23:59:59",        // beyond 2^53 microseconds
                                     "2024-01-01 10:20:30",        // a blank, not T
                                     "2024-13-01",
                                     "2024-01-01T24:00:00",
                                     "0001-01-01T00:00:00"};  // as do years before 1685
  // The length is given explicitly because the first byte is NUL, which would end a C string.
  static const std::string binary("\x00\xff\x10", 3);
  std::vector<Answer> out;

  out.push_back(
      {"every kind of cell",
       Table(Named({"int", "big", "mixed_int", "decimal", "mixed_decimal", "real", "non_finite",
                    "text", "binary", "stamp", "date", "not_stamp", "mixed_stamp", "truth", "tree",
                    "nulls", "changes"}),
             48,
             [&](size_t r, size_t c, std::string& keep) -> Cell {
               // With 64-byte blocks, the writer closes each block at its first 8 rows here, so
               // block is the writer's block number and i is the row within it.
               const size_t block = r / 8, i = r % 8;
               // Cell nulls follow (7r + c) mod 5. For column 0 in block 0 this makes rows 0 and 5
               // null, which is the 0b00100001 bitmap checked below.
               const bool null = (r * 7 + c) % 5 == 0;
               switch (c) {
                 case 0:
                   // Every third row subtracts kSafe. Row 3, for example, gives 2993 − kSafe, just
                   // inside the safe range. Row 0 would fall outside it, but that cell is null, so
                   // the column stays numbers.
                   return null ? Cell() : Cell::Int(int64_t(r) * 1000 - 7 + (r % 3 ? 0 : -kSafe));
                 case 1:
                   // Always beyond 2^53 − 1, so every non-null cell becomes a text.
                   return null ? Cell() : Cell::Int(kSafe + 1 + int64_t(r));
                 case 2:
                   // Odd rows hold a big integer (a text) and even rows a plain number, so the
                   // block is a mix.
                   return i % 2 ? Cell::Int(kSafe + 2) : Cell::Int(-int64_t(r));
                 case 3:
                   // The row number keeps each decimal text distinct.
                   keep = "12345678901234.12345" + std::to_string(r);
                   return null ? Cell() : DecimalCell(keep);
                 case 4:
                   keep = i % 2 ? "0.25" : "123456789012345678901234567890";
                   return DecimalCell(keep);
                 case 5:
                   // Row i == 4 subtracts 1e300, a huge but finite value. Every cell stays a
                   // finite real.
                   return null ? Cell()
                               : Cell::Real(double(r) / 7.0 - (i == 3 ? 0.0 : 1e300 * (i == 4)));
                 case 6: {
                   const double v[] = {kInf, -kInf, kNaN, 1.5};
                   // Odd blocks cycle Inf, −Inf and NaN. Even blocks add 1.5 every fourth row,
                   // mixing one finite real into non-finite ones.
                   return Cell::Real(block % 2 ? v[i % 3] : v[i % 4]);
                 }
                 case 7:
                   return null ? Cell() : Cell::Text(texts[i]);
                 case 8:
                   if (null) return Cell();
                   // Raw bytes with NUL and 0xff, plain ASCII bytes, and bytes that already read
                   // as \x41. All three end up as texts.
                   if (i % 3 == 0) return Cell::Bytes(binary);
                   return Cell::Bytes(i % 3 == 1 ? std::string_view("GIF89a") : "\\x41");
                 case 9:
                   return null ? Cell() : Cell::Text(stamps[i]);
                 case 10:
                   return null ? Cell() : Cell::Text(dates[i]);
                 case 11:
                   return null ? Cell() : Cell::Text(not_stamps[i]);
                 case 12:
                   // Dates among date-times, then date-times among texts.
                   if (block < 2) return Cell::Text(i % 2 ? dates[i] : stamps[i]);
                   // From block 2 on, odd rows are date-times and even rows plain texts. The
                   // date-time form is lost, so this too is expected as 'j'.
                   return Cell::Text(i % 2 ? stamps[i] : texts[i]);
                 case 13:
                   return null ? Cell() : Cell::Bool(i % 3 == 0);
                 case 14:
                   // date_tree is a JSON string that reads as a date, yet as a tree cell it is
                   // expected in the 'j' form, not 'd'.
                   return i % 3 == 0   ? Cell::Tree(tree)
                          : i % 3 == 1 ? Cell::Tree(list)
                                       : Cell::Tree(date_tree);
                 case 15:
                   // Every cell null, so each block's entry for this column is null itself.
                   return Cell();
                 default:
                   // Nulls, then numbers, then texts, then date-times, block by block.
                   if (block == 0) return Cell();
                   if (block == 1 || block == 4) return Cell::Int(int64_t(r));
                   if (block == 2) return Cell::Text(texts[i]);
                   return Cell::Text(stamps[i]);
               }
             }),
       Select()});

  // Each column meets the other kind of text after its first 8 rows: plain texts before date-times
  // in a, and the reverse in b.
  out.push_back({"a column that starts with texts that look like date-times",
                 Table(Named({"a", "b"}), 24,
                       [&](size_t r, size_t c, std::string&) -> Cell {
                         if (c == 0)
                           return r < 8 ? Cell::Text(texts[r % 8]) : Cell::Text(stamps[r % 8]);
                         return r < 8 ? Cell::Text(stamps[r % 8]) : Cell::Text(texts[r % 8]);
                       }),
                 Select()});

  // No Columns call and no rows, only an error. The answer is the bare summary with "columns"
  // null.
  ResultSummary refused;
  refused.error = "relation \"nope\" does not exist";
  out.push_back({"a refused statement", [](ResultSink&) {}, refused});

  // 40 rows whose blocks have already gone out before Finish brings the error, so the error ends
  // the answer after them.
  ResultSummary failed_late = Select();
  failed_late.error = "the connection was lost";
  out.push_back({"a failure after rows went out",
                 Table(Named({"id", "name"}), 40,
                       [](size_t r, size_t c, std::string& keep) -> Cell {
                         keep = "row " + std::to_string(r);
                         return c == 0 ? Cell::Int(int64_t(r)) : Cell::Text(keep);
                       }),
                 failed_late});

  // Columns but no Row. No block carries "n", and the JSON answer's "rows" is null.
  out.push_back({"no rows", [](ResultSink& sink) { sink.Columns(Named({"a", "b"})); }, Select()});

  ResultSummary changed;
  changed.rows_affected = 3;
  changed.duration = 99;
  // A statement that changes rows: no Columns call and rowsAffected 3.
  out.push_back({"not a select", [](ResultSink&) {}, changed});

  ResultSummary truncated = Select();
  truncated.truncated = true;
  truncated.truncated_at = 1000001;
  out.push_back(
      {"truncated",
       Table(Named({"n"}), 5, [](size_t r, size_t, std::string&) { return Cell::Int(int64_t(r)); }),
       truncated});

  // Row is called without Columns ever having been called, and the column blocks must still match
  // the JSON answer.
  out.push_back({"rows without columns",
                 [](ResultSink& sink) {
                   const Cell cells[] = {Cell::Int(1), Cell::Text("a")};
                   for (int i = 0; i < 10; ++i) sink.Row(cells);
                 },
                 Select()});
  return out;
}

// The table the page's tests read: each answer's JSON text and its column
// blocks, blocks of 8 rows (a small first block, as a failure commits the
// JSON answer after its first small piece), and the stamp texts with what
// the page keeps of them.
std::string Cases() {
  // Both writers use 64 bytes and the same small first block, so a late failure commits at the
  // same point in both forms.
  Json cases = Json::array();
  for (const Answer& a : Answers()) {
    cases.push_back(
        {{"name", a.name}, {"json", JsonText(a, 64)}, {"blocks", BlockText(a, 64, 64)}});
  }
  return DumpJson(cases) + "\n";
}

TEST(ColumnWriter, TheSharedTableOfAnswersIsCurrent) {
  const std::string path = OSTREL_ANSWER_CASES;
  const std::string text = Cases();
  // With the variable set to 1 the file is rewritten first, so the comparison passes. Otherwise
  // any change in either writer's output fails until the table is written again.
  if (const char* write = std::getenv("OSTREL_WRITE_ANSWER_CASES"); write && *write == '1') {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream held;
  held << in.rdbuf();
  // Compared with == so that a failure prints the message instead of both whole tables.
  EXPECT_TRUE(held.str() == text)
      << path << " is out of date: run this test with OSTREL_WRITE_ANSWER_CASES=1";
}

TEST(ColumnWriter, EachWriteIsWholeLinesAndTheFieldsFollowTheRows) {
  for (const Answer& a : Answers()) {
    Writes out;
    ColumnWriter writer(out, 64, 64);
    a.rows(writer);
    writer.Finish(a.summary);
    // Each piece the Output received is non-empty and holds exactly one line feed, at its end.
    for (const auto& w : out.writes) {
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w.back(), '\n') << a.name;
      EXPECT_EQ(w.find('\n'), w.size() - 1) << a.name;
    }
    const std::vector<Json> blocks = Lines(out.All());
    const Json json = Json::parse(JsonText(a, 64));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front()["columns"], json["columns"]) << a.name;
    // The fields after the rows, in the JSON answer's order, in the last block only.
    Json fields = Json::object();
    // The JSON answer's fields other than columns and rows are exactly what the last block must
    // carry.
    for (const auto& [key, value] : json.items()) {
      if (key != "columns" && key != "rows") fields[key] = value;
    }
    Json last = Json::object();
    for (const auto& [key, value] : blocks.back().items()) {
      if (key != "columns" && key != "n" && key != "c") last[key] = value;
    }
    EXPECT_EQ(last, fields) << a.name;
    size_t rows = 0;
    // Only the last block may hold isSelect, and only the first "columns". Every block with rows
    // but the last holds a multiple of 8.
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i + 1 < blocks.size()) {
        EXPECT_FALSE(blocks[i].contains("isSelect")) << a.name;
      }
      if (i > 0) {
        EXPECT_FALSE(blocks[i].contains("columns")) << a.name;
      }
      if (!blocks[i].contains("n")) continue;
      const size_t n = blocks[i]["n"].get<size_t>();
      if (i + 1 < blocks.size()) {
        EXPECT_EQ(n % 8, 0u) << a.name;
      }
      // One entry per column of the JSON answer's first row, which also covers rows sent without a
      // Columns call.
      EXPECT_EQ(blocks[i]["c"].size(), json["rows"][0].size()) << a.name;
      rows += n;
    }
    EXPECT_EQ(rows, json["rows"].is_null() ? 0 : json["rows"].size()) << a.name;
  }
}

TEST(ColumnWriter, ChoosesEachColumnsFormFromWhatThePageKeeps) {
  // The front answer is "every kind of cell", the only one whose forms the table below describes.
  const Answer every = Answers().front();
  const std::vector<Json> blocks = Lines(BlockText(every, 64, 64));
  ASSERT_GE(blocks.size(), 6u);
  // Forms of block 0..5, column by column (see the table in Answers()).
  const std::vector<std::string> expected = {"n", "t", "j", "t", "j", "n", "?", "t", "t",
                                             "d", "d", "t", "j", "b", "j", "-", "-"};
  for (size_t c = 0; c < expected.size(); ++c) {
    const Json& entry = blocks[0]["c"][c];
    if (expected[c] == "?") continue;  // non-finite reals: as the JSON answer has them
    if (expected[c] == "-") {
      EXPECT_TRUE(entry.is_null()) << c;
    } else {
      EXPECT_EQ(entry["k"], expected[c]) << c;
    }
  }
  // The column that changes kind: numbers, texts, date-times.
  EXPECT_EQ(blocks[1]["c"][16]["k"], "n");
  EXPECT_EQ(blocks[2]["c"][16]["k"], "t");
  EXPECT_EQ(blocks[3]["c"][16]["k"], "d");
  // Dates among date-times are any mix.
  EXPECT_EQ(blocks[0]["c"][12]["k"], "j");
  EXPECT_EQ(blocks[2]["c"][12]["k"], "j");
  // Offsets and forms of date-times, nulls as a bitmap.
  const Json& stamp = blocks[0]["c"][9];
  EXPECT_EQ(stamp["f"], 2);
  // 16 bytes are 8 rows of int16. Row 1 holds "2024-02-29T00:00:00+05:30", whose offset is 5 × 60
  // + 30 = 330 minutes.
  const std::string offsets = Base64Decode(stamp["o"].get<std::string>());
  ASSERT_EQ(offsets.size(), 16u);
  int16_t second;
  std::memcpy(&second, offsets.data() + 2, 2);
  EXPECT_EQ(second, 330);  // +05:30
  EXPECT_EQ(blocks[0]["c"][10]["f"], 1);
  // One bitmap byte covers 8 rows. Bits 0 and 5 are set for the null rows 0 and 5 of column 0.
  const std::string nulls = Base64Decode(blocks[0]["c"][0]["z"].get<std::string>());
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(nulls[0]), 0b00100001);  // rows 0 and 5
}

TEST(ColumnWriter, TextsEndInUtf16UnitsAndInvalidBytesAreReplaced) {
  const Answer a{
      "texts",
      Table(
          Named({"t"}), 5,
          [](size_t r, size_t, std::string&) -> Cell {
            static const char* t[] = {"ab", "\xf0\x9f\x98\x80", "caf\xc3\xa9", "x\xffy", "q\"\\\n"};
            return Cell::Text(t[r]);
          }),
      Select()};
  // Blocks of a mebibyte, so all 5 rows share one block.
  const std::vector<Json> blocks = Lines(BlockText(a, 1 << 20, 1 << 20));
  const Json& t = blocks[0]["c"][0];
  // The parsed "t" holds the decoded texts, so the quote, backslash and line feed appear as
  // themselves, and 0xff appears as U+FFFD.
  EXPECT_EQ(t["t"],
            "ab\xf0\x9f\x98\x80"
            "caf\xc3\xa9x\xef\xbf\xbdyq\"\\\n");
  const std::string ends = Base64Decode(t["e"].get<std::string>());
  std::vector<uint32_t> e(5);
  std::memcpy(e.data(), ends.data(), 20);
  EXPECT_EQ(e, (std::vector<uint32_t>{2, 4, 8, 11, 15}));
}

TEST(ColumnWriter, BlocksEndAtEveryChunkOfRows) {
  // 2 × 65,536 + 100 = 131,172 rows: two full chunks and a short tail, with the default sizes.
  const size_t rows = 2 * ColumnWriter::kChunkRows + 100;
  const Answer a{"long",
                 Table(Named({"n", "t"}), rows,
                       [](size_t r, size_t c, std::string& keep) -> Cell {
                         keep = "text " + std::to_string(r);
                         return c == 0 ? Cell::Int(int64_t(r)) : Cell::Text(keep);
                       }),
                 Select()};
  Writes out;
  ColumnWriter writer(out);
  a.rows(writer);
  writer.Finish(a.summary);
  size_t at = 0;
  bool first = true;
  for (const Json& block : Lines(out.All())) {
    if (!block.contains("n")) continue;
    const size_t n = block["n"].get<size_t>();
    // No block runs past a multiple of the chunk.
    EXPECT_LE(at / ColumnWriter::kChunkRows, (at + n - 1) / ColumnWriter::kChunkRows) << at;
    // A block's first and last rows must fall in the same chunk. For example, a block of 1,000
    // rows starting at row 65,000 would end in chunk 1 while starting in chunk 0, and fail here.
    EXPECT_EQ(at / ColumnWriter::kChunkRows, (at + n - 1) / ColumnWriter::kChunkRows) << at;
    // About a mebibyte, the first about 64 KiB.
    const size_t bytes = block.dump().size();
    if (first) {
      EXPECT_LT(bytes, size_t(100) << 10);
    }
    first = false;
    EXPECT_LT(bytes, size_t(1100) << 10);
    at += n;
  }
  EXPECT_EQ(at, rows);
}

TEST(ColumnWriter, ARefusalDropsWhatIsNotSentYetAndKeepsWhatIs) {
  ResultSummary refused;
  refused.error = "boom";
  auto rows = Table(Named({"a"}), 100,
                    [](size_t r, size_t, std::string&) { return Cell::Int(int64_t(r)); });
  // Before any block went out: the bare summary, as the JSON answer.
  {
    // With the default sizes, 100 integers never fill the 64 KiB first block, so nothing is
    // written before Finish.
    Writes out;
    ColumnWriter writer(out);
    rows(writer);
    EXPECT_FALSE(writer.committed());
    writer.Finish(refused);
    const std::vector<Json> blocks = Lines(out.All());
    ASSERT_EQ(blocks.size(), 1u);
    // Although Columns was called, an error before commitment gives the bare summary: "columns"
    // null and isSelect false.
    EXPECT_EQ(blocks[0].dump(),
              R"({"columns":null,"rowsAffected":0,"duration":0,"error":"boom","isSelect":false})");
  }
  // After: the rows stay, the error ends the answer, and it was a select.
  {
    Writes out;
    // 64-byte blocks send the first block out during the rows, so the answer is committed before
    // Finish.
    ColumnWriter writer(out, 64, 64);
    rows(writer);
    EXPECT_TRUE(writer.committed());
    writer.Finish(refused);
    const std::vector<Json> blocks = Lines(out.All());
    EXPECT_EQ(blocks.back()["error"], "boom");
    // isSelect comes out true even though refused leaves is_select unset, because rows have
    // already gone out.
    EXPECT_EQ(blocks.back()["isSelect"], true);
    size_t n = 0;
    // Blocks without "n" count as 0 rows.
    for (const Json& b : blocks) n += b.value("n", size_t(0));
    EXPECT_EQ(n, 100u);
  }
}

TEST(ColumnWriter, StopsWritingOnceTheOutputIsGone) {
  Writes out;
  // The first block is kept. The second is refused, which marks the peer as gone.
  out.refuse_after = 1;
  ColumnWriter writer(out, 64, 64);
  Table(Named({"a"}), 1000,
        [](size_t r, size_t, std::string&) { return Cell::Int(int64_t(r)); })(writer);
  EXPECT_TRUE(writer.gone());
  writer.Finish(Select());
  // Refused writes are not recorded, so a count of 1 shows that only the first block was ever
  // accepted.
  EXPECT_EQ(out.writes.size(), 1u);
}

TEST(ColumnWriter, ThePipelineWritesWhatTheCallersThreadWould) {
  // Rows enough for many batches on the writer's thread, every kind of
  // cell among them (trees, binary values, texts past ASCII, big and
  // non-finite numbers), rows shorter than the columns; the same writes,
  // in the same pieces, as without the pipeline, also when the Output
  // goes away on the way, and the same commitment at any point.
  static const Json tree = Json::parse(R"({"a":[1,"\u00e9"],"b":null})");
  // (r + c) mod 9 cycles nine kinds, so every column meets every kind and blocks keep switching
  // form.
  const auto row_kind = [](size_t r, size_t c, std::string& keep) -> Cell {
    switch ((r + c) % 9) {
      case 0:
        return Cell();
      case 1:
        // Every fifth row adds kSafe, which takes the value past 2^53 − 1 (except at row 0), so
        // those integers become texts.
        return Cell::Int(int64_t(r) * 1000003 + (r % 5 == 0 ? kSafe : 0));
      case 2:
        return Cell::Real(r % 11 == 0 ? kNaN : r % 13 == 0 ? -kInf : double(r) / 7);
      case 3:
        keep = "text \xc3\xa9 " + std::to_string(r);
        return Cell::Text(keep);
      case 4:
        keep = std::string("\x00\xff", 2) + std::to_string(r);
        return Cell::Bytes(keep);
      case 5:
        return Cell::Tree(tree);
      case 6:
        // The one fraction digit, from 1 to 9, never ends in 0, so each of these texts reads as a
        // date-time.
        keep = "2024-01-01T10:20:30." + std::to_string(r % 9 + 1) + "Z";
        return Cell::Text(keep);
      case 7:
        return Cell::Bool(r % 2 == 0);
      default:
        // Unsigned values pass 2^53 from row 8,193 on (8,193 × 2^40 > 2^53), so later ones become
        // texts.
        return Cell::UInt(uint64_t(r) << 40);
    }
  };
  std::vector<Answer> answers = Answers();
  answers.push_back(
      Answer{"many", Table(Named({"a", "b", "c", "d", "e"}), 150000, row_kind), Select()});
  answers.push_back(Answer{"short rows",
                           [&](ResultSink& sink) {
                             sink.Columns(Named({"a", "b", "c"}));
                             std::string keep[3];
                             for (size_t r = 0; r < 40000; ++r) {
                               std::vector<Cell> cells;
                               // r mod 4 cells: rows with 0, 1 or 2 cells, shorter than the 3
                               // columns, and some with all 3.
                               for (size_t c = 0; c < r % 4; ++c) {
                                 cells.push_back(row_kind(r, c, keep[c]));
                               }
                               sink.Row(cells);
                             }
                           },
                           Select()});
  for (const Answer& a : answers) {
    // Never refuse, refuse the first write, or refuse after three.
    for (int refuse : {-1, 0, 3}) {
      std::vector<std::string> writes[2];
      bool committed[2];
      for (bool pipelined : {false, true}) {
        Writes out;
        out.refuse_after = refuse;
        // 64 KiB blocks with a 4 KiB first block, so commitment falls early in the longer answers.
        ColumnWriter writer(out, 64 << 10, 4 << 10, pipelined);
        a.rows(writer);
        // Read before Finish, so that both modes are compared at the point where the driver would
        // ask. This also settles the pipeline.
        committed[pipelined] = writer.committed();
        writer.Finish(a.summary);
        writes[pipelined] = out.writes;
      }
      EXPECT_EQ(committed[0], committed[1]) << a.name << " " << refuse;
      ASSERT_EQ(writes[0].size(), writes[1].size()) << a.name << " " << refuse;
      for (size_t i = 0; i < writes[0].size(); ++i) {
        ASSERT_TRUE(writes[0][i] == writes[1][i]) << a.name << " " << refuse << " write " << i;
      }
    }
  }
}

TEST(PageStamp, KeepsExactlyTheTextsItWritesBack) {
  // Values are wall-clock times with the offset kept apart. For example,
  // "1969-12-31T23:59:59.5-08:00" is −500,000 µs with offset −480, not shifted to UTC.
  struct Case {
    const char* text;
    int form;  // 0: kept as text
    double value;
    int offset;
  } cases[] = {
      {"2024-01-01", 1, 19723, PageStamp::kNoOffset},
      {"1970-01-01", 1, 0, PageStamp::kNoOffset},
      {"0000-03-01", 1, -719468, PageStamp::kNoOffset},
      {"1969-12-31T23:59:59.5-08:00", 2, -500000, -480},
      {"1970-01-01T00:00:00Z", 2, 0, PageStamp::kZulu},
      {"1970-01-02T00:00:00.000001+00:00", 2, 86400000001, 0},
      {"2024-02-29T00:00:00+05:30", 2, 1709164800e6, 330},
      {"2255-06-05T23:47:34.740991Z", 2, 9007199254740991, PageStamp::kZulu},
      {"2255-06-05T23:47:34.740992Z", 0, 0, 0},  // past 2^53 - 1
      {"1684-07-28T00:12:25.259009Z", 2, -9007199254740991, PageStamp::kZulu},
      {"1684-07-28T00:12:25.259008Z", 0, 0, 0},
      {"2024-01-01T10:20:30.120Z", 0, 0, 0},
      {"2024-01-01T10:20:30.1234567", 0, 0, 0},
      {"0001-01-01T00:00:00", 0, 0, 0},
      {"2000-01-01T00:00:00", 2, 946684800e6, PageStamp::kNoOffset},
      {"2024-01-01T10:20:30.", 0, 0, 0},
      {"2024-01-01T10:20:30-00:00", 0, 0, 0},
      {"2024-01-01T10:20:30+24:00", 0, 0, 0},
      {"2024-01-01T10:20:30+0530", 0, 0, 0},
      {"2024-01-01T10:20:30z", 0, 0, 0},
      {"2023-02-29", 0, 0, 0},
      {"1900-02-29", 0, 0, 0},
      {"2000-02-29", 1, 11016, PageStamp::kNoOffset},
      {"2024-1-01", 0, 0, 0},
      {"2024-01-01 10:20:30", 0, 0, 0},
      {"2024-01-01T10:20", 0, 0, 0},
      {"2024-01-01T10:60:00", 0, 0, 0},
      {"2024-01-01\xc3\xa9", 0, 0, 0},
      {"+2024-01-01", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto stamp = PageStamp::Parse(c.text);
    if (c.form == 0) {
      EXPECT_FALSE(stamp) << c.text;
      continue;
    }
    ASSERT_TRUE(stamp) << c.text;
    EXPECT_EQ(stamp->form, c.form) << c.text;
    EXPECT_EQ(stamp->value, c.value) << c.text;
    EXPECT_EQ(stamp->offset, c.offset) << c.text;
    // Each accepted text must come back character for character, which is the condition for the
    // page keeping it as a date-time.
    EXPECT_EQ(stamp->Format(), c.text);
  }
}

}  // namespace
}  // namespace ostrel::driver
