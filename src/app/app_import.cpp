// The SQL-file import: the file's statements for the dialog, each statement
// of a run, and the whole file as one query.
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/json_stream.h"
#include "base/error.h"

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
  out.BeginObject();
  out.Key("filePath");
  out.String(path);
  out.Key("fileName");
  out.String(std::filesystem::path(path).filename().string());
  out.Key("statements");
  out.BeginArray();
  imports::ReadSQLFile(path, rules, [&](imports::SQLStatement&& s) { out.Value(Json(s)); });
  out.EndArray();
  out.EndObject();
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
  ActiveDriver(connection_id, kNotConnectedShort);
  FileDialogOptions o;
  o.title = "Import SQL File";
  o.filters = {{"SQL Files (*.sql)", {"*.sql"}}, {"All Files (*.*)", {"*.*"}}};
  const std::string path = shell_ ? shell_->OpenFileDialog(o) : "";
  if (path.empty()) return;
  const std::string text = imports::ReadWholeSQLFile(path);
  imports::DroppingSink drop;
  driver::ResultSummary result = executor_->ExecuteQuery(connection_id, database, text, 0, drop);
  if (!result.error.empty()) throw Error(result.error);
}

}  // namespace ostrel::app
