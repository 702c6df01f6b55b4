// Reading rows to import from workbooks (.xlsx, .xls) and JSON files, and
// writing them into a table.
//
// Files are streamed, never held whole: a preview converts its first rows
// and counts the rest; an import reads a file once, checking each row as it
// hands it to the caller. Functions here are safe to call from several
// threads at once on different files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "driver/dump_writer.h"

namespace ostrel::imports {

// One column of a file: a workbook's header cell or a JSON key, with the
// kind most of its values have ("number", "boolean", "string") and whether
// any row lacks a value.
struct ImportColumn {
  std::string name;
  std::string type = "string";
  bool nullable = true;
};
void to_json(Json& j, const ImportColumn& c);

// What a preview shows of a file: its columns, the first rows, the number of
// data rows in all, and for workbooks the sheets and the sheet read.
struct ImportPreview {
  std::vector<ImportColumn> columns;
  std::vector<std::vector<Json>> rows;
  int64_t total_rows = 0;
  std::vector<std::string> sheets;
  std::string active_sheet;
};
void to_json(Json& j, const ImportPreview& p);

// The workbook's sheet (the first when sheet is empty) with at most max_rows
// data rows converted (all when max_rows <= 0). Throws "open excel file: …",
// "excel file has no sheets", "sheet '<name>' not found", "read rows: …".
ImportPreview ParseExcelFile(const std::string& path, const std::string& sheet, int64_t max_rows);

// The records of a JSON file holding an array of objects (or one object),
// at most max_rows converted (all when max_rows <= 0); the columns are the
// keys of all records. Throws "read json file: …" or "invalid JSON format:
// expected array of objects or single object".
ImportPreview ParseJSONFile(const std::string& path, int64_t max_rows);

// One workbook cell's text as a value: null, a boolean, an integer, a double
// or the text unchanged.
Json inferValue(std::string_view text);

// Sets type and nullable of each column from the rows' values at its
// position.
void inferColumnTypes(std::vector<ImportColumn>& columns,
                      const std::vector<std::vector<Json>>& rows);

// The kind of file a path names, by its lower-cased ending.
enum class FileKind { kExcel, kJSON, kOther };
FileKind KindOf(const std::string& path);

// The failure of an import whose file changed while it was read.
inline constexpr const char* kFileChanged = "file changed while importing";

// A file read for an import, in one pass: its columns are known before its
// rows are read (a workbook's header row; for a JSON file the keys asked
// for), and Each reads the rows, checking them as it goes.
class RowFile {
 public:
  // Opens path (a workbook's sheet, empty = the first, whose header row it
  // reads; or a JSON file, whose columns are keys, each record's other keys
  // left out). Throws the workbook reader's errors, or "unsupported file
  // type".
  RowFile(std::string path, std::string sheet, std::vector<std::string> keys = {});

  const std::vector<ImportColumn>& Columns() const { return columns_; }

  // Reads the data rows, handing each (one value per column) to on_row;
  // returns their number. on_row's row is valid during the call only (its
  // values may be moved from). Throws the readers' errors, and
  // kFileChanged when the file is not as it was when opened.
  int64_t Each(const std::function<void(std::vector<Json>& row)>& on_row) const;

 private:
  struct Stamp {
    uint64_t size = 0, inode = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);

  std::string path_;
  std::string sheet_;
  FileKind kind_;
  std::vector<ImportColumn> columns_;
  Stamp stamp_;
};

// How formatSQLValue writes for a target.
struct LiteralForm {
  const driver::Dialect* dialect = nullptr;  // texts through its Literal
  // MySQL under NO_BACKSLASH_ESCAPES: a backslash is a plain byte, so texts
  // are quoted with single quotes doubled only.
  bool plain_backslashes = false;
  // Booleans as 1 and 0 (SQL Server, Oracle) instead of TRUE and FALSE.
  bool numeric_booleans = false;
};

// One value of a row as an SQL literal: NULL, digits, the shortest double
// text, TRUE/FALSE, a text literal; objects and arrays as the text literal
// of their JSON text (which json columns take).
std::string formatSQLValue(const Json& value, const LiteralForm& form);

// Rows of one INSERT statement: at most kBatchRows.
inline constexpr size_t kBatchRows = 100;

// Writes one row into writer: the values of row at positions, each as
// formatSQLValue writes it for form.
void WriteRow(driver::InsertWriter& writer, const std::vector<Json>& row,
              const std::vector<size_t>& positions, const LiteralForm& form);

// What the import's INSERT statements write: the table as form names it
// (form's dialect quotes the columns), the target columns by name, and the
// values as formatSQLValue writes them for literals. The statements are
// InsertWriter's, kBatchRows rows each.
struct InsertTarget {
  driver::InsertForm form;
  std::vector<std::string> columns;
  LiteralForm literals;
};

// Finished batches sent together (one round trip, see
// driver::StatementRunner::RunGroup, or one call of a bulk load), with the
// first data row (from 1) of each batch of kBatchRows rows: either the
// batches' INSERT statements, or the rows themselves (the values at the
// mapped positions, for a bulk load).
struct BatchGroup {
  std::vector<std::string> statements;
  std::vector<std::vector<Json>> rows;
  std::vector<int64_t> first_rows;
};

// Reads a file's rows on a thread of its own and builds their batches
// (kBatchRows rows each, the last one shorter) while the caller sends the
// groups before: reading the file and the server's work overlap. A group is
// handed over once it holds group_batches batches or group_bytes bytes of
// statement text, or at the end. At most three groups exist at a time (one
// being built, one waiting, the caller's), so memory does not grow with the
// file. Used by one caller thread.
class BatchReader {
 public:
  // Starts reading file (which must outlive the reader): with a target, into
  // its INSERT statements; without one, into rows of the values at
  // positions.
  BatchReader(const RowFile& file, std::optional<InsertTarget> target,
              std::vector<size_t> positions, size_t group_batches, size_t group_bytes);
  // Stops the reading thread (it ends at its next row) and waits for it.
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next group, valid until the next call; null after the last.
  // Rethrows the reading's failure ("file changed while importing", the
  // readers' errors) once the groups before it are taken.
  const BatchGroup* Next();

 private:
  void Read();
  // Hands the group being built over; false when the reader must stop.
  bool HandOver();

  const RowFile& file_;
  std::optional<InsertTarget> target_;
  std::vector<size_t> positions_;
  size_t group_batches_, group_bytes_;

  // The reading thread's own: the group being built.
  BatchGroup building_;
  size_t building_bytes_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<BatchGroup> ready_;  // guarded by mu_: built, not yet taken
  bool finished_ = false;            // guarded by mu_: the reading ended (error_ says how)
  bool stop_ = false;                // guarded by mu_: the caller wants no more
  std::exception_ptr error_;         // guarded by mu_
  BatchGroup taken_;                 // the caller's: the group Next returned last
  std::thread thread_;
};

}  // namespace ostrel::imports
