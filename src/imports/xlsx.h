// A streaming reader of XLSX workbooks (Office Open XML spreadsheets) on
// libzip and libexpat: the sheet names, and each row of a sheet as the cell
// texts the workbook displays.
//
// Only the shared-string table is held while a sheet is read (one buffer
// plus offsets, at most kMaxSharedStrings bytes); every other part is parsed
// as it is inflated, so a hostile file costs time, not memory: a part that
// inflates past its stated size, a DOCTYPE, an XML token or a cell text past
// its cap, and elements nested past a small depth are refused.
//
// A Workbook is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::imports::xlsx {

// The caps of the reader.
inline constexpr size_t kMaxSharedStrings = size_t{256} << 20;  // bytes, with offsets
inline constexpr size_t kMaxCellText = size_t{1} << 20;         // bytes of one cell's text
inline constexpr size_t kMaxToken = size_t{16} << 20;           // bytes of XML between two events
inline constexpr int kMaxColumns = 16384;                       // XFD, the last column

// One row's cell texts, index 0 for column A; empty texts where the row has
// no cell (a row is as long as its last cell with a value).
using Row = std::vector<std::string>;

class Workbook {
 public:
  // Opens the workbook at path and reads its sheet list, styles and
  // workbook settings (not yet the shared strings). Throws Error with the
  // reader's message: the file cannot be opened, is a legacy (OLE2) or
  // encrypted workbook, is not a zip, or lacks its workbook part.
  explicit Workbook(const std::string& path);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The sheet names in workbook order.
  const std::vector<std::string>& Sheets() const;

  // Reads the sheet at index (of Sheets()) row by row, calling on_row for
  // each from the first row on: a row number that skips rows gives empty
  // rows for the skipped ones, and rows after the last row with a value
  // (empty or only styled) are not delivered. on_row returns false to stop.
  // Loads the shared strings on first use. Throws Error on a malformed or
  // hostile part.
  void ReadRows(size_t index, const std::function<bool(const Row&)>& on_row);

  // The reader's state, defined in xlsx.cpp.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The text a number cell shows under a format code (as in styles.xml; ""
// for General), for a workbook using the 1900 (or, with date1904, the 1904)
// date system. Exposed for tests.
std::string FormatNumber(double value, const std::string& code, bool date1904);

// The ECMA-376 format code of a built-in number format id, "" for General
// and for ids it does not define.
std::string BuiltinFormat(int id);

}  // namespace ostrel::imports::xlsx
