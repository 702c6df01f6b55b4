#include "driver/sql_driver.h"

#include <initializer_list>
#include <map>

#include "base/error.h"
#include "driver/alter.h"

namespace ostrel::driver {

const Dialect* SqlDriver::SqlDialect() { return &dialect_; }

std::string SqlDriver::AlterTableSQL(const std::string& database,
                                     const driver::TableStructure& current,
                                     const TableDefinition& desired) {
  return GenerateAlterSQL(dialect_, database, current, desired);
}

std::string SqlDriver::DropTableSQL(const std::string& database, const std::string& table) {
  return dialect_.DropTableSQL(database, table);
}

Json SqlDriver::EditValue(const std::string&, const Json& value) const { return value; }

void SqlDriver::PrepareEdit(const Context& ctx, const std::string& database,
                            const std::string& table, std::initializer_list<ValueMap*> maps) {
  if (!EditsNeedTypes()) return;
  std::map<std::string, std::string> types;
  auto structure = TableStructure(ctx, database, table);
  if (structure.columns) {
    for (const auto& c : *structure.columns) types.emplace(c.name, c.type);
  }
  for (ValueMap* map : maps) {
    for (auto& [name, value] : *map) {
      auto it = types.find(name);
      if (it != types.end()) value = EditValue(it->second, value);
    }
  }
}

void SqlDriver::InsertRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& values) {
  TableName t = ResolveTable(ctx, database, table);
  ValueMap v = values;
  PrepareEdit(ctx, database, table, {&v});
  RunBound(ctx, database, dialect_.InsertRowSQL(database, t, v));
}

void SqlDriver::UpdateRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& key, const ValueMap& values) {
  TableName t = ResolveTable(ctx, database, table);
  ValueMap k = key, v = values;
  PrepareEdit(ctx, database, table, {&k, &v});
  if (RunBound(ctx, database, dialect_.UpdateRowSQL(database, t, k, v)) == 0) {
    throw Error(kNoRowMatches);
  }
}

void SqlDriver::DeleteRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& key) {
  TableName t = ResolveTable(ctx, database, table);
  ValueMap k = key;
  PrepareEdit(ctx, database, table, {&k});
  if (RunBound(ctx, database, dialect_.DeleteRowSQL(database, t, k)) == 0) {
    throw Error(kNoRowMatches);
  }
}

}  // namespace ostrel::driver
