// sync::Syncer — runs a synchronisation script on the target, statement by
// statement, collecting failures instead of stopping.
//
// The script (generated, or as the user edited it) is cut into statements by
// the one SQL splitter under the target's rules: bodies of CREATE TRIGGER,
// PROCEDURE, FUNCTION and EVENT stay whole, backslash escapes count only on
// MySQL and MariaDB, and each statement keeps the comments before it.
//
// Transaction control. Statements run one at a time and nothing is undone
// when one fails, so the script's own frame does not run: START TRANSACTION,
// BEGIN, COMMIT and END (in any letter case) are dropped, as a BEGIN left open
// on SQLite would be rolled back when the connection closes; ROLLBACK and
// SAVEPOINT are not run and each adds an error line.
//
// Units. A step of several statements whose failure midway would lose data
// (a table rebuilt: created anew, the rows copied, the old one dropped) is
// marked by the line "-- unit of N statements" among the comments before
// its first statement (kUnitMark): its N statements run as one unit. On a
// server whose DDL is transactional (Dialect::TransactionalDDL) the unit
// runs inside a transaction of its own, rolled back when a statement fails;
// elsewhere the unit is written so that its destructive statements come
// after a check that fails when the copy is incomplete, and the statements
// after a failed one are not run. Either way a failed unit adds one error
// line and the run goes on with the next statement.
//
// A Syncer is for one call on one thread; the runner it is given must
// outlive it. ExecuteScripts runs several scripts, each with its own Syncer
// (a sync that writes both sides holds both sides' runners).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/dialect.h"
#include "driver/driver.h"
#include "sqlscript/lexer.h"
#include "sync/records.h"

namespace ostrel::sync {

// Called after each statement: statements handled so far (run or failed),
// their total, and the statement (its first 80 bytes and "…" when longer).
using Progress = std::function<void(int64_t processed, int64_t total, const std::string&)>;

class Syncer {
 public:
  // target runs the statements; rules are how the target's dialect reads
  // text (driver::Dialect::LexRules), which split the script; each statement
  // runs with database as its ExecOptions::database.
  Syncer(driver::StatementRunner& target, const sqlscript::Rules& rules, std::string database);
  // The same for a target driver of an SQL dialect, which also says whether
  // a unit runs in a transaction (TransactionalDDL, BeginSQL); a driver that
  // pools sessions (SessionPinner) runs each unit on one pinned session.
  Syncer(driver::Driver& target, const driver::Dialect& dialect, std::string database);

  // Runs every statement in order. Never throws for a statement: a failed one
  // adds "Error executing: <its first 50 bytes> - <error>" to errors and the
  // run goes on. success is true when no statement failed; warnings is
  // always null.
  SyncResult ExecuteScript(const Context& ctx, const std::string& script,
                           const Progress& progress = nullptr);

 private:
  friend struct ScriptRun;
  driver::StatementRunner& target_;
  const sqlscript::Rules rules_;
  std::string database_;
  std::string begin_;  // the transaction's start for a unit; "" to run it without one
  driver::Driver* driver_ = nullptr;  // to pin a unit's session on
};

// One script of a run over several sides: its Syncer (the side it runs on),
// the text, and the label that begins each of its error lines (empty for
// none).
struct SideScript {
  Syncer& syncer;
  const std::string& script;
  std::string label;
};

// Runs each script in turn on its own side, as ExecuteScript runs one: the
// progress counts the statements of all of them, the result adds their
// figures, and each error line begins with its script's label. script in
// the result is the scripts' texts, each after a comment line naming its
// label.
SyncResult ExecuteScripts(const Context& ctx, const std::vector<SideScript>& scripts,
                          const Progress& progress = nullptr);
// The comment line that opens a unit: kUnitMark, the number of its
// statements and " statements".
inline constexpr const char* kUnitMark = "-- unit of ";

// text cut to at most max bytes, ending on a whole UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max);

// The payload of "sync:progress": processed, total, percent (processed ÷
// total × 100, 0 when total is 0), statement.
Json ProgressPayload(int64_t processed, int64_t total, const std::string& statement);

}  // namespace ostrel::sync
