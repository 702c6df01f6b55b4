// The dialect of each SQL driver type, as the application registers it, for
// tests that build or read SQL text of a server without its driver.
#pragma once

#include "driver/dialect.h"
#include "driver/types.h"

namespace ostrel::testing {

// The dialect of "mysql" and "mariadb" (one object), "postgresql", "sqlite",
// "mssql" or "oracle"; null for any other type (those whose commands are not
// SQL, and unknown ones). The objects live as long as the program.
const driver::Dialect* DialectOf(const driver::DriverType& type);

}  // namespace ostrel::testing
