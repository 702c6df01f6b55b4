// RowGate — how many of a statement's rows reach the sink, and what the
// summary says about the rest; written once for every driver's Stream.
//
// A driver makes one RowGate when Stream starts (it starts the clock for the
// summary's duration) and asks it about every row the server returns, before
// it reads the row's cells:
//
//   RowGate gate(options);
//   while (!gate.Stopped() && next row from the client library) {
//     if (!gate.Take()) continue;      // past the cap: counted, not read
//     read the cells, sink.Row(cells);
//   }
//   return gate.Finish(std::move(summary));  // duration, truncated, truncated_at
//
// The cap (ExecOptions.row_cap > 0) lets the first row_cap rows through and
// only counts the rest; the summary of a result with more rows than the cap
// says truncated, with truncated_at the full count. The limit
// (ExecOptions.row_limit > 0, for servers whose SQL has no LIMIT) ends the
// result after so many rows: Stopped tells the driver to fetch no further
// row, and Take refuses and does not count any row after it (for a driver
// whose protocol must still drain the result). Zero asks for neither, as whole-
// table readers (dumps, exports, data comparison) do. A driver never sets
// truncated itself.
//
// Not safe for concurrent use: one gate belongs to the one thread running the
// statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/driver.h"

namespace ostrel::driver {

// The row cap of the query tab, as one pair. The page is shown at most
// kRowCapShown rows of a result; the executor asks the driver for
// kRowCapRead (its ExecOptions.row_cap), one more, so that a cut is seen
// from the rows alone even where a driver could not count past its cap.
// Invariant: kRowCapRead == kRowCapShown + 1.
inline constexpr int64_t kRowCapShown = 1'000'000;
inline constexpr int64_t kRowCapRead = kRowCapShown + 1;

class RowGate {
 public:
  // The cap and limit of options (each <= 0: none); the duration is counted
  // from now.
  explicit RowGate(const ExecOptions& options) : RowGate(options.row_cap, options.row_limit) {}
  RowGate(int64_t row_cap, int64_t row_limit);
  RowGate(const RowGate&) = delete;
  RowGate& operator=(const RowGate&) = delete;

  // One more row of the current result set came from the server. true: read
  // its cells and hand it to the sink. false: it is past the cap (counted) or
  // past the limit (not counted). Inline: it runs once per row.
  bool Take() {
    if (Stopped()) return false;
    ++rows_;
    return cap_ <= 0 || rows_ <= cap_;
  }
  // The limit is reached: the result set has its last row.
  bool Stopped() const { return limit_ > 0 && rows_ >= limit_; }
  // A new result set starts (a text of several statements, where the driver
  // keeps the last one that has rows): the count and the limit start again.
  // The summary then counts the latest result set that had a row.
  void NextResult();
  // Rows of the current result set so far, counted past the cap.
  int64_t rows() const { return rows_; }
  // Nanoseconds since the gate was made.
  int64_t Elapsed() const;

  // summary with its duration set and marked as MarkTruncated marks it: what
  // a driver's Stream returns.
  ResultSummary Finish(ResultSummary summary) const;
  // summary as it is when it reports no rows (is_select false) or no more
  // rows than the cap; else with truncated set and truncated_at the larger
  // of its own and the count (of the latest result set that had a row).
  ResultSummary MarkTruncated(ResultSummary summary) const;

 private:
  const int64_t cap_;
  const int64_t limit_;
  const std::chrono::steady_clock::time_point start_;
  int64_t rows_ = 0;  // of the current result set
  int64_t kept_ = 0;  // of the latest earlier result set that had a row
};

// A ResultSink in front of another that passes on the first cap rows (every
// row when cap <= 0) and counts the rest, as App cuts a result to the rows
// the page is shown.
class CappedSink : public ResultSink {
 public:
  CappedSink(ResultSink& next, int64_t cap) : next_(next), gate_(cap, 0) {}
  void Columns(const std::vector<Column>& columns) override { next_.Columns(columns); }
  void Row(std::span<const Cell> cells) override {
    if (gate_.Take()) next_.Row(cells);
  }
  // Rows that came, passed on or not.
  int64_t rows() const { return gate_.rows(); }
  // summary marked as RowGate::MarkTruncated marks it, its duration kept.
  ResultSummary Finish(ResultSummary summary) const {
    return gate_.MarkTruncated(std::move(summary));
  }

 private:
  ResultSink& next_;
  RowGate gate_;
};

}  // namespace ostrel::driver
