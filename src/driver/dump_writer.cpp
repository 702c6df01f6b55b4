/*
 * Turns a dump into text. DumpPlan::Write runs its collected steps, phase by phase, into a spool.
 * InsertWriter frames table rows as INSERT statements, and it needs Columns or ColumnNames first
 * to build the head each statement shares. Rows then come through Row, or through BeginRow,
 * Separator and EndRow, and a statement closes when it is full or at Finish. Text goes either to
 * the spool with ';', line feeds and batch lines, or bare to a StatementOut callback.
 */
#include "driver/dump_writer.h"

#include "base/hex.h"
#include "base/number.h"

namespace ostrel::driver {

void DumpPlan::Write(DumpSpool& out) const {
  for (const auto* phase : {&header_, &drops_, &objects_}) {
    for (const auto& step : *phase) step(out);
  }
  for (const auto& t : tables_) {
    for (const auto* step : {&t.create, &t.rows, &t.after_rows}) {
      // A table's three steps may each be empty, unlike phase steps, which Add has already
      // filtered, so each is checked before it runs.
      if (*step) (*step)(out);
    }
  }
  for (const auto* phase : {&constraints_, &modules_, &footer_}) {
    for (const auto& step : *phase) step(out);
  }
}

InsertWriter::InsertWriter(DumpSpool& out, InsertForm form, InsertValueHook hook)
    : out_(&out), form_(std::move(form)), hook_(std::move(hook)) {
  // Zero would never equal the incremented in_statement_ in EndRow, so no statement would close
  // before Finish; it is taken as one.
  if (form_.rows_per_statement == 0) form_.rows_per_statement = 1;
}

InsertWriter::InsertWriter(StatementOut each, InsertForm form, InsertValueHook hook)
    : each_(std::move(each)), form_(std::move(form)), hook_(std::move(hook)) {
  if (form_.rows_per_statement == 0) form_.rows_per_statement = 1;
  // With no batch counting, in_batch_ stays zero, so Finish never writes to out_, which this
  // constructor leaves null.
  form_.statements_per_batch = 0;
  form_.batch_end.clear();
}

void InsertWriter::Columns(const std::vector<Column>& columns) {
  columns_ = columns;
  // In the INSERT ALL form, BeginRow writes before and "INSERT ALL" once per statement, so the
  // head holds only the part that repeats for every row.
  head_ = (form_.insert_all ? " INTO " : form_.before + "INSERT INTO ") + form_.table + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) head_ += ", ";
    head_ += form_.dialect->QuoteIdent(columns[i].name);
  }
  head_ += ")" + form_.values;
}

void InsertWriter::ColumnNames(std::span<const std::string> names) {
  std::vector<Column> columns(names.size());
  for (size_t i = 0; i < names.size(); ++i) columns[i].name = names[i];
  Columns(columns);
}

std::string& InsertWriter::BeginRow() {
  if (form_.insert_all) {
    if (in_statement_ == 0) text_ = form_.before + "INSERT ALL";
    text_ += head_;
    text_ += " (";
  } else if (in_statement_ == 0) {
    text_ = head_;
    text_ += form_.rows_per_statement > 1 ? "\n(" : " (";
  } else {
    text_ += ",\n(";
  }
  return text_;
}

void InsertWriter::EndRow() {
  text_ += ')';
  ++rows_;
  // With two rows a statement, the second EndRow closes the statement, and a third row stays open
  // until Finish closes it.
  if (++in_statement_ == form_.rows_per_statement) EndStatement();
}

void InsertWriter::EndStatement() {
  in_statement_ = 0;
  if (form_.insert_all) text_ += " SELECT 1 FROM DUAL";
  if (each_) {
    text_ += form_.after;
    // The moved-from text is cleared so the next statement starts from an empty string.
    each_(std::move(text_));
    text_.clear();
    return;
  }
  text_ += ';';
  text_ += form_.after;
  text_ += form_.rows_per_statement > 1 ? "\n\n" : "\n";
  // in_batch_ is counted only when both batch fields are set; with two statements a batch, the
  // second statement gets the terminator and the count restarts.
  if (form_.statements_per_batch && !form_.batch_end.empty() &&
      ++in_batch_ == form_.statements_per_batch) {
    text_ += form_.batch_end;
    in_batch_ = 0;
  }
  // text_ is left as it is, because the next BeginRow assigns it afresh while in_statement_ is
  // zero.
  out_->Write(text_);
}

void InsertWriter::Finish() {
  if (in_statement_) EndStatement();
  // A batch left partly filled, such as a third statement with two statements a batch, still gets
  // its terminator here.
  if (in_batch_) {
    out_->Write(form_.batch_end);
    in_batch_ = 0;
  }
}

void InsertWriter::Row(std::span<const Cell> cells) {
  static const Column kUnnamed;
  std::string& text = BeginRow();
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) text += ", ";
    // Cells beyond the known columns reach the hook with an empty column.
    const Column& column = i < columns_.size() ? columns_[i] : kUnnamed;
    if (!hook_ || !hook_(i, column, cells[i], text)) DefaultValue(cells[i], text);
  }
  EndRow();
}

void InsertWriter::DefaultValue(const Cell& cell, std::string& out) const {
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      out += "NULL";
      return;
    case Cell::Kind::kBool:
      out += cell.boolean() ? "1" : "0";
      return;
    case Cell::Kind::kInt:
      out += std::to_string(cell.integer());
      return;
    case Cell::Kind::kUInt:
      out += std::to_string(cell.unsigned_integer());
      return;
    case Cell::Kind::kReal:
      out += ShortestFloat(cell.real());
      return;
    case Cell::Kind::kBytes:
      out += form_.bytes_prefix;
      out += HexEncode(cell.text(), true);
      out += form_.bytes_suffix;
      return;
    case Cell::Kind::kTree:
      out += form_.dialect->Literal(cell.tree().dump());
      return;
    case Cell::Kind::kText:
      out += form_.dialect->Literal(cell.text());
      return;
  }
}

}  // namespace ostrel::driver
