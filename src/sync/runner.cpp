/*
 * Splits a sync script into statements under the target's lexing rules, drops the script's own
 * transaction frame, refuses other transaction control, and runs what is left one statement at a
 * time. Each failure becomes an error line and the run goes on. ScriptRun binds one script's
 * pieces to its Syncer. RunAll walks every ScriptRun in order and counts progress over all their
 * pieces. Pieces marked as a unit go to RunUnit, which can pin a session and wrap them in the
 * dialect's BEGIN and a COMMIT or ROLLBACK. All figures and errors collect in one SyncResult
 * shared by the scripts.
 */
#include "sync/runner.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sqlscript/lexer.h"
#include "sqlscript/splitter.h"

namespace ostrel::sync {
namespace {

// kDrop skips a statement silently and leaves it out of the progress total; kRefuse keeps it as a
// piece that fails with kRefused.
enum class Control { kNone, kDrop, kRefuse };

// Whether the statement is transaction control, by its words alone.
Control TransactionControl(const std::string& statement, const sqlscript::Rules& rules) {
  auto code = sqlscript::CodeTokens(statement, rules);
  // A statement of comments or blanks alone has no code tokens and is dropped, so " ;\n; " sends
  // nothing.
  if (code.empty()) return Control::kDrop;
  using sqlscript::IsWord;
  // Refused whatever words follow, so "ROLLBACK TO SAVEPOINT s" is refused as well.
  if (IsWord(code[0], "ROLLBACK") || IsWord(code[0], "SAVEPOINT")) return Control::kRefuse;
  if (IsWord(code[0], "RELEASE") && code.size() > 1 && IsWord(code[1], "SAVEPOINT")) {
    return Control::kRefuse;
  }
  // Only the bare two-word form is dropped; any further token leaves the statement to run as
  // written.
  if (code.size() == 2 && IsWord(code[0], "START") && IsWord(code[1], "TRANSACTION")) {
    return Control::kDrop;
  }
  // A trigger body's inner BEGIN and END never reach this check, because such a statement's first
  // token is CREATE.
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
  // Matches count only at the start of a line, so the mark is found in any comment line before the
  // statement's code.
  while ((at = statement.find(kUnitMark, at)) != std::string::npos) {
    if (at == 0 || statement[at - 1] == '\n') {
      size_t n = 0, i = at + strlen(kUnitMark);
      while (i < statement.size() && std::isdigit(static_cast<unsigned char>(statement[i]))) {
        n = n * 10 + size_t(statement[i++] - '0');
      }
      // "-- unit of 3 statements" gives 3; no digits gives 0, which opens no unit.
      if (statement.compare(i, 11, " statements") == 0) return n;
    }
    // Step past this match so a later line can still hold the real mark.
    at += 1;
  }
  return 0;
}

}  // namespace

// max counts bytes, and the text is assumed to be UTF-8.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  // Back over continuation bytes to the start of the character cut through.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Json ProgressPayload(int64_t processed, int64_t total, const std::string& statement) {
  // Guards total 0; 1 of 3 gives 33.333…
  double percent = total > 0 ? double(processed) / double(total) * 100 : 0;
  return Json{
      {"processed", processed}, {"total", total}, {"percent", percent}, {"statement", statement}};
}

// With this constructor begin_ stays empty and driver_ null, so units run without a transaction or
// a pinned session.
Syncer::Syncer(driver::StatementRunner& target, const sqlscript::Rules& rules, std::string database)
    : target_(target), rules_(rules), database_(std::move(database)) {}

Syncer::Syncer(driver::Driver& target, const driver::Dialect& dialect, std::string database)
    : target_(target),
      rules_(dialect.LexRules()),
      database_(std::move(database)),
      begin_(dialect.TransactionalDDL() ? dialect.BeginSQL() : ""),
      driver_(&target) {}

// The statements of one script on its side, and how each is run.
struct ScriptRun {
  struct Piece {
    std::string sql;
    bool refused;
  };

  ScriptRun(Syncer& syncer, const std::string& script, std::string label)
      : syncer(syncer), label(std::move(label)) {
    // Script mode keeps each statement's leading comments with it, which is where UnitSize looks
    // for the unit mark.
    for (auto& s : sqlscript::Split(script, {syncer.rules_, sqlscript::SplitMode::kScript})) {
      Control control = TransactionControl(s.sql, syncer.rules_);
      // Dropped statements never become pieces, so they add nothing to processed or total.
      if (control == Control::kDrop) continue;
      pieces.push_back({std::move(s.sql), control == Control::kRefuse});
    }
  }

  // Runs one statement on the side's runner.
  std::string Run(const Context& ctx, const std::string& sql, int64_t* rows) const {
    return Run(ctx, syncer.target_, sql, rows);
  }

  // Runs one statement on `on`: its error, or "" when it ran (its rows
  // added to *rows when given).
  std::string Run(const Context& ctx, driver::StatementRunner& on, const std::string& sql,
                  int64_t* rows) const {
    driver::ExecOptions options;
    options.database = syncer.database_;
    try {
      auto r = on.Execute(ctx, sql, options);
      // Rows count only for a statement that succeeded.
      if (r.error.empty() && rows) *rows += r.rows_affected;
      return r.error;
    } catch (const std::exception& e) {
      std::string error = e.what();
      return error.empty() ? "unknown error" : error;
    }
  }

