// sync::DataComparer — the rows of a source database against a target
// database, by primary key, and the script that makes the target's rows
// equal the source's.
//
// Reads go through each side's driver with that side's database in
// ExecOptions::database; nothing is written to either side. Counts and
// single-row look-ups use Execute; row reads use Stream, whole rows ordered
// by the key (numeric key columns by value, others by their bytes), and the
// two sides are merged as their rows arrive: the target's rows go to a
// temporary file first, the source's are matched against it one at a time,
// so memory does not grow with the tables. Keys are compared as typed
// tuples, never joined into one text; a key on both sides whose rows differ
// in any value is a row to update. Rows are compared and written in the
// source's columns that the target also holds.
//
// Keys as the target compares them. Where both sides speak one dialect and
// a text key's collation on the target takes different bytes for one key
// (MariaDB's case-insensitive and PAD SPACE collations), both sides read
// that key's sort key under the target's collation (Dialect::CollationKey)
// and are ordered and matched by it: a source row and a target row of one
// sort key are a row to update (its key written as the source's bytes),
// and source rows that share one sort key are a conflict — counted in the
// summary, named in a comment line of the script, and left alone (no
// INSERT that would fail, no DELETE of the target's row).
//
// Values as the server holds them: rows are equal when each value is of
// one kind with the same bytes or number, and an infinity or NaN equals no
// value of another kind; they are written as the target reads them back
// (Dialect::TextValueLiteral, NonFiniteLiteral, BytesLiteral).
//
// Each side's reads, and the target's statements, are spelled in that
// side's dialect (driver/dialect.h): its quoting, its qualified table, its
// text and binary literals. Values travel as the drivers deliver them,
// except that date-time columns are read as the server's own text (the
// dialect's TextOfColumn, with its fractions) and binary columns as
// hexadecimal where the driver does not deliver bytes (HexOfColumn).
//
// Windows. With a row cap (maxRows) or, for the script, a WHERE clause, each
// side reads only its first rows in key order (the WHERE applied to both).
// A key that one side's window lacks is looked up on the other side (on the
// source without the WHERE): a row is inserted only when its key is absent
// from the whole target, deleted only when its key is absent from the whole
// source. Rows outside the window are never touched.
//
// A comparer is built for one call and keeps nothing between calls; it is
// used from one thread. The drivers must outlive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/cell.h"
#include "driver/driver.h"
#include "sync/records.h"

namespace ostrel::sync {

class DataComparer {
 public:
  DataComparer(driver::Driver& source, driver::Driver& target, std::string source_database,
               std::string target_database, DataSyncOptions options);

  // One summary per source table that passes the filter, in the driver's
  // order. Fails only when the source tables cannot be listed ("failed to
  // get source tables: <cause>"); every other failure is its table's
  // compareError.
  std::vector<TableDataSummary> CompareSummary(const Context& ctx);

  // The script for one table: framed by the dialect's BeginSQL (none on
  // Oracle) and COMMIT when the options ask, with the dialect's database
  // selection where it has one, a comment line per key conflict, then the
  // INSERTs (as a dump's InsertWriter writes them, batch_size rows a
  // statement, one when it is 1 or less; INSERT ALL where the dialect has no
  // rows lists), the UPDATEs and the DELETEs, one statement a line. The text is
  // held in a temporary file and read from the returned reader. Fails with
  // the structure read's error, "table <name> has no primary key", "rows
  // arrived out of key order" or the error of the read that failed.
  std::unique_ptr<driver::TextReader> GenerateDataSyncScript(const Context& ctx,
                                                             const std::string& table);

 private:
  TableDataSummary CompareTable(const Context& ctx, const std::string& table);

  driver::Driver& source_;
  driver::Driver& target_;
  std::string source_database_;
  std::string target_database_;
  DataSyncOptions options_;
};

// How a column is read and written, by its type in the source structure.
enum class ColumnForm {
  kPlain,     // as delivered
  kNumeric,   // integers, decimals and floating-point numbers: keys bare
  kDateTime,  // DATE, DATETIME, TIMESTAMP, TIME: read as the server's text
  kBinary,    // BINARY, VARBINARY, the BLOBs, BIT: read as hexadecimal
};
ColumnForm FormOf(const std::string& column_type);

// The canonical text of a value: integers in decimal, reals in their
// shortest form, text unchanged, booleans "true" and "false", bytes as their
// decimal values between square brackets, null "<nil>".
std::string ValueText(const driver::Cell& cell);

// The SQL literal of a value in the target's dialect: text as its Literal,
// bytes (and a kBinary column's hexadecimal text) as its BytesLiteral.
std::string FormatValue(const driver::Cell& cell, const driver::Dialect& sql,
                        ColumnForm form = ColumnForm::kPlain);

// A key value in a WHERE condition: numeric columns' numbers bare, binary
// columns' as the dialect's binary literal, everything else quoted as text.
std::string KeyLiteral(const driver::Cell& cell, const driver::Dialect& sql, ColumnForm form);

}  // namespace ostrel::sync
