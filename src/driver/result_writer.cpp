#include "driver/result_writer.h"

namespace ostrel::driver {

ResultWriter::ResultWriter(Output& out, size_t flush_bytes) : out_(out), flush_bytes_(flush_bytes) {
  buffer_.reserve(flush_bytes_ + 4096);
}

void AppendColumnsJson(std::string& out, const std::vector<Column>& columns) {
  out += '[';
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    AppendJsonString(out, columns[i].name);
    out += ",\"type\":";
    AppendJsonString(out, columns[i].type);
    out += '}';
  }
  out += ']';
}

void ResultWriter::Columns(const std::vector<Column>& columns) {
  buffer_ += "{\"columns\":";
  AppendColumnsJson(buffer_, columns);
  columns_written_ = true;
}

void ResultWriter::Row(std::span<const Cell> cells) {
  if (gone_) return;
  if (!columns_written_) {
    buffer_ += "{\"columns\":null";
    columns_written_ = true;
  }
  buffer_ += rows_open_ ? ",[" : ",\"rows\":[[";
  rows_open_ = true;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) buffer_ += ',';
    AppendJson(buffer_, cells[i]);
  }
  buffer_ += ']';
  if (buffer_.size() >= flush_bytes_) Flush();
}

void ResultWriter::Finish(const ResultSummary& s) {
  bool is_select = s.is_select;
  if (!committed_ && !is_select && !s.error.empty()) {
    // Nothing has gone out: the answer is the bare summary, as collected.
    buffer_.clear();
    columns_written_ = rows_open_ = false;
  }
  if (committed_ && columns_written_) is_select = true;
  if (!columns_written_) buffer_ += "{\"columns\":null";
  buffer_ += rows_open_ ? "]" : ",\"rows\":null";
  buffer_ += ',';
  AppendSummaryFields(buffer_, s, is_select);
  buffer_ += '}';
  Flush();
}

void AppendSummaryFields(std::string& out, const ResultSummary& s, bool is_select) {
  out += "\"rowsAffected\":";
  AppendJsonInt(out, s.rows_affected);
  out += ",\"duration\":";
  AppendJsonInt(out, s.duration);
  if (!s.error.empty()) {
    out += ",\"error\":";
    AppendJsonString(out, s.error);
  }
  out += is_select ? ",\"isSelect\":true" : ",\"isSelect\":false";
  if (s.truncated) out += ",\"truncated\":true";
  if (s.truncated_at != 0) {
    out += ",\"truncatedAt\":";
    AppendJsonInt(out, s.truncated_at);
  }
}

void ResultWriter::Flush() {
  if (!gone_ && !buffer_.empty()) {
    committed_ = true;
    if (!out_.Write(buffer_)) gone_ = true;
  }
  buffer_.clear();
}

std::string ResultJson(const QueryResult& result) {
  std::string text;
  StringOutput out(text);
  ResultWriter writer(out);
  Replay(result, writer);
  writer.Finish(SummaryOf(result));
  return text;
}

}  // namespace ostrel::driver
