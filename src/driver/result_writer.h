// ResultWriter — writes a statement's result as the JSON text of its
// QueryResult while the rows arrive, so that no whole result is ever held:
// neither a tree of cells nor the whole text.
//
// The text is byte for byte DumpJson of the collected QueryResult (keys in
// the record's order, cells as AppendJson writes them). The columns and the
// rows come first, as the driver hands them over; the other fields follow
// from the summary at Finish. Pieces of about flush_bytes go to the Output;
// the first piece commits the answer.
//
// Before the first piece, nothing is decided: a failure thrown by then is
// answered by the caller its own way (an error status), and the summary of a
// refused statement (error set, is_select false) drops the columns and rows
// kept so far, giving the same answer as a collected result. Once
// rows have gone out they stay out: Finish with an error then ends the
// answer with those rows, the error inside it, and isSelect true.
//
// Not safe for concurrent use (one statement, one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/output.h"
#include "driver/driver.h"

namespace ostrel::driver {

class ResultWriter : public ResultSink {
 public:
  explicit ResultWriter(Output& out, size_t flush_bytes = size_t(1) << 16);
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  void Columns(const std::vector<Column>& columns) override;
  void Row(std::span<const Cell> cells) override;
  // Writes the fields after the rows and the last piece. Called once.
  void Finish(const ResultSummary& summary);

  // Whether a piece of the answer has been written.
  bool committed() const { return committed_; }
  // Whether the Output refused a piece (the peer has gone); later rows are
  // dropped without being formatted.
  bool gone() const { return gone_; }

 private:
  void Flush();

  Output& out_;
  size_t flush_bytes_;
  std::string buffer_;
  bool columns_written_ = false;
  bool rows_open_ = false;
  bool committed_ = false;
  bool gone_ = false;
};

// Appends the columns as both answer forms write them: a JSON array of
// {"name": …, "type": …}.
void AppendColumnsJson(std::string& out, const std::vector<Column>& columns);

// Appends the fields that follow the rows in both answer forms, from
// "rowsAffected" to "truncatedAt", without a leading comma.
void AppendSummaryFields(std::string& out, const ResultSummary& summary, bool is_select);

// The JSON text of a whole result through a ResultWriter.
std::string ResultJson(const QueryResult& result);

}  // namespace ostrel::driver
