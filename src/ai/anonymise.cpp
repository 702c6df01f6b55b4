/*
 * Replaces a request's database, table and column names with numbered placeholders and turns
 * placeholders in a reply back into names, and does the same for the names in a comparison
 * summary. Every direction ends in ReplaceLongestFirst. It scans the text once from the start and,
 * at each position, tries the distinct key lengths longest first, so the replacement rules live in
 * one function. DiffPlaceholders grows its maps while Anonymise renames entries and counts, and
 * Restore later reads only reverse_. The per-request map is filled by its static builder and
 * afterwards only read.
 */
#include "ai/anonymise.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "base/random.h"

namespace ostrel::ai {

Random SystemRandom() {
  // limit is the largest multiple of bound not above UINT32_MAX. For bound 26, UINT32_MAX % 26 is
  // 21, so limit is 4294967274, which is 26 × 165191049. Only the 22 draws from limit up to
  // UINT32_MAX are thrown away, so each remainder comes from the same number of values.
  return [](uint32_t bound) -> uint32_t {
    // Rejection sampling keeps every value equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
      std::string bytes = RandomBytes(sizeof(uint32_t));
      uint32_t v = 0;
      // The bytes land in machine byte order, which does not affect uniformity.
      std::memcpy(&v, bytes.data(), sizeof v);
      if (v < limit) return v % bound;
    }
  };
}

void to_json(Json& j, const SchemaColumn& v) { j = Json{{"name", v.name}, {"type", v.type}}; }
void from_json(const Json& j, SchemaColumn& v) {
  json_field::RequireObject(j, "column");
  json_field::Read(j, "name", v.name);
  json_field::Read(j, "type", v.type);
}
void to_json(Json& j, const SchemaTable& v) { j = Json{{"name", v.name}, {"columns", v.columns}}; }
void from_json(const Json& j, SchemaTable& v) {
  json_field::RequireObject(j, "table");
  json_field::Read(j, "name", v.name);
  json_field::Read(j, "columns", v.columns);
}

std::string ReplaceLongestFirst(const std::string& text,
                                const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (text.empty()) return text;
  // Every key by its length, the first pair of a key winning; the lengths
  // longest first, so that at each position the longest key that matches is
  // found with one look-up per length.
  std::unordered_map<std::string_view, std::string_view> by_key;
  std::vector<size_t> lengths;
  for (const auto& [key, value] : pairs) {
    if (key.empty()) continue;
    // try_emplace keeps the first value of a repeated key, and a length is recorded only for a new
    // key. Every key view points into pairs, which the caller holds for the whole call.
    if (by_key.try_emplace(key, value).second) lengths.push_back(key.size());
  }
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  // unique removes repeats because the sort put equal lengths side by side: keys id, email and
  // users give 5, 5, 2, which becomes 5, 2.
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  std::string out;
  out.reserve(text.size());
  const std::string_view in(text);
  size_t at = 0, copied = 0;
  while (at < in.size()) {
    std::string_view value;
    size_t matched = 0;
    for (size_t n : lengths) {
      // This skips lengths that would run past the end. at < in.size() here, so the subtraction
      // cannot wrap.
      if (n > in.size() - at) continue;
      auto it = by_key.find(in.substr(at, n));
      if (it == by_key.end()) continue;
      value = it->second;
      matched = n;
      break;
    }
    // Unmatched bytes are not copied one by one; the whole run since the last replacement is
    // copied at the next match or at the end.
    if (matched == 0) {
      ++at;
      continue;
    }
    // copied then jumps past the match, so a value just written is never scanned again. With keys
    // table_1 and table_12, "table_12" tries length 8 first and is replaced whole.
    out.append(in, copied, at - copied);
    out.append(value);
    at += matched;
    copied = at;
  }
  out.append(in, copied);
  return out;
}

void from_json(const Json& j, DiffEntry& v) {
  json_field::RequireObject(j, "structure difference");
  json_field::Read(j, "objectType", v.object_type);
  json_field::Read(j, "objectName", v.object_name);
  json_field::Read(j, "parentName", v.parent_name);
  json_field::Read(j, "diffType", v.diff_type);
}

void from_json(const Json& j, TableCountSummary& v) {
  json_field::RequireObject(j, "data summary");
  json_field::Read(j, "tableName", v.table_name);
  json_field::Read(j, "toInsert", v.to_insert);
  json_field::Read(j, "toUpdate", v.to_update);
  json_field::Read(j, "toDelete", v.to_delete);
}