  // Runs pieces [i, end) as one unit: in a transaction where the target's
  // DDL is transactional (on a pinned session where the driver pools them),
  // the first failure ending it. Its figures go to result when it committed
  // or ran without a transaction; the failed statement and its error, or
  // empty.
  std::pair<std::string, std::string> RunUnit(const Context& ctx, size_t i, size_t end,
                                              SyncResult& result) const {
    std::string error, failed;
    driver::StatementRunner* on = &syncer.target_;
    std::unique_ptr<driver::Session> session;
    // The session lives until RunUnit returns, so BEGIN, the statements and COMMIT or ROLLBACK all
    // run on one connection.
    if (auto* pinner =
            syncer.driver_ ? syncer.driver_->Capability<driver::SessionPinner>() : nullptr) {
      try {
        session = pinner->Pin(ctx, syncer.database_);
        on = session.get();
      } catch (const std::exception& e) {
        // A pin failure is charged to the unit's first statement; nothing runs and nothing is
        // counted.
        return {pieces[i].sql, e.what()};
      }
    }
    bool begun = false;
    if (!syncer.begin_.empty()) {
      error = Run(ctx, *on, syncer.begin_, nullptr);
      // When BEGIN fails, none of the unit's statements run.
      if (!error.empty()) return {syncer.begin_, error};
      begun = true;
    }
    int64_t rows = 0, done = 0;
    // The loop stops at the first error, so statements after it are not sent.
    for (size_t k = i; k < end && error.empty(); ++k) {
      error = pieces[k].refused ? kRefused : Run(ctx, *on, pieces[k].sql, &rows);
      if (!error.empty()) {
        failed = pieces[k].sql;
      } else {
        ++done;
      }
    }
    if (begun) {
      if (error.empty()) {
        error = Run(ctx, *on, "COMMIT", nullptr);
        if (!error.empty()) failed = "COMMIT";
      } else {
        // A ROLLBACK error is ignored; the reported error stays the statement that failed.
        Run(ctx, *on, "ROLLBACK", nullptr);
      }
    }
    // A rolled-back unit counts nothing. Without a transaction, the statements run before the
    // failure remain and count: in the MySQL unit test one unit statement of three counts.
    if (error.empty() || !begun) {
      // Committed, or (no transaction) kept as far as it went.
      result.statements_run += done;
      result.rows_affected += rows;
    }
    return {failed, error};
  }

  static constexpr const char* kRefused = "transaction control is not run in sync scripts";
  Syncer& syncer;
  std::string label;
  std::vector<Piece> pieces;
};

namespace {

SyncResult RunAll(const Context& ctx, const std::vector<ScriptRun>& runs,
                  const Progress& progress) {
  SyncResult result;
  int64_t total = 0;
  // Only kept pieces, across all scripts, make up the total.
  for (const auto& run : runs) total += int64_t(run.pieces.size());
  std::vector<std::string> errors;
  int64_t processed = 0;
  auto report = [&](const std::string& sql) {
    if (!progress) return;
    std::string shown = CutUtf8(sql, 80);
    if (shown.size() < sql.size()) shown += "\u2026";
    progress(processed, total, shown);
  };
  for (const auto& run : runs) {
    const auto& pieces = run.pieces;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto& piece = pieces[i];
      // A refused piece never opens a unit, and a unit of 0 or 1 runs as a single statement.
      const size_t unit = piece.refused ? 0 : UnitSize(piece.sql);
      if (unit > 1) {
        // A mark that claims more statements than remain is clipped at the end of its own script;
        // units never span scripts.
        const size_t end = std::min(pieces.size(), i + unit);
        auto [failed, error] = run.RunUnit(ctx, i, end, result);
        if (!error.empty()) {
          errors.push_back(run.label + "Error executing: " + CutUtf8(failed, 50) + " - " + error);
        }
        // Progress jumps by the whole unit and is reported once, with the unit's last statement:
        // processed goes 1, 4, 5 for a statement, a unit of three, then a statement.
        processed += int64_t(end - i);
        report(pieces[end - 1].sql);
        // The loop's ++i then lands on the first piece after the unit.
        i = end - 1;
        continue;
      }
      std::string error;
      if (piece.refused) {
        error = ScriptRun::kRefused;
      } else {
        int64_t rows = 0;
        error = run.Run(ctx, piece.sql, &rows);
        if (error.empty()) {
          ++result.statements_run;
          result.rows_affected += rows;
        }
      }
      if (!error.empty()) {
        errors.push_back(run.label + "Error executing: " + CutUtf8(piece.sql, 50) + " - " + error);
      }
      ++processed;
      report(piece.sql);
    }
  }
  result.success = errors.empty();
  // errors stays unset when nothing failed.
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
    // Each script ends with a newline, so the next label comment starts its own line.
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  SyncResult result = RunAll(ctx, runs, progress);
  result.script = std::move(text);
  return result;
}

}  // namespace ostrel::sync
