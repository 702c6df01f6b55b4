// The streamed answer of a query is the same text as the collected result's
// JSON, cell by cell and field by field, however it is cut into pieces.
#include "driver/result_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace ostrel::driver {
namespace {

TEST(Cell, TextIsWhatTheCollectedValueDumpsTo) {
  const Json tree = Json::parse(R"({"a":[1,2.5,"x"],"big":9007199254740993})");
  const Json list = Json::array({1, nullptr, "b"});
  const std::string bytes("\x00\xff\xc3\xa9\"\\\n", 7);
  constexpr int64_t kSafe = (int64_t(1) << 53) - 1;
  const Json beyond(int64_t(kSafe + 2));
  const Cell cases[] = {
      Cell(),
      Cell::Bool(true),
      Cell::Bool(false),
      Cell::Int(0),
      Cell::Int(kSafe),
      Cell::Int(-kSafe),
      Cell::Int(kSafe + 1),
      Cell::Int(-kSafe - 1),
      Cell::Int(std::numeric_limits<int64_t>::min()),
      Cell::UInt(uint64_t(kSafe)),
      Cell::UInt(uint64_t(kSafe) + 1),
      Cell::UInt(std::numeric_limits<uint64_t>::max()),
      Cell::Real(0.25),
      Cell::Real(142857.0 / 7.0),
      Cell::Real(1e300),
      Cell::Real(std::numeric_limits<double>::quiet_NaN()),
      Cell::Real(std::numeric_limits<double>::infinity()),
      Cell::Real(-std::numeric_limits<double>::infinity()),
      Cell::Text(""),
      Cell::Text(bytes),
      Cell::Bytes(""),
      Cell::Bytes(bytes),
      Cell::Bytes("plain text"),
      Cell::Bytes("\\x41"),
      Cell::Tree(tree),
      Cell::Tree(list),
      Cell::Tree(beyond),
  };
  for (const Cell& cell : cases) {
    std::string text;
    AppendJson(text, cell);
    EXPECT_EQ(text, DumpJson(SafeCell(ToJson(cell)))) << text;
    // A collected value handed on again writes the same.
    Json value = ToJson(cell);
    std::string again;
    AppendJson(again, Cell::Of(value));
    EXPECT_EQ(again, text);
  }
}

// JSON has no number for an infinite or not-a-number double: it travels as
// text the page shows and writes back, never as null, which reads as NULL.
TEST(Cell, InfinitiesAndNaNTravelAsText) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* json;
  } cases[] = {{kInf, R"("Infinity")"},
               {-kInf, R"("-Infinity")"},
               {std::numeric_limits<double>::quiet_NaN(), R"("NaN")"},
               {-std::numeric_limits<double>::quiet_NaN(), R"("NaN")"}};
  for (const auto& c : cases) {
    std::string text;
    AppendJson(text, Cell::Real(c.value));
    EXPECT_EQ(text, c.json);
    EXPECT_EQ(DumpJson(ToJson(Cell::Real(c.value))), c.json);
    // A double that reached a collected result as a number is sent the same.
    EXPECT_EQ(DumpJson(SafeCell(Json(c.value))), c.json);
  }
  QueryResult r;
  r.rows = std::vector<Row>{{Json(kInf), Json(1.5)}};
  EXPECT_NE(DumpJson(Json(r)).find(R"("rows":[["Infinity",1.5]])"), std::string::npos);
}

