// Bound operations that import the rows of workbooks and JSON files into a
// table.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "app/app.h"
#include "driver/driver.h"

namespace ostrel::app {
namespace {

using driver::ExecOptions;
using driver::QueryResult;

// Runs one statement; the server's refusal or the driver's error is thrown
// as an Error with its text.
void Run(driver::StatementRunner& on, const Context& ctx, const std::string& statement,
         const ExecOptions& options) {
  QueryResult result = on.Execute(ctx, statement, options);
  if (!result.error.empty()) throw Error(result.error);
}

// Whether the MySQL session reads backslashes as plain bytes.
bool NoBackslashEscapes(driver::StatementRunner& on, const Context& ctx,
                        const ExecOptions& options) {
  QueryResult mode = on.Execute(ctx, "SELECT @@SESSION.sql_mode", options);
  if (!mode.error.empty() || !mode.rows || mode.rows->empty() || (*mode.rows)[0].empty()) {
    return false;
  }
  const Json& cell = (*mode.rows)[0][0];
  return cell.is_string() &&
         cell.get_ref<const std::string&>().find("NO_BACKSLASH_ESCAPES") != std::string::npos;
}

// Batches sent in one round trip: at most this many, and no more once they
// hold this many bytes of text.
constexpr size_t kGroupBatches = 64;
constexpr size_t kGroupBytes = size_t{1} << 20;
// Batches written by one call of a bulk load.
constexpr size_t kBulkBatches = 100;

}  // namespace

std::string App::BrowseImportFile() {
  Call call(*this);
  if (!shell_) return "";
  FileDialogOptions o;
  o.title = "Select File to Import";
  o.filters = {{"Excel Files (*.xlsx, *.xls)", {"*.xlsx", "*.xls"}},
               {"JSON Files (*.json)", {"*.json"}},
               {"All Files (*.*)", {"*.*"}}};
  o.outlives_call = true;  // the preview and the import read the file
  return shell_->OpenFileDialog(o);
}

imports::ImportPreview App::PreviewImportFile(const std::string& file_path,
                                              const std::string& sheet) {
  Call call(*this);
  if (file_path.empty()) throw Error("no file path provided");
  switch (imports::KindOf(file_path)) {
    case imports::FileKind::kExcel:
      return imports::ParseExcelFile(file_path, sheet, 100);
    case imports::FileKind::kJSON:
      return imports::ParseJSONFile(file_path, 100);
    default:
      throw Error("unsupported file type: must be .xlsx, .xls, or .json");
  }
}

void App::ImportDataToTable(const std::string& connection_id, const std::string& database,
                            const std::string& table, const std::string& file_path,
                            const std::string& sheet,
                            const std::map<std::string, std::string>& column_mapping,
                            bool truncate_first) {
  Call call(*this);
  auto drv = conn_mgr_->GetDriver(connection_id);
  if (!drv) throw Error("not connected", ErrorKind::kNotConnected);
  try {
    conn_mgr_->Get(connection_id);
  } catch (const std::exception& e) {
    std::string cause = e.what();
    if (cause.starts_with("connection not found")) throw;
    throw Error("connection not found: " + cause);
  }
  if (imports::KindOf(file_path) == imports::FileKind::kOther) {
    throw Error("unsupported file type");
  }
  const driver::Dialect* dialect = drv->SqlDialect();
  if (!dialect) throw driver::ErrNotSupported();
  // A JSON file's columns are the mapped keys (a record's others are not
  // read); a workbook's, its header row.
  std::vector<std::string> keys;
  if (imports::KindOf(file_path) == imports::FileKind::kJSON) {
    for (const auto& [key, target] : column_mapping) {
      if (!target.empty()) keys.push_back(key);
    }
  }
  std::optional<imports::RowFile> file;
  try {
    file.emplace(file_path, sheet, std::move(keys));
  } catch (const std::exception& e) {
    throw Error(std::string("parse file: ") + e.what());
  }

  // The mapped columns, in file order.
  std::vector<size_t> positions;
  std::vector<std::string> targets;
  const auto& columns = file->Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    auto it = column_mapping.find(columns[i].name);
    if (it == column_mapping.end() || it->second.empty()) continue;
    positions.push_back(i);
    targets.push_back(it->second);
  }

  const Context& ctx = ctx_;
  const ExecOptions on{.database = database};
  std::unique_ptr<driver::Session> session;
  if (auto* pinner = drv->Capability<driver::SessionPinner>()) session = pinner->Pin(ctx, database);
  driver::StatementRunner& runner =
      session ? static_cast<driver::StatementRunner&>(*session) : *drv;

