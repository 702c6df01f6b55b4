#include "driver/row_edits.h"

#include "base/error.h"

namespace ostrel::driver {

void InsertRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& values) {
  run(database, dialect.InsertRowSQL(database, table, values));
}

void UpdateRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& key, const ValueMap& values) {
  if (run(database, dialect.UpdateRowSQL(database, table, key, values)) == 0) {
    throw Error(kNoRowMatches);
  }
}

void DeleteRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& key) {
  if (run(database, dialect.DeleteRowSQL(database, table, key)) == 0) throw Error(kNoRowMatches);
}

}  // namespace ostrel::driver
