#include "driver/sql_driver.h"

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

void SqlDriver::InsertRow(const std::string& database, const std::string& table,
                          const ValueMap& values) {
  RunBound(database, dialect_.InsertRowSQL(database, table, values));
}

void SqlDriver::UpdateRow(const std::string& database, const std::string& table,
                          const ValueMap& key, const ValueMap& values) {
  if (RunBound(database, dialect_.UpdateRowSQL(database, table, key, values)) == 0) {
    throw Error(kNoRowMatches);
  }
}

void SqlDriver::DeleteRow(const std::string& database, const std::string& table,
                          const ValueMap& key) {
  if (RunBound(database, dialect_.DeleteRowSQL(database, table, key)) == 0) {
    throw Error(kNoRowMatches);
  }
}

}  // namespace ostrel::driver
