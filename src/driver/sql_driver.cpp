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

std::string GeneratedColumnError(const std::string& column) {
  return "column \"" + column + "\" is computed by the server and cannot be changed";
}

Json SqlDriver::EditValue(const std::string&, const Json& value) const { return value; }

std::string SqlDriver::KeyCondition(const std::string&, const std::string& quoted,
                                    const std::string& placeholder) const {
  return quoted + " = " + placeholder;
}

SqlDriver::EditColumns SqlDriver::ReadEditColumns(const Context& ctx, const std::string& database,
                                                  const std::string& table) {
  EditColumns out;
  if (!EditsNeedTypes()) return out;
  auto structure = TableStructure(ctx, database, table);
  if (structure.columns) {
    for (const auto& c : *structure.columns) {
      out.types.emplace(c.name, c.type);
      if (c.generated) out.generated.insert(c.name);
    }
  }
  return out;
}

void SqlDriver::PrepareEdit(const EditColumns& columns,
                            std::initializer_list<ValueMap*> maps) const {
  for (ValueMap* map : maps) {
    for (auto& [name, value] : *map) {
      auto it = columns.types.find(name);
      if (it != columns.types.end()) value = EditValue(it->second, value);
    }
  }
}

KeyMatch SqlDriver::KeyMatcher(const EditColumns& columns) const {
  return [this, &columns](const std::string& name, const std::string& quoted,
                          const std::string& placeholder) {
    auto it = columns.types.find(name);
    return KeyCondition(it == columns.types.end() ? "" : it->second, quoted, placeholder);
  };
}

void SqlDriver::InsertRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& values) {
  TableName t = ResolveTable(ctx, database, table);
  EditColumns columns = ReadEditColumns(ctx, database, table);
  ValueMap v = values;
  for (const auto& name : columns.generated) v.erase(name);
  PrepareEdit(columns, {&v});
  RunBound(ctx, database, dialect_.InsertRowSQL(database, t, v));
}

void SqlDriver::UpdateRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& key, const ValueMap& values) {
  TableName t = ResolveTable(ctx, database, table);
  EditColumns columns = ReadEditColumns(ctx, database, table);
  for (const auto& [name, value] : values) {
    if (columns.generated.count(name)) throw Error(GeneratedColumnError(name));
  }
  ValueMap k = key, v = values;
  PrepareEdit(columns, {&k, &v});
  if (RunBound(ctx, database, dialect_.UpdateRowSQL(database, t, k, v, KeyMatcher(columns))) == 0) {
    throw Error(kNoRowMatches);
  }
}

void SqlDriver::DeleteRow(const Context& ctx, const std::string& database, const std::string& table,
                          const ValueMap& key) {
  TableName t = ResolveTable(ctx, database, table);
  EditColumns columns = ReadEditColumns(ctx, database, table);
  ValueMap k = key;
  PrepareEdit(columns, {&k});
  if (RunBound(ctx, database, dialect_.DeleteRowSQL(database, t, k, KeyMatcher(columns))) == 0) {
    throw Error(kNoRowMatches);
  }
}

}  // namespace ostrel::driver