DiffPlaceholders DiffPlaceholders::Anonymise(std::vector<DiffEntry>& entries,
                                             std::vector<TableCountSummary>& counts) {
  static const std::map<std::string, std::string> kPrefixes = {
      {"column", "col_"}, {"index", "index_"}, {"foreignKey", "fk_"}, {"trigger", "trigger_"}};
  DiffPlaceholders p;
  // The tables first, in order of first appearance, then the names under them.
  for (const auto& e : entries) {
    // Every table is numbered before any name under it. In the test's summary this gives orders
    // table_1, items table_2, sales table_3 and, from the counts, customers table_4.
    p.Placeholder("table_", e.parent_name.empty() ? e.object_name : e.parent_name);
  }
  for (const auto& c : counts) p.Placeholder("table_", c.table_name);
  // Tables already hold their placeholders here, so these calls only look them up. An entry with
  // no parent, a view for instance, is named as a table.
  for (auto& e : entries) {
    if (e.parent_name.empty()) {
      e.object_name = p.Placeholder("table_", e.object_name);
      continue;
    }
    e.parent_name = p.Placeholder("table_", e.parent_name);
    // Kinds outside the four prefixes share object_. Numbering is per kind, not per table, so
    // "total" under two tables is col_1 both times.
    auto kind = kPrefixes.find(e.object_type);
    e.object_name =
        p.Placeholder(kind == kPrefixes.end() ? "object_" : kind->second, e.object_name);
  }
  for (auto& c : counts) c.table_name = p.Placeholder("table_", c.table_name);
  return p;
}

// The number is the count of names already under this prefix plus one. reverse_ gets each new pair
// once, in creation order, and a repeated name returns its first placeholder.
std::string DiffPlaceholders::Placeholder(const std::string& prefix, const std::string& name) {
  auto& names = forward_[prefix];
  auto it = names.find(name);
  if (it != names.end()) return it->second;
  std::string fake = prefix + std::to_string(names.size() + 1);
  names.emplace(name, fake);
  reverse_.emplace_back(fake, name);
  return fake;
}

std::string DiffPlaceholders::Restore(const std::string& text) const {
  return ReplaceLongestFirst(text, reverse_);
}

ObfuscationMap ObfuscationMap::BuildObfuscation(const std::vector<SchemaTable>& schema,
                                                const std::string& database, const Random& draw) {
  ObfuscationMap m;
  m.db_fake_ = "db_";
  // Each of the four draws has bound 26, giving one letter from a to z.
  for (int i = 0; i < 4; ++i) m.db_fake_ += static_cast<char>('a' + draw(26));
  m.db_real_ = database;
  for (size_t t = 0; t < schema.size(); ++t) {
    const SchemaTable& table = schema[t];
    std::string table_fake = "table_" + std::to_string(t + 1);
    m.table_map_[table.name] = table_fake;
    m.reverse_t_[table_fake] = table.name;
    for (size_t c = 0; c < table.columns.size(); ++c) {
      const std::string& column = table.columns[c].name;
      std::string column_fake = "col_" + std::to_string(t + 1) + "_" + std::to_string(c + 1);
      // A bare column name shared by tables is overwritten by the last one. The qualified key
      // keeps each table's own placeholder.
      m.column_map_[table.name + "." + column] = column_fake;
      m.column_map_[column] = column_fake;
      m.reverse_c_[column_fake] = column;
    }
  }
  return m;
}

std::vector<SchemaTable> ObfuscationMap::ObfuscateSchema(
    const std::vector<SchemaTable>& schema) const {
  std::vector<SchemaTable> out;
  out.reserve(schema.size());
  for (const auto& table : schema) {
    // at() throws std::out_of_range for a table or table.column that the map was not built from,
    // so schema must hold only the names the map was built with.
    SchemaTable fake{table_map_.at(table.name), {}};
    for (const auto& column : table.columns) {
      fake.columns.push_back({column_map_.at(table.name + "." + column.name), column.type});
    }
    out.push_back(std::move(fake));
  }
  return out;
}

std::string ObfuscationMap::ObfuscateText(const std::string& text) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The database pair comes first, so if a table shares its name, the database placeholder wins.
  // An empty database name is skipped as an empty key.
  pairs.emplace_back(db_real_, db_fake_);
  for (const auto& p : table_map_) pairs.push_back(p);
  for (const auto& p : column_map_) {
    // Dropping every key with a "." removes the qualified keys and also any bare column name that
    // holds a point. In "x.id", x and id are then replaced separately.
    if (p.first.find('.') == std::string::npos) pairs.push_back(p);
  }
  return ReplaceLongestFirst(text, pairs);
}

std::string ObfuscationMap::DeobfuscateSQL(const std::string& text) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back(db_fake_, db_real_);
  for (const auto& p : reverse_t_) pairs.push_back(p);
  for (const auto& p : reverse_c_) pairs.push_back(p);
  return ReplaceLongestFirst(text, pairs);
}

}  // namespace ostrel::ai
