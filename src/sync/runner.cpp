#include "sync/runner.h"

#include "driver/dialect.h"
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

const sqlscript::Rules& RulesOf(const driver::Dialect* dialect) {
  static const sqlscript::Rules generic;
  return dialect ? dialect->LexRules() : generic;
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

Syncer::Syncer(driver::StatementRunner& target, std::string type, const driver::Dialect* dialect,
               std::string database)
    : target_(target), type_(std::move(type)), dialect_(dialect), database_(std::move(database)) {}

SyncResult Syncer::ExecuteScript(const Context& ctx, const std::string& script,
                                 const Progress& progress) {
  SyncResult result;
  result.script = script;
  const sqlscript::Rules& rules = RulesOf(dialect_);
  struct Piece {
    std::string sql;
    bool refused;
  };
  std::vector<Piece> pieces;
  for (auto& s :
       sqlscript::Split(script, {sqlscript::FlavorOf(type_), sqlscript::SplitMode::kScript})) {
    Control control = TransactionControl(s.sql, rules);
    if (control == Control::kDrop) continue;
    pieces.push_back({std::move(s.sql), control == Control::kRefuse});
  }
  const int64_t total = int64_t(pieces.size());
  std::vector<std::string> errors;
  driver::ExecOptions options;
  options.database = database_;
  for (const auto& piece : pieces) {
    std::string error;
    if (piece.refused) {
      error = "transaction control is not run in sync scripts";
    } else {
      try {
        auto r = target_.Execute(ctx, piece.sql, options);
        if (r.error.empty()) {
          ++result.statements_run;
          result.rows_affected += r.rows_affected;
        } else {
          error = r.error;
        }
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "unknown error";
      }
    }
    if (!error.empty()) {
      errors.push_back("Error executing: " + CutUtf8(piece.sql, 50) + " - " + error);
    }
    if (progress) {
      std::string shown = CutUtf8(piece.sql, 80);
      if (shown.size() < piece.sql.size()) shown += "\u2026";
      progress(result.statements_run + int64_t(errors.size()), total, shown);
    }
  }
  result.success = errors.empty();
  if (!errors.empty()) result.errors = std::move(errors);
  return result;
}

}  // namespace ostrel::sync
