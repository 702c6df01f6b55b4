#include "sync/records.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>

namespace ostrel::sync {
namespace {

using json_field::Read;

Json ListOrNull(const std::optional<std::vector<std::string>>& list) {
  return list ? Json(*list) : Json(nullptr);
}

const Json& Object(const Json& j, const char* what) {
  json_field::RequireObject(j, what);
  return j;
}

// The next code point of text at i (advancing i), case-folded; a byte that
// starts no well-formed sequence is returned as itself, negated, so that it
// equals only the same byte.
int32_t NextFolded(const uint8_t* text, int32_t& i, int32_t size) {
  UChar32 c = 0;
  int32_t at = i;
  U8_NEXT(text, i, size, c);
  if (c < 0) {
    i = at + 1;
    return -1 - text[at];
  }
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

bool Listed(std::string_view table, const std::optional<std::vector<std::string>>& list) {
  if (!list) return false;
  for (const auto& name : *list) {
    if (EqualFold(table, name)) return true;
  }
  return false;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Names longer than ICU's index type can count compare as bytes.
  if (a.size() > INT32_MAX / 2 || b.size() > INT32_MAX / 2) return a == b;
  auto pa = reinterpret_cast<const uint8_t*>(a.data());
  auto pb = reinterpret_cast<const uint8_t*>(b.data());
  int32_t na = int32_t(a.size()), nb = int32_t(b.size());
  int32_t i = 0, k = 0;
  while (i < na && k < nb) {
    if (NextFolded(pa, i, na) != NextFolded(pb, k, nb)) return false;
  }
  return i == na && k == nb;
}

bool ShouldIncludeTable(std::string_view table,
                        const std::optional<std::vector<std::string>>& include,
                        const std::optional<std::vector<std::string>>& exclude) {
  if (Listed(table, exclude)) return false;
  if (!include || include->empty()) return true;
  return Listed(table, include);
}

StructureSyncOptions DefaultStructureOptions() {
  StructureSyncOptions o;
  o.sync_tables = o.sync_columns = o.sync_indexes = o.sync_foreign_keys = true;
  o.sync_views = o.sync_triggers = true;
  o.create_missing = true;
  o.drop_extra = false;
  o.alter_different = true;
  o.preserve_data = true;
  o.drop_before_create = false;
  o.generate_script_only = false;
  o.use_transaction = true;
  return o;
}

DataSyncOptions DefaultDataOptions() {
  DataSyncOptions o;
  o.direction = "source_to_target";
  o.insert_missing = true;
  o.update_different = true;
  o.delete_extra = false;
  o.compare_by_primary_key = true;
  o.batch_size = 1000;
  o.use_transaction = true;
  o.max_rows = 0;
  o.generate_script_only = false;
  return o;
}

void to_json(Json& j, const StructureDifference& v) {
  j = Json{{"objectType", v.object_type},
           {"objectName", v.object_name},
           {"parentName", v.parent_name},
           {"diffType", v.diff_type},
           {"sourceDef", v.source_def},
           {"targetDef", v.target_def},
           {"sql", v.sql},
           {"selected", v.selected},
           {"dependencies", ListOrNull(v.dependencies)}};
}

void from_json(const Json& in, StructureDifference& v) {
  const Json& j = Object(in, "difference");
  v = StructureDifference{};
  Read(j, "objectType", v.object_type);
  Read(j, "objectName", v.object_name);
  Read(j, "parentName", v.parent_name);
  Read(j, "diffType", v.diff_type);
  Read(j, "sourceDef", v.source_def);
  Read(j, "targetDef", v.target_def);
  Read(j, "sql", v.sql);
  Read(j, "selected", v.selected);
  Read(j, "dependencies", v.dependencies);
}

void to_json(Json& j, const TableDataSummary& v) {
  j = Json{
      {"tableName", v.table_name}, {"sourceRows", v.source_rows}, {"targetRows", v.target_rows},
      {"toInsert", v.to_insert},   {"toUpdate", v.to_update},     {"toDelete", v.to_delete},
      {"hasPK", v.has_pk}};
  if (!v.compare_error.empty()) j["compareError"] = v.compare_error;
  if (v.conflicts) j["conflicts"] = v.conflicts;
}

void to_json(Json& j, const SkippedObject& v) {
  j = Json{{"objectType", v.object_type}, {"objectName", v.object_name}, {"error", v.error}};
}

void to_json(Json& j, const ComparisonResult& v) {
  j = Json{{"sourceConnection", v.source_connection},
           {"sourceDatabase", v.source_database},
           {"targetConnection", v.target_connection},
           {"targetDatabase", v.target_database},
           {"structureDiffs", v.structure_diffs ? Json(*v.structure_diffs) : Json(nullptr)},
           {"dataSummary", v.data_summary ? Json(*v.data_summary) : Json(nullptr)},
           {"tablesCompared", v.tables_compared},
           {"structureChanges", v.structure_changes},
           {"rowsToInsert", v.rows_to_insert},
           {"rowsToUpdate", v.rows_to_update},
           {"rowsToDelete", v.rows_to_delete}};
  if (v.skipped) j["skipped"] = *v.skipped;
}

void to_json(Json& j, const SyncResult& v) {
  j = Json{{"success", v.success},
           {"script", v.script},
           {"statementsRun", v.statements_run},
           {"rowsAffected", v.rows_affected},
           {"errors", ListOrNull(v.errors)},
           {"warnings", ListOrNull(v.warnings)}};
}

void to_json(Json& j, const StructureSyncOptions& v) {
  j = Json{{"syncTables", v.sync_tables},
           {"syncColumns", v.sync_columns},
           {"syncIndexes", v.sync_indexes},
           {"syncForeignKeys", v.sync_foreign_keys},
           {"syncViews", v.sync_views},
           {"syncTriggers", v.sync_triggers},
           {"createMissing", v.create_missing},
           {"dropExtra", v.drop_extra},
           {"alterDifferent", v.alter_different},
           {"preserveData", v.preserve_data},
           {"dropBeforeCreate", v.drop_before_create},
           {"includeTables", ListOrNull(v.include_tables)},
           {"excludeTables", ListOrNull(v.exclude_tables)},
           {"generateScriptOnly", v.generate_script_only},
           {"useTransaction", v.use_transaction}};
}

void from_json(const Json& in, StructureSyncOptions& v) {
  const Json& j = Object(in, "options");
  v = StructureSyncOptions{};
  Read(j, "syncTables", v.sync_tables);
  Read(j, "syncColumns", v.sync_columns);
  Read(j, "syncIndexes", v.sync_indexes);
  Read(j, "syncForeignKeys", v.sync_foreign_keys);
  Read(j, "syncViews", v.sync_views);
  Read(j, "syncTriggers", v.sync_triggers);
  Read(j, "createMissing", v.create_missing);
  Read(j, "dropExtra", v.drop_extra);
  Read(j, "alterDifferent", v.alter_different);
  Read(j, "preserveData", v.preserve_data);
  Read(j, "dropBeforeCreate", v.drop_before_create);
  Read(j, "includeTables", v.include_tables);
  Read(j, "excludeTables", v.exclude_tables);
  Read(j, "generateScriptOnly", v.generate_script_only);
  Read(j, "useTransaction", v.use_transaction);
}

void to_json(Json& j, const DataSyncOptions& v) {
  j = Json{{"direction", v.direction},
           {"insertMissing", v.insert_missing},
           {"updateDifferent", v.update_different},
           {"deleteExtra", v.delete_extra},
           {"compareByPrimaryKey", v.compare_by_primary_key},
           {"compareColumns", ListOrNull(v.compare_columns)},
           {"ignoreColumns", ListOrNull(v.ignore_columns)},
           {"includeTables", ListOrNull(v.include_tables)},
           {"excludeTables", ListOrNull(v.exclude_tables)},
           {"whereClause", v.where_clause},
           {"batchSize", v.batch_size},
           {"useTransaction", v.use_transaction},
           {"maxRows", v.max_rows},
           {"generateScriptOnly", v.generate_script_only}};
}

void from_json(const Json& in, DataSyncOptions& v) {
  const Json& j = Object(in, "options");
  v = DataSyncOptions{};
  Read(j, "direction", v.direction);
  Read(j, "insertMissing", v.insert_missing);
  Read(j, "updateDifferent", v.update_different);
  Read(j, "deleteExtra", v.delete_extra);
  Read(j, "compareByPrimaryKey", v.compare_by_primary_key);
  Read(j, "compareColumns", v.compare_columns);
  Read(j, "ignoreColumns", v.ignore_columns);
  Read(j, "includeTables", v.include_tables);
  Read(j, "excludeTables", v.exclude_tables);
  Read(j, "whereClause", v.where_clause);
  Read(j, "batchSize", v.batch_size);
  Read(j, "useTransaction", v.use_transaction);
  Read(j, "maxRows", v.max_rows);
  Read(j, "generateScriptOnly", v.generate_script_only);
}

}  // namespace ostrel::sync
