#include "driver/row_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel::driver {
namespace {

TEST(RowGateTest, TheQueryTabsPairIsOneMillionShownOneMoreRead) {
  EXPECT_EQ(kRowCapShown, 1'000'000);
  EXPECT_EQ(kRowCapRead, kRowCapShown + 1);
}

// What a driver's loop sees when the server returns `offered` rows and the
// driver keeps offering them after Stopped (as one whose protocol drains the
// result must); `stopped_after` is the row after which Stopped turned true.
struct Outcome {
  std::vector<int64_t> passed;  // the rows (1-based) Take let through
  int64_t counted = 0;
  int64_t stopped_after = 0;  // 0: never
  bool truncated = false;
  int64_t truncated_at = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "passed";
  for (int64_t r : o.passed) os << ' ' << r;
  return os << " counted " << o.counted << " stopped after " << o.stopped_after << " truncated "
            << o.truncated << " at " << o.truncated_at;
}

Outcome Offer(int64_t cap, int64_t limit, int64_t offered) {
  RowGate gate(cap, limit);
  Outcome o;
  for (int64_t row = 1; row <= offered; ++row) {
    if (gate.Take()) o.passed.push_back(row);
    if (gate.Stopped() && o.stopped_after == 0) o.stopped_after = row;
  }
  o.counted = gate.rows();
  ResultSummary s;
  s.is_select = true;
  s = gate.Finish(s);
  o.truncated = s.truncated;
  o.truncated_at = s.truncated_at;
  return o;
}

std::vector<int64_t> Upto(int64_t n) {
  std::vector<int64_t> v;
  for (int64_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(RowGateTest, CapLimitBothAndNone) {
  struct Case {
    std::string name;
    int64_t cap, limit, offered;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"none", 0, 0, 5, {Upto(5), 5, 0, false, 0}},
      {"none, negative values", -1, -1, 5, {Upto(5), 5, 0, false, 0}},
      {"no rows", 3, 2, 0, {{}, 0, 0, false, 0}},
      {"cap", 3, 0, 8, {Upto(3), 8, 0, true, 8}},
      {"exactly at the cap", 5, 0, 5, {Upto(5), 5, 0, false, 0}},
      {"one past the cap", 5, 0, 6, {Upto(5), 6, 0, true, 6}},
      {"cap of one", 1, 0, 3, {Upto(1), 3, 0, true, 3}},
      {"limit", 0, 3, 8, {Upto(3), 3, 3, false, 0}},
      {"exactly at the limit", 0, 5, 5, {Upto(5), 5, 5, false, 0}},
      {"fewer rows than the limit", 0, 9, 4, {Upto(4), 4, 0, false, 0}},
      {"limit under the cap", 5, 3, 8, {Upto(3), 3, 3, false, 0}},
      {"cap under the limit", 2, 4, 8, {Upto(2), 4, 4, true, 4}},
      {"cap equal to the limit", 3, 3, 8, {Upto(3), 3, 3, false, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Offer(c.cap, c.limit, c.offered), c.want) << c.name;
  }
}

TEST(RowGateTest, FinishSetsTheDurationAndMarksOnlyARowResult) {
  RowGate gate(2, 0);
  for (int i = 0; i < 4; ++i) gate.Take();
  ResultSummary refused;
  refused.error = "no such table";
  refused.duration = -1;
  ResultSummary got = gate.Finish(refused);
  EXPECT_FALSE(got.truncated);
  EXPECT_EQ(got.truncated_at, 0);
  EXPECT_GE(got.duration, 0);
  EXPECT_EQ(got.error, "no such table");

  ResultSummary rows;
  rows.is_select = true;
  rows.rows_affected = 9;
  got = gate.Finish(rows);
  EXPECT_TRUE(got.truncated);
  EXPECT_EQ(got.truncated_at, 4);
  EXPECT_EQ(got.rows_affected, 9);
  // A count someone before the gate kept beyond its own stays the larger.
  rows.truncated_at = 40;
  EXPECT_EQ(gate.MarkTruncated(rows).truncated_at, 40);
  EXPECT_EQ(gate.MarkTruncated(rows).duration, 0);
}

TEST(RowGateTest, EachResultSetIsCountedAndLimitedOnItsOwn) {
  // Rows per result set → the count the summary reports.
  struct Case {
    std::vector<int64_t> sets;
    int64_t truncated_at;
  };
  const std::vector<Case> cases = {
      {{5}, 5},       {{5, 0}, 5},  // a later set without rows leaves the earlier one's count
      {{5, 4}, 4},                  // the latest set that had rows
      {{2, 6, 0}, 6},               // and never an earlier one's, once a later had rows
      {{5, 1}, 0},                  // under the cap: no cut
  };
  for (const Case& c : cases) {
    RowGate gate(3, 6);
    std::string name;
    for (int64_t n : c.sets) {
      gate.NextResult();
      for (int64_t i = 0; i < n; ++i) gate.Take();
      name += std::to_string(n) + " ";
    }
    ResultSummary s;
    s.is_select = true;
    EXPECT_EQ(gate.Finish(s).truncated_at, c.truncated_at) << name;
  }
  RowGate gate(0, 2);
  gate.Take();
  gate.Take();
  EXPECT_TRUE(gate.Stopped());
  gate.NextResult();
  EXPECT_FALSE(gate.Stopped());
  EXPECT_TRUE(gate.Take());
}

class Recorder : public ResultSink {
 public:
  void Columns(const std::vector<Column>& columns) override { columns_ = columns.size(); }
  void Row(std::span<const Cell> cells) override { values.push_back(cells[0].integer()); }
  size_t columns_ = 0;
  std::vector<int64_t> values;
};

TEST(RowGateTest, CappedSinkPassesTheFirstRowsAndCountsTheRest) {
  for (int64_t n : {0, 2, 3, 5}) {
    Recorder next;
    CappedSink cut(next, 3);
    cut.Columns({{"n", "int"}, {"m", "int"}});
    for (int64_t i = 1; i <= n; ++i) {
      Cell cell = Cell::Int(i);
      cut.Row(std::span<const Cell>(&cell, 1));
    }
    EXPECT_EQ(next.columns_, 2u);
    EXPECT_EQ(next.values, Upto(std::min<int64_t>(n, 3))) << n;
    EXPECT_EQ(cut.rows(), n);
    ResultSummary s;
    s.is_select = true;
    s.duration = 77;
    ResultSummary got = cut.Finish(s);
    EXPECT_EQ(got.truncated, n > 3) << n;
    EXPECT_EQ(got.truncated_at, n > 3 ? n : 0) << n;
    EXPECT_EQ(got.duration, 77);
  }
  Recorder all;
  CappedSink none(all, 0);
  for (int64_t i = 1; i <= 4; ++i) {
    Cell cell = Cell::Int(i);
    none.Row(std::span<const Cell>(&cell, 1));
  }
  EXPECT_EQ(all.values, Upto(4));
}

}  // namespace
}  // namespace ostrel::driver
