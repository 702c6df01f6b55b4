#include "sync/runner.h"

#include "sqlscript/lexer.h"
#include "sqlscript/splitter.h"

namespace ostrel::sync {
namespace {

enum class Control { kNone, kDrop, kRefuse };

// Whether the statement is transaction control, by its words alone.
Control TransactionControl(const std::string& statement, const sqlscript::Rules& rules) {
  auto code = sqlscript::CodeTokens(statement, rules);
  if (code.empty()) return Control::kDrop;
  using sqlscript::IsWord;
  if (IsWord(code[0], "ROLLBACK") || IsWord(code[0], "SAVEPOINT")) return Control::kRefuse;
  if (IsWord(code[0], "RELEASE") && code.size() > 1 && IsWord(code[1], "SAVEPOINT")) {
    return Control::kRefuse;
  }
  if (code.size() == 2 && IsWord(code[0], "START") && IsWord(code[1], "TRANSACTION")) {
    return Control::kDrop;
  }
  bool frame = IsWord(code[0], "BEGIN") || IsWord(code[0], "COMMIT") || IsWord(code[0], "END");
  if (frame && (code.size() == 1 || (code.size() == 2 && (IsWord(code[1], "TRANSACTION") ||
                                                          IsWord(code[1], "WORK"))))) {
    return Control::kDrop;
  }
  return Control::kNone;
}

}  // namespace

std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  // Back over continuation bytes to the start of the character cut through.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Json ProgressPayload(int64_t processed, int64_t total, const std::string& statement) {
  double percent = total > 0 ? double(processed) / double(total) * 100 : 0;
  return Json{
      {"processed", processed}, {"total", total}, {"percent", percent}, {"statement", statement}};
}

Syncer::Syncer(driver::StatementRunner& target, const sqlscript::Rules& rules, std::string database)
    : target_(target), rules_(rules), database_(std::move(database)) {}

// The statements of one script on its side, and how each is run.
struct ScriptRun {
  struct Piece {
    std::string sql;
    bool refused;
  };

  ScriptRun(Syncer& syncer, const std::string& script, std::string label)
      : syncer(syncer), label(std::move(label)) {
    for (auto& s : sqlscript::Split(script, {syncer.rules_, sqlscript::SplitMode::kScript})) {
      Control control = TransactionControl(s.sql, syncer.rules_);
      if (control == Control::kDrop) continue;
      pieces.push_back({std::move(s.sql), control == Control::kRefuse});
    }
  }

  // Runs one statement: its figures go to result; the error, or empty.
  std::string Run(const Context& ctx, const Piece& piece, SyncResult& result) const {
    if (piece.refused) return "transaction control is not run in sync scripts";
    driver::ExecOptions options;
    options.database = syncer.database_;
    try {
      auto r = syncer.target_.Execute(ctx, piece.sql, options);
      if (!r.error.empty()) return r.error;
      ++result.statements_run;
      result.rows_affected += r.rows_affected;
      return "";
    } catch (const std::exception& e) {
      std::string error = e.what();
      return error.empty() ? "unknown error" : error;
    }
  }

  Syncer& syncer;
  std::string label;
  std::vector<Piece> pieces;
};

namespace {

SyncResult RunAll(const Context& ctx, const std::vector<ScriptRun>& runs,
                  const Progress& progress) {
  SyncResult result;
  int64_t total = 0;
  for (const auto& run : runs) total += int64_t(run.pieces.size());
  std::vector<std::string> errors;
  for (const auto& run : runs) {
    for (const auto& piece : run.pieces) {
      std::string error = run.Run(ctx, piece, result);
      if (!error.empty()) {
        errors.push_back(run.label + "Error executing: " + CutUtf8(piece.sql, 50) + " - " + error);
      }
      if (progress) {
        std::string shown = CutUtf8(piece.sql, 80);
        if (shown.size() < piece.sql.size()) shown += "\u2026";
        progress(result.statements_run + int64_t(errors.size()), total, shown);
      }
    }
  }
  result.success = errors.empty();
  if (!errors.empty()) result.errors = std::move(errors);
  return result;
}

}  // namespace

SyncResult Syncer::ExecuteScript(const Context& ctx, const std::string& script,
                                 const Progress& progress) {
  std::vector<ScriptRun> runs;
  runs.emplace_back(*this, script, "");
  SyncResult result = RunAll(ctx, runs, progress);
  result.script = script;
  return result;
}

SyncResult ExecuteScripts(const Context& ctx, const std::vector<SideScript>& scripts,
                          const Progress& progress) {
  std::vector<ScriptRun> runs;
  std::string text;
  for (const auto& s : scripts) {
    runs.emplace_back(s.syncer, s.script, s.label.empty() ? "" : s.label + ": ");
    text += "-- " + s.label + "\n" + s.script;
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  SyncResult result = RunAll(ctx, runs, progress);
  result.script = std::move(text);
  return result;
}

}  // namespace ostrel::sync
