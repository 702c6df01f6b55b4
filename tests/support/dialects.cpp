#include "support/dialects.h"

#include "driver/mssql/driver.h"
#include "driver/mysql/driver.h"
#include "driver/oracle/driver.h"
#include "driver/postgres/driver.h"
#include "driver/sqlite/driver.h"

namespace ostrel::testing {

const driver::Dialect* DialectOf(const driver::DriverType& type) {
  using namespace driver;
  if (type == kMySQL || type == kMariaDB) return &mysql::Sql();
  if (type == kPostgreSQL) return &postgres::Sql();
  if (type == kSQLite) return &sqlite::Sql();
  if (type == kMSSQL) return &mssql::Sql();
  if (type == kOracle) return &oracle::Sql();
  return nullptr;
}

}  // namespace ostrel::testing
