// The placeholders that stand for the user's names in what goes to an AI
// service: the database, table and column names of one request are replaced
// by neutral names (db_ and four letters, table_N, col_N_M) in the schema and
// in free text, and the placeholders in the reply are turned back into the
// real names. One map is built per request and dropped afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace ostrel::ai {

// A draw in [0, bound) from a uniform random source; bound > 0.
using Random = std::function<uint32_t(uint32_t bound)>;

// A random source on the operating system's generator.
Random SystemRandom();

struct SchemaColumn {
  std::string name;
  std::string type;  // as the driver reports it
  bool operator==(const SchemaColumn&) const = default;
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  bool operator==(const SchemaTable&) const = default;
};

void to_json(Json& j, const SchemaColumn& v);
void from_json(const Json& j, SchemaColumn& v);
void to_json(Json& j, const SchemaTable& v);
void from_json(const Json& j, SchemaTable& v);

// One structure difference as the summary sends it.
struct DiffEntry {
  std::string object_type;  // "objectType"
  std::string object_name;  // "objectName"
  std::string parent_name;  // "parentName"
  std::string diff_type;    // "diffType": "missing", "extra" or "modified"
  bool operator==(const DiffEntry&) const = default;
};
// The row counts of one table as the summary sends them.
struct TableCountSummary {
  std::string table_name;  // "tableName"
  int64_t to_insert = 0;   // "toInsert"
  int64_t to_update = 0;   // "toUpdate"
  int64_t to_delete = 0;   // "toDelete"
  bool operator==(const TableCountSummary&) const = default;
};
// Read from the comparison's records; their other keys are ignored.
void from_json(const Json& j, DiffEntry& v);
void from_json(const Json& j, TableCountSummary& v);

// The placeholders of a comparison summary. Table names (a difference's
// parentName when set, else its objectName, and each data summary's
// tableName) become table_1, table_2, … in order of first appearance; the
// names of columns, indexes, foreign keys and triggers become col_N,
// index_N, fk_N and trigger_N (object_N for any other kind under a table),
// numbered per kind in order of first appearance, one placeholder per name.
class DiffPlaceholders {
 public:
  // Replaces the names of entries and counts in place and returns the map.
  static DiffPlaceholders Anonymise(std::vector<DiffEntry>& entries,
                                    std::vector<TableCountSummary>& counts);
  // text with every placeholder replaced by its real name in one pass
  // (ReplaceLongestFirst); a placeholder the map does not hold stays as it is.
  std::string Restore(const std::string& text) const;

 private:
  std::string Placeholder(const std::string& prefix, const std::string& name);

  std::map<std::string, std::map<std::string, std::string>>
      forward_;                                               // prefix → name → placeholder
  std::vector<std::pair<std::string, std::string>> reverse_;  // placeholder → name
};

// text with the keys of pairs replaced by their values in one pass from the
// start: at each position the longest key that matches there is replaced
// (so col_1_10 is never read as col_1 and 10), and the text it is replaced
// by is never read again, so no value is changed by a later key. The first
// pair of a key wins; pairs with an empty key are skipped. Plain substrings:
// case-sensitive, no word boundaries.
std::string ReplaceLongestFirst(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& pairs);

// The placeholder map of one request. Tables are numbered from 1 in list
// order (table_1, …) and columns from 1 within their table (col_2_3 is the
// third column of the second table). A bare column name shared by several
// tables maps to the placeholder of the last of them. Not safe for
// concurrent mutation; built once and then only read.
class ObfuscationMap {
 public:
  // draw gives the database placeholder's four letters, each uniform in a–z.
  static ObfuscationMap BuildObfuscation(const std::vector<SchemaTable>& schema,
                                         const std::string& database, const Random& draw);

  // A copy of the schema with every name replaced; types and order kept.
  std::vector<SchemaTable> ObfuscateSchema(const std::vector<SchemaTable>& schema) const;
  // text with the database, table and bare column names replaced in one pass
  // (ReplaceLongestFirst: the longest real name at each position). A column
  // whose name holds a "." is not replaced in free text, and an empty
  // database name replaces nothing.
  std::string ObfuscateText(const std::string& text) const;
  // text with every placeholder replaced by its real name in one pass
  // (ReplaceLongestFirst: col_1_10 wins over col_1_1, and a restored name is
  // never read as a placeholder). Columns come back as their bare names; a
  // placeholder the map does not hold stays as it is.
  std::string DeobfuscateSQL(const std::string& text) const;

  const std::string& db_fake() const { return db_fake_; }
  const std::string& db_real() const { return db_real_; }
  const std::map<std::string, std::string>& table_map() const { return table_map_; }
  const std::map<std::string, std::string>& column_map() const { return column_map_; }

 private:
  std::map<std::string, std::string> table_map_;   // real table → table_N
  std::map<std::string, std::string> column_map_;  // "table.column" and bare column → col_N_M
  std::map<std::string, std::string> reverse_t_;   // table_N → real table
  std::map<std::string, std::string> reverse_c_;   // col_N_M → bare real column
  std::string db_fake_;
  std::string db_real_;
};

}  // namespace ostrel::ai
