// The records of the comparison and synchronisation of two databases, as they
// cross the bound interface (the page sends the option records and receives
// the result records), their defaults, and the table filter both comparisons
// share.
//
// JSON: keys in the order given beside each record. Decoding an option
// record from the page follows the bound rule: a missing key or null gives
// the field's zero value (false, 0, "", null), not its default; a value of
// the wrong type is refused with the argument's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ostrel::sync {

// DifferenceType values.
inline constexpr std::string_view kMissing = "missing";    // only in the source
inline constexpr std::string_view kExtra = "extra";        // only in the target
inline constexpr std::string_view kModified = "modified";  // on both, defined differently

// One structure difference. objectType is "table", "column", "index",
// "foreignKey", "trigger" or "view"; parentName is the table of a column,
// index, foreign key or trigger, empty otherwise.
struct StructureDifference {
  std::string object_type;  // "objectType"
  std::string object_name;  // "objectName"
  std::string parent_name;  // "parentName"
  std::string diff_type;    // "diffType"
  std::string source_def;   // "sourceDef"
  std::string target_def;   // "targetDef"
  std::string sql;
  bool selected = false;
  // A missing table's referenced tables; null otherwise.
  std::optional<std::vector<std::string>> dependencies;
  bool operator==(const StructureDifference&) const = default;
};

// The data comparison of one table ("compareError" omitted when empty).
struct TableDataSummary {
  std::string table_name;  // "tableName"
  int64_t source_rows = 0;
  int64_t target_rows = 0;
  int64_t to_insert = 0;
  int64_t to_update = 0;
  int64_t to_delete = 0;
  bool has_pk = false;        // "hasPK"
  std::string compare_error;  // "compareError"
  // Groups of source rows whose keys the target takes for one key (under
  // its collation): left as they are, neither inserted nor updated nor
  // deleted. Omitted when 0.
  int64_t conflicts = 0;
  bool operator==(const TableDataSummary&) const = default;
};

// An object the structure comparison could not read and left out: its kind
// ("table" or "view"), its name (empty when a whole listing failed) and why.
struct SkippedObject {
  std::string object_type;  // "objectType"
  std::string object_name;  // "objectName"
  std::string error;
  bool operator==(const SkippedObject&) const = default;
};

// The result of either comparison.
struct ComparisonResult {
  std::string source_connection;
  std::string source_database;
  std::string target_connection;
  std::string target_database;
  std::optional<std::vector<StructureDifference>> structure_diffs;  // null when none
  std::optional<std::vector<TableDataSummary>> data_summary;        // null for structure
  int64_t tables_compared = 0;
  int64_t structure_changes = 0;
  int64_t rows_to_insert = 0;
  int64_t rows_to_update = 0;
  int64_t rows_to_delete = 0;
  // "skipped", omitted when none: the objects left out of the comparison.
  std::optional<std::vector<SkippedObject>> skipped;
  bool operator==(const ComparisonResult&) const = default;
};

// The outcome of running a script.
struct SyncResult {
  bool success = false;
  std::string script;
  int64_t statements_run = 0;
  int64_t rows_affected = 0;
  std::optional<std::vector<std::string>> errors;    // null when none
  std::optional<std::vector<std::string>> warnings;  // always null
  bool operator==(const SyncResult&) const = default;
};

struct StructureSyncOptions {
  bool sync_tables = false;
  bool sync_columns = false;
  bool sync_indexes = false;
  bool sync_foreign_keys = false;
  bool sync_views = false;
  bool sync_triggers = false;
  bool create_missing = false;   // `selected` of "missing" differences
  bool drop_extra = false;       // `selected` of "extra" differences
  bool alter_different = false;  // `selected` of "modified" differences
  bool preserve_data = false;
  bool drop_before_create = false;
  std::optional<std::vector<std::string>> include_tables;
  std::optional<std::vector<std::string>> exclude_tables;
  bool generate_script_only = false;
  bool use_transaction = false;  // frame the script with START TRANSACTION and COMMIT
  bool operator==(const StructureSyncOptions&) const = default;
};

struct DataSyncOptions {
  std::string direction;
  bool insert_missing = false;
  bool update_different = false;
  bool delete_extra = false;
  bool compare_by_primary_key = false;
  std::optional<std::vector<std::string>> compare_columns;
  std::optional<std::vector<std::string>> ignore_columns;
  std::optional<std::vector<std::string>> include_tables;
  std::optional<std::vector<std::string>> exclude_tables;
  std::string where_clause;
  int64_t batch_size = 0;
  bool use_transaction = false;
  int64_t max_rows = 0;
  bool generate_script_only = false;
  bool operator==(const DataSyncOptions&) const = default;
};

// The defaults the page starts from.
StructureSyncOptions DefaultStructureOptions();
DataSyncOptions DefaultDataOptions();

// Whether a table takes part: excluded when it equals a name of exclude
// ignoring case (Unicode simple case folding), else included when include
// is empty or holds it ignoring case. The exclude list wins.
bool ShouldIncludeTable(std::string_view table,
                        const std::optional<std::vector<std::string>>& include,
                        const std::optional<std::vector<std::string>>& exclude);

// Whether two texts are equal under Unicode simple case folding, code point
// by code point (so "STRASSE" differs from "straße", and the Kelvin sign
// equals "k"). Bytes that are not UTF-8 compare as themselves.
bool EqualFold(std::string_view a, std::string_view b);

void to_json(Json& j, const StructureDifference& v);
void from_json(const Json& j, StructureDifference& v);
void to_json(Json& j, const TableDataSummary& v);
void to_json(Json& j, const SkippedObject& v);
void to_json(Json& j, const ComparisonResult& v);
void to_json(Json& j, const SyncResult& v);
void to_json(Json& j, const StructureSyncOptions& v);
void from_json(const Json& j, StructureSyncOptions& v);
void to_json(Json& j, const DataSyncOptions& v);
void from_json(const Json& j, DataSyncOptions& v);

}  // namespace ostrel::sync