  imports::LiteralForm form{dialect};
  form.numeric_booleans = dialect->NumericBooleans();
  if (dialect->BackslashEscapes()) form.plain_backslashes = NoBackslashEscapes(runner, ctx, on);
  // A name with more than one "." means the one table the catalogue holds.
  if (positions.empty()) throw Error("no columns mapped for import");
  const driver::TableName resolved = drv->ResolveTable(ctx, database, table);
  const std::string target = dialect->QualifiedTable(database, resolved);

  // The server's bulk form where it has one; else INSERT texts. A load the
  // server refuses to begin (an unknown column) is left to the INSERTs,
  // whose first batch then reports the refusal as it always has.
  std::unique_ptr<driver::BulkLoad> bulk;
  if (auto* writer = drv->Capability<driver::BulkWriter>(); writer && session) {
    try {
      bulk = writer->BeginBulk(ctx, *session, database, resolved, targets);
    } catch (const Error&) {
      if (ctx.Done()) throw;
    }
  }
  std::optional<imports::InsertTarget> statements;
  if (!bulk) {
    statements.emplace();
    statements->columns = std::move(targets);
    statements->literals = form;
    statements->form.dialect = dialect;
    statements->form.table = target;
    if (!dialect->MultiRowInsert()) {
      statements->form.several_head = "INSERT ALL";
      statements->form.several_tail = "SELECT 1 FROM DUAL";
    }
  }

  // The file is read, and its batches built, on a thread of the reader's
  // own while the groups before are sent; each group is one round trip (or
  // one call of the bulk load), which stops at the first batch that fails.
  // The rows are checked as they are read: a malformed file fails at the
  // group that reaches the fault, and with truncate_first the transaction
  // takes back what was written. The first group is read before anything is
  // written, so that a file without rows, or a small malformed one, changes
  // nothing.
  imports::BatchReader batches(*file, std::move(statements), std::move(positions),
                               bulk ? kBulkBatches : kGroupBatches, kGroupBytes);
  auto next = [&]() -> const imports::BatchGroup* {
    try {
      return batches.Next();
    } catch (const Error& e) {
      if (std::string_view(e.what()) == imports::kFileChanged) throw;
      throw Error(std::string("parse file: ") + e.what());
    }
  };
  const imports::BatchGroup* first = next();
  if (!first) throw Error("no data to import");

  // With truncate_first, the delete and every batch are one transaction on
  // the pinned session: a failure rolls back to the rows the table had.
  bool in_transaction = false;
  const std::string begin = dialect->BeginSQL();
  if (truncate_first && session && !begin.empty()) {
    Run(runner, ctx, begin, on);
    in_transaction = true;
  }
  auto rollback = [&] {
    if (!in_transaction) return;
    in_transaction = false;
    try {
      if (!runner.Execute(ctx, "ROLLBACK", on).error.empty()) session->Discard();
    } catch (const std::exception&) {
      session->Discard();
    }
  };
  auto failed = [](const imports::BatchGroup& group, size_t batch, const std::string& error) {
    return Error("insert batch starting at row " + std::to_string(group.first_rows[batch]) + ": " +
                 error);
  };
  try {
    if (truncate_first) {
      try {
        Run(runner, ctx, "DELETE FROM " + target, on);
      } catch (const std::exception& e) {
        throw Error(std::string("truncate table: ") + e.what());
      }
    }
    for (const imports::BatchGroup* group = first; group; group = next()) {
      if (bulk) {
        std::span<const std::vector<Json>> rows(group->rows);
        const int64_t first_row = group->first_rows.front();
        driver::BulkResult r = bulk->Write(ctx, rows, first_row);
        if (r.error.empty()) continue;
        // The call took back all its rows: those of the batches before the
        // failing one go in again, so that the table holds what batches of
        // INSERTs would have left.
        if (r.failed_row) {
          size_t batch = *r.failed_row / imports::kBatchRows;
          if (batch == 0 || in_transaction ||
              bulk->Write(ctx, rows.first(batch * imports::kBatchRows), first_row).error.empty()) {
            throw failed(*group, batch, r.error);
          }
        }
        // The server named no row: batch by batch up to the one that fails.
        for (size_t batch = 0; batch < group->first_rows.size(); ++batch) {
          size_t from = batch * imports::kBatchRows;
          auto one = rows.subspan(from, std::min(imports::kBatchRows, rows.size() - from));
          driver::BulkResult again = bulk->Write(ctx, one, group->first_rows[batch]);
          if (!again.error.empty()) throw failed(*group, batch, again.error);
        }
        throw failed(*group, group->first_rows.size() - 1, r.error);
      }
      driver::GroupResult r = runner.RunGroup(ctx, group->statements, on);
      if (!r.error.empty()) {
        throw failed(*group, std::min(r.done, group->first_rows.size() - 1), r.error);
      }
    }
    if (in_transaction) {
      Run(runner, ctx, "COMMIT", on);
      in_transaction = false;
    }
  } catch (...) {
    rollback();
    throw;
  }
}

}  // namespace ostrel::app
