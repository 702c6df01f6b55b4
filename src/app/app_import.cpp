// The SQL-file import: the file's statements for the dialog, each statement
// of a run, and the whole file as one query.
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/json_stream.h"
#include "base/error.h"
#include "base/random.h"

namespace ostrel::app {

void App::ParseSQLFile(const std::string& connection_id, JsonStream& out) {
  Call call(*this);
  // The file reads as the connection's dialect reads text; without one, in
  // the standard's forms.
  sqlscript::Rules rules;
  if (!connection_id.empty()) {
    if (auto drv = conn_mgr_->GetDriver(connection_id)) {
      if (const driver::Dialect* dialect = drv->SqlDialect()) rules = dialect->LexRules();
    }
  }
  FileDialogOptions o;
  o.title = "Select SQL File";
  o.filters = {{"SQL Files (*.sql)", {"*.sql"}}, {"All Files (*.*)", {"*.*"}}};
  const std::string path = shell_ ? shell_->OpenFileDialog(o) : "";
  if (path.empty()) {
    out.Null();
    return;
  }
  auto spool = std::make_unique<imports::StatementSpool>();
  imports::SpoolSQLFile(path, rules, *spool);
  const size_t count = spool->size();
  const std::string run_id = NewUuid();
  import_runs_->Open(run_id, connection_id, std::move(spool));
  out.BeginObject();
  out.Key("runId");
  out.String(run_id);
  out.Key("filePath");
  out.String(path);
  out.Key("fileName");
  out.String(std::filesystem::path(path).filename().string());
  out.Key("count");
  out.Value(Json(int64_t(count)));
  out.Key("statements");
  out.BeginArray();
  for (const auto& s : import_runs_->Previews(run_id, 0, kFirstPreviews)) out.Value(Json(s));
  out.EndArray();
  out.EndObject();
}

std::vector<imports::SQLStatement> App::SQLFilePreviews(const std::string& run_id, int64_t from,
                                                        int64_t count) {
  Call call(*this);
  constexpr int64_t kMost = 1000;
  if (from < 0 || count <= 0) return {};
  return import_runs_->Previews(run_id, size_t(from), size_t(std::min(count, kMost)));
}

std::vector<imports::StepResult> App::RunSQLFileStatements(const std::string& connection_id,
                                                           const std::string& run_id,
                                                           const std::string& database,
                                                           int64_t from) {
  Call call(*this);
  auto drv = ActiveDriver(connection_id, kNotConnectedShort);
  return import_runs_->RunFileStatements(run_id, connection_id, drv, database,
                                         size_t(std::max<int64_t>(from, 0)), ctx_);
}

imports::StepResult App::ExecuteSQLStatement(const std::string& connection_id,
                                             const std::string& database,
                                             const std::string& statement,
                                             const std::string& run_id) {
  imports::StepResult step;
  try {
    Call call(*this);
    auto drv = conn_mgr_->GetDriver(connection_id);
    if (!drv) {
      step.error = "not connected";
      return step;
    }
    const imports::Plan plan = imports::PlanStatement(drv->SqlDialect(), database, statement);
    driver::ExecOptions options;
    options.database = plan.database;
    // A statement's rows are read and dropped: the dialog shows none.
    imports::DroppingSink drop;
    const auto start = std::chrono::steady_clock::now();
    driver::ResultSummary result;
    try {
      if (run_id.empty()) {
        result = drv->Stream(ctx_, plan.text, options, drop);
      } else {
        // A run keeps a session per database where sessions belong to one.
        auto* pinner = dynamic_cast<driver::SessionPinner*>(drv.get());
        const std::string key = pinner && pinner->SessionsPerDatabase() ? plan.database : "";
        result = import_runs_->Execute(run_id, connection_id, drv, key, ctx_, plan.text, options);
      }
    } catch (const std::exception& e) {
      result = {};
      result.error = e.what();
    }
    step.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (!result.error.empty()) {
      step.error = result.error;
      return step;
    }
    step.ok = true;
    if (plan.use) {
      step.new_database = *plan.use;
    } else {
      step.rows_affected = result.rows_affected;
    }
  } catch (const std::exception& e) {
    step.ok = false;
    step.error = e.what();
  }
  return step;
}

void App::EndSQLImport(const std::string& run_id) {
  Call call(*this);
  import_runs_->End(run_id);
}

void App::ImportSQL(const std::string& connection_id, const std::string& database) {
  Call call(*this);
  auto drv = ActiveDriver(connection_id, kNotConnectedShort);
  FileDialogOptions o;
  o.title = "Import SQL File";
  o.filters = {{"SQL Files (*.sql)", {"*.sql"}}, {"All Files (*.*)", {"*.*"}}};
  const std::string path = shell_ ? shell_->OpenFileDialog(o) : "";
  if (path.empty()) return;
  std::error_code size_error;
  const uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size == 0) throw Error("file is empty");
  sqlscript::Rules rules;
  if (const driver::Dialect* dialect = drv->SqlDialect()) rules = dialect->LexRules();
  auto spool = std::make_unique<imports::StatementSpool>();
  imports::SpoolSQLFile(path, rules, *spool);
  const size_t count = spool->size();

  // The file runs as the dialog runs it, on a run of its own, to its end or
  // its first failure.
  const std::string run_id = NewUuid();
  import_runs_->Open(run_id, connection_id, std::move(spool));
  struct End {
    imports::Runs& runs;
    const std::string& id;
    ~End() { runs.End(id); }
  } end{*import_runs_, run_id};
  const auto start = std::chrono::steady_clock::now();
  std::string current = database;
  std::string error;
  int64_t rows = 0;
  for (size_t next = 0; next < count && error.empty();) {
    auto steps = import_runs_->RunFileStatements(run_id, connection_id, drv, current, next, ctx_);
    if (steps.empty()) break;
    for (const auto& step : steps) {
      if (!step.ok) {
        error =
            step.error.empty() ? "statement " + std::to_string(next + 1) + " failed" : step.error;
        break;
      }
      if (!step.new_database.empty()) current = step.new_database;
      rows += step.rows_affected;
      ++next;
    }
  }

  // One history entry for the file, as for a query: its text (for a file
  // small enough to keep there), its rows, time and error.
  store::QueryHistoryEntry entry;
  entry.connection_id = connection_id;
  constexpr uintmax_t kHistoryText = 1 << 20;
  if (!size_error && size <= kHistoryText) {
    entry.query = imports::ReadWholeSQLFile(path);
  } else {
    entry.query = "-- " + std::filesystem::path(path).filename().string() + ": " +
                  std::to_string(count) + " statements";
  }
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  entry.row_count = rows;
  entry.error = error;
  try {
    store_->AddQueryHistory(entry);
  } catch (const std::exception&) {
    // The history is a convenience; the import's own outcome stands.
  }
  if (!error.empty()) throw Error(error);
}

}  // namespace ostrel::app