TEST(Cell, BinaryValuesReachThePageExactly) {
  struct Case {
    std::string bytes;
    std::string json;  // what the page receives
  } cases[] = {
      {"", R"("")"},
      {"GIF89a", R"("GIF89a")"},                      // UTF-8 text as itself
      {"caf\xc3\xa9 \"q\"", R"("caf\u00e9 \"q\"")"},  // escaped as any text
      {std::string("\x89PNG\r\n\x1a\n\0", 9), R"("\\x89504e470d0a1a0a00")"},
      {std::string("\0\xff'", 3), R"("\\x00ff27")"},
      {"\xc3", R"("\\xc3")"},         // a cut-off sequence is not text
      {"\\x41", R"("\\x5c783431")"},  // text that reads as the hex form is hex itself
      {"\\y", R"("\\y")"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendJson(text, Cell::Bytes(c.bytes));
    // Json's dump writes é as its bytes: compare the parsed values.
    EXPECT_EQ(Json::parse(text), Json::parse(c.json)) << c.json;
    std::string back;
    std::string form = ToJson(Cell::Bytes(c.bytes)).get<std::string>();
    if (BytesFromHexForm(form, back)) {
      EXPECT_EQ(back, c.bytes) << c.json;
    } else {
      EXPECT_EQ(form, c.bytes) << c.json;
    }
  }
  std::string out;
  EXPECT_FALSE(BytesFromHexForm("\\x0", out));
  EXPECT_FALSE(BytesFromHexForm("\\xzz", out));
  EXPECT_FALSE(BytesFromHexForm("x00", out));
  EXPECT_TRUE(BytesFromHexForm("\\x0A", out));
  EXPECT_EQ(out, "\n");
}

TEST(Cell, NumbersAreJsonNumbersOnlyWhenExact) {
  struct Case {
    const char* server;
    const char* json;
  } cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {"12.50", "12.5"},
      {"0.1", "0.1"},
      {"-0.000", "-0.0"},
      {"100.000000", "100.0"},
      {"1e+20", "1e+20"},
      {"1.5E-7", "1.5e-07"},
      {"12345678901234.123456", R"("12345678901234.123456")"},
      {"0.30000000000000001", R"("0.30000000000000001")"},
      {"123456789012345678.5", R"("123456789012345678.5")"},
      {"NaN", R"("NaN")"},
      {"-Infinity", R"("-Infinity")"},
      {"1e400", R"("1e400")"},
      {"1.2.3", R"("1.2.3")"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendJson(text, DecimalCell(c.server));
    EXPECT_EQ(text, c.json) << c.server;
  }
}

// The decimal a text stands for, as sign, significant digits and the power
// of ten of the last one ("-12.50" is "-125e-1"); zero is "0".
std::string Normal(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  long exponent = 0;
  if (size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
    exponent = std::stol(std::string(s.substr(e + 1)));
    s = s.substr(0, e);
  }
  std::string digits;
  bool point = false;
  for (char c : s) {
    if (c == '.') {
      point = true;
      continue;
    }
    digits += c;
    if (point) --exponent;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return "0";
  return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

TEST(Cell, DecimalsAreRealsExactlyWhenStrtodsDoubleSpellsThemBack) {
  // Random decimals of 1 to 20 digits with the point anywhere, beside the
  // edges: what DecimalCell makes of each against strtod and the double's
  // shortest text, bit for bit.
  std::vector<std::string> texts = {"0.0",
                                    "-0.0",
                                    "0.5",
                                    "-0.000",
                                    "999999999999999.0",
                                    "1000000000000000.5",
                                    "0.1",
                                    "0.30000000000000004",
                                    "0.0000000000000000000001",
                                    "0.00000000000000000000001",
                                    "123456789012345.6",
                                    "12345678901234.5",
                                    "9.999999999999999",
                                    "00012.340",
                                    "1.",
                                    ".5",
                                    "+1.5",
                                    "1e5",
                                    "1.5e-7"};
  uint64_t seed = 12345;
  auto next = [&] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
  for (int k = 0; k < 200000; ++k) {
    const int n = 1 + int(next() >> 33) % 20;
    std::string t;
    for (int j = 0; j < n; ++j) t += char('0' + (next() >> 40) % 10);
    t.insert(size_t(1 + (next() >> 35) % uint64_t(n)), ".");
    if (t.back() == '.') t += '0';
    if ((next() >> 50) & 1) t.insert(0, "-");
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    const Cell got = DecimalCell(t);
    const double want = std::strtod(t.c_str(), nullptr);
    char shortest[64];
    char* last = nlohmann::detail::to_chars(shortest, shortest + sizeof shortest, want);
    const bool exact = Normal(t) == Normal(std::string_view(shortest, size_t(last - shortest)));
    ASSERT_EQ(got.kind(), exact ? Cell::Kind::kReal : Cell::Kind::kText) << t;
    if (exact) {
      const double real = got.real();
      ASSERT_EQ(std::memcmp(&want, &real, sizeof want), 0) << t << " " << real;
    }
  }
}

// Results as drivers produce them: rows absent, or present with rows.
std::vector<QueryResult> Results() {
  QueryResult select;
  select.columns = std::vector<Column>{{"id", "INTEGER"}, {"name \"q\"", "TEXT"}};
  select.rows = std::vector<Row>{{Json(1), Json("a\xff")},
                                 {Json(nullptr), Json(1.5)},
                                 {Json(int64_t(9007199254740993)), Json::array({1, 2})}};
  select.duration = 1500;
  select.is_select = true;
  QueryResult no_rows;
  no_rows.columns = std::vector<Column>{{"n", "int8"}};
  no_rows.is_select = true;
  QueryResult no_set;
  no_set.columns = std::vector<Column>{};
  no_set.is_select = true;
  QueryResult refused;
  refused.error = "no such table: t";
  refused.duration = 7;
  QueryResult update;
  update.rows_affected = 3;
  update.duration = 12;
  QueryResult cut = select;
  cut.truncated = true;
  cut.truncated_at = 1000001;
  QueryResult with_error = select;  // SQLite: rows read before the statement failed
  with_error.error = "interrupted";
  return {select, no_rows, no_set, refused, update, cut, with_error};
}

// Collects the pieces an Output receives.
class Pieces : public Output {
 public:
  bool Write(std::string_view bytes) override {
    pieces.emplace_back(bytes);
    return accept;
  }
  std::string Joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
  std::vector<std::string> pieces;
  bool accept = true;
};

TEST(ResultWriter, WritesTheCollectedResultsJsonInAnyPieces) {
  for (const QueryResult& r : Results()) {
    const std::string want = DumpJson(Json(r));
    EXPECT_EQ(ResultJson(r), want);
    for (size_t flush : {size_t(1), size_t(16), size_t(1) << 16}) {
      Pieces out;
      ResultWriter writer(out, flush);
      Replay(r, writer);
      writer.Finish(SummaryOf(r));
      EXPECT_EQ(out.Joined(), want) << flush;
      EXPECT_TRUE(writer.committed());
    }
  }
}

TEST(ResultWriter, ARefusalDropsWhatIsNotSentYetAndKeepsWhatIs) {
  QueryResult rows = Results()[0];
  ResultSummary refused;
  refused.error = "division by zero";
  refused.duration = 9;

  // Nothing sent yet: the answer is the bare refusal, as collected.
  Pieces small;
  ResultWriter held(small);
  Replay(rows, held);
  EXPECT_FALSE(held.committed());
  held.Finish(refused);
  CollectingSink collected;
  Replay(rows, collected);
  EXPECT_EQ(small.Joined(), DumpJson(Json(std::move(collected).Result(refused))));
  EXPECT_EQ(small.Joined(), R"({"columns":null,"rows":null,"rowsAffected":0,"duration":9,)"
                            R"("error":"division by zero","isSelect":false})");

  // Rows already sent stay: the error comes inside the answer after them.
  Pieces sent;
  ResultWriter flowing(sent, 1);
  Replay(rows, flowing);
  EXPECT_TRUE(flowing.committed());
  flowing.Finish(refused);
  Json answer = Json::parse(sent.Joined());
  EXPECT_EQ(answer["rows"].size(), 3u);
  EXPECT_EQ(answer["error"], "division by zero");
  EXPECT_EQ(answer["isSelect"], true);
}

TEST(ResultWriter, StopsWritingOnceTheOutputIsGone) {
  Pieces out;
  out.accept = false;
  ResultWriter writer(out, 1);
  Replay(Results()[0], writer);
  EXPECT_TRUE(writer.gone());
  writer.Finish(SummaryOf(Results()[0]));
  EXPECT_EQ(out.pieces.size(), 1u);  // the refused piece, and nothing after it
}

}  // namespace
}  // namespace ostrel::driver
