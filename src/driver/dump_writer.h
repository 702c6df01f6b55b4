// The two halves every SQL dump shares:
//
//   - DumpPlan: the dump as an ordered list of phases — its header, the
//     drops of what it makes again, the schema objects its tables need, each
//     table's CREATE, rows and what follows its rows, the constraints made
//     once every table holds its rows, the modules (views, routines,
//     triggers) made after them, and a footer. A driver reads what it needs, fills the phases
//     with steps that write to the spool, and Write runs them in that order.
//   - InsertWriter: a table's rows as INSERT statements, in the form an
//     InsertForm gives (the table's written name, the dialect's quoting and
//     literals, rows per statement, a batch terminator such as GO or /, text
//     around each statement), with a per-column hook for the values a server
//     writes its own way. Rows come either as cells (a ResultSink, for
//     drivers whose results are cells) or as literals the driver makes from
//     its client library's values (BeginRow/EndRow), so that the statement
//     text is framed in one place whatever the source of the values.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/dialect.h"
#include "driver/driver.h"
#include "driver/spool.h"

namespace ostrel::driver {

// The phases of a dump, in the order they are written.
class DumpPlan {
 public:
  using Step = std::function<void(DumpSpool&)>;

  // A table's three steps; any may be empty.
  struct Table {
    Step create;      // its CREATE statement (and what belongs to it)
    Step rows;        // its rows
    Step after_rows;  // what is made after its rows: indexes, identity positions
  };

  void Header(Step step) { Add(header_, std::move(step)); }
  void Drops(Step step) { Add(drops_, std::move(step)); }
  void SchemaObjects(Step step) { Add(objects_, std::move(step)); }
  void AddTable(Table table) { tables_.push_back(std::move(table)); }
  void Constraints(Step step) { Add(constraints_, std::move(step)); }
  void Modules(Step step) { Add(modules_, std::move(step)); }
  void Footer(Step step) { Add(footer_, std::move(step)); }

  // Runs every step, phase by phase and in the order each was added; a
  // step's exception stops the dump and is passed on.
  void Write(DumpSpool& out) const;

 private:
  static void Add(std::vector<Step>& phase, Step step) {
    if (step) phase.push_back(std::move(step));
  }
  std::vector<Step> header_, drops_, objects_;
  std::vector<Table> tables_;
  std::vector<Step> constraints_, modules_, footer_;
};

// How a dump writes one table's rows as INSERTs. A statement is
//
//   before "INSERT INTO " table " (" columns ")" values rows ";" after
//
// with one row as " (v, …)" and a line feed after the statement, or, with
// several rows per statement, each row on a line of its own ("\n(v, …)",
// ",\n" between them) and a blank line after the statement.
struct InsertForm {
  const Dialect* dialect = nullptr;  // quotes the column names, writes text literals
  std::string table;                 // the table as the statement names it
  std::string before;                // before each statement ("SET IDENTITY_INSERT t ON; ")
  std::string after;                 // after each statement's ";"
  std::string values = " VALUES";    // the words before the rows (" OVERRIDING … VALUES")
  size_t rows_per_statement = 1;
  // A batch terminator line (such as "GO\n") after every so many
  // statements and after the last when its batch is not yet closed; none
  // when either is empty.
  size_t statements_per_batch = 0;
  std::string batch_end;
  // Bytes as prefix + upper-case hex + suffix ("X'" … "'", "0x" … "").
  std::string bytes_prefix = "X'", bytes_suffix = "'";
  // Oracle's multi-row form: "INSERT ALL" + per row " INTO " table
  // " (" columns ")" values " (v, …)" + " SELECT 1 FROM DUAL".
  bool insert_all = false;
};

// A server's own writing of the value of column i (as the result describes
// it: its name and type; only its name when the columns were given by
// name): appends the literal to out and returns true, or returns false to leave the value to the
// form's default (NULL, numbers as they are, hex bytes, text and JSON documents as the dialect's
// literals).
using InsertValueHook =
    std::function<bool(size_t i, const Column& column, const Cell& cell, std::string& out)>;

// Where finished statements go when they are run rather than written to a
// file: each receives one statement's text (before … rows after, without the
// file's ";" and blank lines), to run as it comes.
using StatementOut = std::function<void(std::string&& statement)>;

class InsertWriter final : public ResultSink {
 public:
  // Writes the statements into a dump: ";", line feeds and batch lines
  // framed as the comment above InsertForm says.
  InsertWriter(DumpSpool& out, InsertForm form, InsertValueHook hook = {});
  // Hands each statement to each instead (batch terminators are not used).
  InsertWriter(StatementOut each, InsertForm form, InsertValueHook hook = {});

  // The columns of the rows, as a result names them (ResultSink) or by name.
  void Columns(const std::vector<Column>& columns) override;
  void ColumnNames(std::span<const std::string> names);

  // One row of cells, each written by the hook or the default.
  void Row(std::span<const Cell> cells) override;

  // One row of literals the caller makes: BeginRow opens the row and gives
  // the text to append to, Separator goes between two values, EndRow
  // closes it.
  std::string& BeginRow();
  void Separator() { text_ += ", "; }
  void EndRow();

  // Ends the open statement and batch; call once after the last row.
  void Finish();

  // The rows written so far.
  size_t rows() const { return rows_; }

  // The default literal of a cell, as Row writes it without a hook.
  void DefaultValue(const Cell& cell, std::string& out) const;

 private:
  void EndStatement();

  DumpSpool* out_ = nullptr;
  StatementOut each_;
  InsertForm form_;
  InsertValueHook hook_;
  std::vector<Column> columns_;
  std::string head_;  // before … values of every statement (insert_all: of every row)
  std::string text_;  // the statement being written
  size_t in_statement_ = 0;
  size_t in_batch_ = 0;
  size_t rows_ = 0;
};

}  // namespace ostrel::driver
