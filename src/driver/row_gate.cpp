#include "driver/row_gate.h"

#include <algorithm>

namespace ostrel::driver {

RowGate::RowGate(int64_t row_cap, int64_t row_limit)
    : cap_(row_cap), limit_(row_limit), start_(std::chrono::steady_clock::now()) {}

void RowGate::NextResult() {
  if (rows_ > 0) kept_ = rows_;
  rows_ = 0;
}

int64_t RowGate::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start_)
      .count();
}

ResultSummary RowGate::Finish(ResultSummary summary) const {
  summary.duration = Elapsed();
  return MarkTruncated(std::move(summary));
}

ResultSummary RowGate::MarkTruncated(ResultSummary summary) const {
  const int64_t counted = rows_ > 0 ? rows_ : kept_;
  if (summary.is_select && cap_ > 0 && counted > cap_) {
    summary.truncated = true;
    summary.truncated_at = std::max(summary.truncated_at, counted);
  }
  return summary;
}

}  // namespace ostrel::driver
