// App's comparison and synchronisation operations: each builds a comparer or
// a runner for the one call from the active drivers and discards it after.
#include "app/app.h"
#include "app/json_stream.h"
#include "sync/data.h"
#include "sync/runner.h"
#include "sync/structure.h"

namespace ostrel::app {
namespace {

std::shared_ptr<driver::Driver> Found(connection::Manager& manager, const std::string& id,
                                      const char* side) {
  auto drv = manager.GetDriver(id);
  if (!drv) throw Error(std::string(side) + " connection not found");
  return drv;
}

}  // namespace

sync::ComparisonResult App::CompareStructure(const std::string& source,
                                             const std::string& source_database,
                                             const std::string& target,
                                             const std::string& target_database,
                                             const sync::StructureSyncOptions& options) {
  Call call(*this);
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
  auto summaries = sync::DataComparer(*from, *to, source_database, target_database, options)
                       .CompareSummary(ctx_);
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
  auto script = sync::DataComparer(*from, *to, source_database, target_database, options)
                    .GenerateDataSyncScript(ctx_, table);
  out.StringFrom(*script);
}

sync::SyncResult App::ExecuteSyncScript(const std::string& target,
                                        const std::string& target_database,
                                        const std::string& script, bool) {
  Call call(*this);
  auto to = Found(*conn_mgr_, target, "target");
  sync::Syncer syncer(*to, to->Type(), to->SqlDialect(), target_database);
  return syncer.ExecuteScript(
      ctx_, script, [&](int64_t processed, int64_t total, const std::string& statement) {
        Emit("sync:progress", sync::ProgressPayload(processed, total, statement));
      });
}

sync::StructureSyncOptions App::GetDefaultStructureOptions() {
  return sync::DefaultStructureOptions();
}

sync::DataSyncOptions App::GetDefaultDataOptions() { return sync::DefaultDataOptions(); }

}  // namespace ostrel::app
