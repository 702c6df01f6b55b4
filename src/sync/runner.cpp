#include "sync/runner.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

// The number of statements of the unit that statement opens (its comments
// hold the line "-- unit of N statements"); 0 when it opens none.
size_t UnitSize(const std::string& statement) {
  size_t at = 0;
  while ((at = statement.find(kUnitMark, at)) != std::string::npos) {
    if (at == 0 || statement[at - 1] == '\n') {
      size_t n = 0, i = at + strlen(kUnitMark);
      while (i < statement.size() && std::isdigit(static_cast<unsigned char>(statement[i]))) {
        n = n * 10 + size_t(statement[i++] - '0');
      }
      if (statement.compare(i, 11, " statements") == 0) return n;
    }
    at += 1;
  }
  return 0;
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

Syncer::Syncer(driver::Driver& target, const driver::Dialect& dialect, std::string database)
    : target_(target),
      rules_(dialect.LexRules()),
      database_(std::move(database)),
      begin_(dialect.TransactionalDDL() ? dialect.BeginSQL() : ""),
      driver_(&target) {}

SyncResult Syncer::ExecuteScript(const Context& ctx, const std::string& script,
                                 const Progress& progress) {
  SyncResult result;
  result.script = script;
  struct Piece {
    std::string sql;
    bool refused;
  };
  std::vector<Piece> pieces;
  for (auto& s : sqlscript::Split(script, {rules_, sqlscript::SplitMode::kScript})) {
    Control control = TransactionControl(s.sql, rules_);
    if (control == Control::kDrop) continue;
    pieces.push_back({std::move(s.sql), control == Control::kRefuse});
  }
  const int64_t total = int64_t(pieces.size());
  std::vector<std::string> errors;
  driver::ExecOptions options;
  options.database = database_;
  int64_t processed = 0;
  driver::StatementRunner* on = &target_;
  // Runs one statement on `on`: its error, or "" when it ran.
  auto run = [&](const std::string& sql, int64_t* rows) -> std::string {
    try {
      auto r = on->Execute(ctx, sql, options);
      if (r.error.empty() && rows) *rows += r.rows_affected;
      return r.error;
    } catch (const std::exception& e) {
      std::string error = e.what();
      return error.empty() ? "unknown error" : error;
    }
  };
  auto report = [&](const std::string& sql) {
    if (!progress) return;
    std::string shown = CutUtf8(sql, 80);
    if (shown.size() < sql.size()) shown += "\u2026";
    progress(processed, total, shown);
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    const size_t unit = piece.refused ? 0 : UnitSize(piece.sql);
    if (unit > 1) {
      // The unit's statements, in a transaction where DDL is transactional;
      // the first failure ends the unit (rolled back there).
      const size_t end = std::min(pieces.size(), i + unit);
      std::string error, failed;
      std::unique_ptr<driver::Session> session;
      if (auto* pinner = driver_ ? driver_->Capability<driver::SessionPinner>() : nullptr) {
        try {
          session = pinner->Pin(ctx, database_);
          on = session.get();
        } catch (const std::exception& e) {
          error = e.what();
          failed = pieces[i].sql;
        }
      }
      bool begun = false;
      if (error.empty() && !begin_.empty()) {
        error = run(begin_, nullptr);
        begun = error.empty();
        if (!begun) failed = begin_;
      }
      int64_t rows = 0, done = 0;
      for (size_t k = i; k < end && error.empty(); ++k) {
        error = pieces[k].refused ? "transaction control is not run in sync scripts"
                                  : run(pieces[k].sql, &rows);
        if (!error.empty()) {
          failed = pieces[k].sql;
        } else {
          ++done;
        }
      }
      if (begun) {
        if (error.empty()) {
          error = run("COMMIT", nullptr);
          if (!error.empty()) failed = "COMMIT";
        } else {
          run("ROLLBACK", nullptr);
        }
      }
      on = &target_;
      if (error.empty() || !begun) {
        // Committed, or (no transaction) kept as far as it went.
        result.statements_run += done;
        result.rows_affected += rows;
      }
      if (!error.empty()) {
        errors.push_back("Error executing: " + CutUtf8(failed, 50) + " - " + error);
      }
      processed += int64_t(end - i);
      report(pieces[end - 1].sql);
      i = end - 1;
      continue;
    }
    std::string error;
    if (piece.refused) {
      error = "transaction control is not run in sync scripts";
    } else {
      int64_t rows = 0;
      error = run(piece.sql, &rows);
      if (error.empty()) {
        ++result.statements_run;
        result.rows_affected += rows;
      }
    }
    if (!error.empty()) {
      errors.push_back("Error executing: " + CutUtf8(piece.sql, 50) + " - " + error);
    }
    ++processed;
    report(piece.sql);
  }
  result.success = errors.empty();
  if (!errors.empty()) result.errors = std::move(errors);
  return result;
}

}  // namespace ostrel::sync
