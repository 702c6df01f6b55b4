// RunSQLFile — a file run as the SQL-file import's dialog runs it: the
// statements ParseSQLFile spooled in the back end, run through
// RunSQLFileStatements from the first on, following each USE, going on after
// a failure with the next statement (as "Skip & Continue" does), then
// EndSQLImport. For tests that restore files through the dialog's path.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"

namespace ostrel::testing {

struct SQLFileRun {
  std::string run_id;
  size_t count = 0;  // statements in the file
  size_t calls = 0;  // RunSQLFileStatements calls made
  // Each failure as "#<index from 1>: <error>\n<preview>".
  std::vector<std::string> failures;
};

// Runs the file ParseSQLFile answered with (parsed) on connection id from
// database; ends the run unless keep.
inline SQLFileRun RunParsedSQLFile(app::App& app, const std::string& id, std::string database,
                                   const Json& parsed, bool keep = false) {
  SQLFileRun out;
  out.run_id = parsed.at("runId").get<std::string>();
  out.count = parsed.at("count").get<size_t>();
  size_t next = 0;
  while (next < out.count) {
    Json steps = app::Invoke(app, "RunSQLFileStatements", {id, out.run_id, database, next});
    ++out.calls;
    if (steps.empty()) {
      out.failures.push_back("#" + std::to_string(next + 1) + ": no step");
      break;
    }
    for (const Json& step : steps) {
      if (step.contains("newDatabase")) database = step["newDatabase"].get<std::string>();
      if (step["ok"] != true) {
        Json preview = app::Invoke(app, "SQLFilePreviews", {out.run_id, next, 1});
        out.failures.push_back("#" + std::to_string(next + 1) + ": " + step.value("error", "") +
                               "\n" + (preview.empty() ? "" : preview[0].value("preview", "")));
      }
      ++next;
    }
  }
  if (!keep) app::Invoke(app, "EndSQLImport", {out.run_id});
  return out;
}

}  // namespace ostrel::testing
