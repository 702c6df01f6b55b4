// App's comparison and synchronisation operations: each builds a comparer or
// a runner for the one call from the active drivers and discards it after.
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/json_stream.h"
#include "sync/data.h"
#include "sync/runner.h"
#include "sync/structure.h"

namespace ostrel::app {
namespace {

// Returns the driver of a connected connection. A saved but unconnected id has none, which raises
// "source connection not found" or "target connection not found". Every caller looks up the source
// first, so when both are missing the error names the source.
std::shared_ptr<driver::Driver> Found(connection::Manager& manager, const std::string& id,
                                      const char* side) {
  auto drv = manager.GetDriver(id);
  if (!drv) throw Error(std::string(side) + " connection not found");
  return drv;
}

// The data direction's sides. "target_to_source" compares the target as the
// source and writes the source; "bidirectional" writes each side the rows
// it lacks, inserting only. Any other value is "source_to_target".
bool Reversed(const sync::DataSyncOptions& o) { return o.direction == "target_to_source"; }
// Matches the exact lowercase text. Any other spelling falls to source_to_target, as the comment
// above says.
bool BothWays(const sync::DataSyncOptions& o) { return o.direction == "bidirectional"; }

// The options of one half of a bidirectional sync: the rows the written
// side lacks are inserted; nothing is updated or deleted.
sync::DataSyncOptions InsertsOnly(sync::DataSyncOptions o) {
  // Used only when GenerateDataSyncScript builds a bidirectional script. CompareData keeps the
  // caller's options and zeroes only the update counts.
  o.insert_missing = true;
  o.update_different = false;
  o.delete_extra = false;
  return o;
}

// A runner on the side's driver: with its dialect, so that a script's units
// run in a transaction where its DDL is transactional.
std::unique_ptr<sync::Syncer> SyncerFor(driver::Driver& drv, const std::string& database) {
  // A driver whose SqlDialect() returns null gets a runner with default sqlscript::Rules.
  if (const driver::Dialect* dialect = drv.SqlDialect()) {
    return std::make_unique<sync::Syncer>(drv, *dialect, database);
  }
  return std::make_unique<sync::Syncer>(drv, sqlscript::Rules{}, database);
}

}  // namespace

sync::ComparisonResult App::CompareStructure(const std::string& source,
                                             const std::string& source_database,
                                             const std::string& target,
                                             const std::string& target_database,
                                             const sync::StructureSyncOptions& options) {
  Call call(*this);
  // The comparer is built and used within this one call. Nothing of it is kept in App between
  // calls.
  auto from = Found(*conn_mgr_, source, "source");
  auto to = Found(*conn_mgr_, target, "target");
  auto result =
      sync::StructureComparer(*from, *to, source_database, target_database, options).Compare(ctx_);
  result.source_connection = source;
  result.target_connection = target;
  return result;
}

std::string App::GenerateStructureSyncScript(
    const std::string& source, const std::string& source_database, const std::string& target,
    const std::string& target_database, const sync::StructureSyncOptions& options,
    const std::optional<std::vector<sync::StructureDifference>>& differences) {
  Call call(*this);
  auto from = Found(*conn_mgr_, source, "source");
  auto to = Found(*conn_mgr_, target, "target");
  sync::StructureComparer comparer(*from, *to, source_database, target_database, options);
  // Compares afresh rather than reusing an earlier result. When differences is given, it is passed
  // with the new comparison, and the tests show its selected flags choosing the statements.
  return comparer.GenerateScript(comparer.Compare(ctx_), differences);
}

sync::ComparisonResult App::CompareData(const std::string& source,
                                        const std::string& source_database,
                                        const std::string& target,
                                        const std::string& target_database,
                                        const sync::DataSyncOptions& options) {
  Call call(*this);
  auto from = Found(*conn_mgr_, source, "source");
  auto to = Found(*conn_mgr_, target, "target");
  const bool reversed = Reversed(options);
  // For target_to_source the comparer is built with the sides swapped, so its counts are those of
  // writing the source.
  auto summaries = reversed
                       ? sync::DataComparer(*to, *from, target_database, source_database, options)
                             .CompareSummary(ctx_)
                       : sync::DataComparer(*from, *to, source_database, target_database, options)
                             .CompareSummary(ctx_);
  // Worked example: source 3 rows, target 2, target_to_source. The swapped comparer reports
  // source_rows 2 and target_rows 3, and the swap here gives back 3 and 2. to_insert and to_delete
  // are left as the comparer computed them for the source.
  for (auto& s : summaries) {
    // The row counts keep their sides; the three counts are the written
    // side's.
    if (reversed) std::swap(s.source_rows, s.target_rows);
    // Each half of a bidirectional sync inserts only, so no row is counted as updated, whatever
    // update_different says.
    if (BothWays(options)) s.to_update = 0;
  }
  sync::ComparisonResult result;
  result.source_connection = source;
  result.source_database = source_database;
  result.target_connection = target;
  result.target_database = target_database;
  result.tables_compared = int64_t(summaries.size());
  for (const auto& s : summaries) {
    result.rows_to_insert += s.to_insert;
    result.rows_to_update += s.to_update;
    result.rows_to_delete += s.to_delete;
  }
  // When nothing was compared, data_summary stays unset; the page receives null rather than an
  // empty array.
  if (!summaries.empty()) result.data_summary = std::move(summaries);
  return result;
}

void App::GenerateDataSyncScript(const std::string& source, const std::string& source_database,
                                 const std::string& target, const std::string& target_database,
                                 const std::string& table, const sync::DataSyncOptions& options,
                                 JsonStream& out) {
  Call call(*this);
  auto from = Found(*conn_mgr_, source, "source");
  auto to = Found(*conn_mgr_, target, "target");
  // A reversed sync reads from the target and writes the source, using the caller's options. A
  // bidirectional call yields one half, with inserts only. The page gets the other half by calling
  // again with the sides exchanged.
  auto script = Reversed(options)
                    ? sync::DataComparer(*to, *from, target_database, source_database, options)
                          .GenerateDataSyncScript(ctx_, table)
                    : sync::DataComparer(*from, *to, source_database, target_database,
                                         BothWays(options) ? InsertsOnly(options) : options)
                          .GenerateDataSyncScript(ctx_, table);
  // Streams the script into out as a single JSON string.
  out.StringFrom(*script);
}

sync::SyncResult App::ExecuteSyncScript(const std::string& target,
                                        const std::string& target_database,
                                        const std::string& script, bool) {
  Call call(*this);
  auto to = Found(*conn_mgr_, target, "target");
  // The Syncer is a temporary that lives to the end of this statement. Each progress report emits
  // one "sync:progress" event while the script is still running.
  return SyncerFor(*to, target_database)
      ->ExecuteScript(ctx_, script,
                      [&](int64_t processed, int64_t total, const std::string& statement) {
                        Emit("sync:progress", sync::ProgressPayload(processed, total, statement));
                      });
}

sync::SyncResult App::ExecuteBidirectionalSync(const std::string& source,
                                               const std::string& source_database,
                                               const std::string& source_script,
                                               const std::string& target,
                                               const std::string& target_database,
                                               const std::string& target_script) {
  Call call(*this);
  auto from = Found(*conn_mgr_, source, "source");
  auto to = Found(*conn_mgr_, target, "target");
  auto on_target = SyncerFor(*to, target_database);
  auto on_source = SyncerFor(*from, source_database);
  // The target runner comes first in the list, so the target's script runs first. "Target" and
  // "Source" are the labels the results carry: the tests show them as error prefixes and script
  // headings.
  return sync::ExecuteScripts(
      ctx_, {{*on_target, target_script, "Target"}, {*on_source, source_script, "Source"}},
      [&](int64_t processed, int64_t total, const std::string& statement) {
        Emit("sync:progress", sync::ProgressPayload(processed, total, statement));
      });
}

// Returns the library defaults without a Call and without reading App state.
sync::StructureSyncOptions App::GetDefaultStructureOptions() {
  return sync::DefaultStructureOptions();
}

sync::DataSyncOptions App::GetDefaultDataOptions() { return sync::DefaultDataOptions(); }

}  // namespace ostrel::app
