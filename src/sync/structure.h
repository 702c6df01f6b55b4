// sync::StructureComparer — the structure of a source database against a
// target database, and the script that brings the target in line.
//
// Compare reads both catalogues through the drivers (it changes nothing on
// either side) and lists every difference in tables, columns, indexes,
// foreign keys, triggers and views, each with the statement that resolves it
// on the target. Whole tables are created and dropped in the target driver's
// own dialect (CreateTableSQL, DropTableSQL); every other statement is in the
// MySQL dialect with backquoted names, whatever the target.
//
// A comparer is built for one call and keeps nothing between calls; it is
// used from one thread. The drivers must outlive it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/driver.h"
#include "sync/records.h"

namespace ostrel::sync {

class StructureComparer {
 public:
  StructureComparer(driver::Driver& source, driver::Driver& target, std::string source_database,
                    std::string target_database, StructureSyncOptions options);

  // The differences, source to target, with sourceDatabase, targetDatabase,
  // tablesCompared (the filtered source tables) and structureChanges set;
  // structureDiffs is null when there are none. Fails only when a table
  // listing fails: "failed to get source tables: <cause>" (and target). An
  // object that cannot be read is left out and listed in skipped with its
  // reason, the rest compared: a table whose structure read failed on
  // either side ("failed to get structure of source table <name>: <cause>"),
  // or for which the target driver gives no CREATE or DROP text ("failed to
  // build CREATE TABLE for <name>: <cause>"); every view when a side's view
  // list fails ("failed to get source views: <cause>"); a view whose
  // definition the catalogue does not give.
  ComparisonResult Compare(const Context& ctx);

  // The script for the target: the selected differences of result, removals
  // first, then columns, whole tables (referenced tables before the tables
  // that reference them), indexes, views, triggers and foreign keys, each
  // under a comment line; framed by START TRANSACTION and COMMIT when the
  // options ask, with a USE line on a MySQL or MariaDB target. When ticks is
  // given (the page's differences), a difference is scripted only when ticks
  // holds one of the same object type, parent, name and difference type with
  // selected set; otherwise its own selected decides.
  std::string GenerateScript(
      const ComparisonResult& result,
      const std::optional<std::vector<StructureDifference>>& ticks = std::nullopt);

 private:
  driver::Driver& source_;
  driver::Driver& target_;
  std::string source_database_;
  std::string target_database_;
  StructureSyncOptions options_;
};

// The differences with the missing tables reordered among their own
// positions so that a table comes after the tables it depends on (a stable
// topological order; tables in a cycle keep their order after the rest).
std::vector<StructureDifference> SortCreateTables(std::vector<StructureDifference> diffs);

}  // namespace ostrel::sync
