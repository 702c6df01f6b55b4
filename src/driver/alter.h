// The ALTER-script generator that the SQL drivers share.
//
// GenerateAlterSQL compares a table as the server describes it with the table
// the user wants and writes the statements that turn the one into the other,
// in the dialect of one driver type. It reads no server and runs nothing; it
// keeps no state, so any number of calls may run at once.
#pragma once

#include <functional>
#include <string>

#include "driver/records.h"

namespace ostrel::driver {

// The text that means "nothing differs"; callers compare against it.
inline constexpr const char* kNoChangesDetected = "-- No changes detected";

// The statements, one per line, each ending with ";", joined by "\n" with no
// line feed after the last; kNoChangesDetected when no statement results.
// type picks the dialect: "mysql" and "mariadb" (backquotes, database-qualified
// table, column positions), "postgresql" (ALTER COLUMN forms), "mssql"
// (brackets, database.dbo.table); every other type takes the general forms with
// double quotes. database is used only by the MySQL family and "mssql". Never
// throws.
std::string GenerateAlterSQL(const DriverType& type, const std::string& database,
                             const TableStructure& current, const TableDefinition& desired);

// The identifier quoting of a dialect: backquotes for the MySQL family,
// brackets for "mssql", double quotes otherwise; the quote character inside a
// name is doubled.
std::function<std::string(const std::string&)> QuoteFor(const DriverType& type);

}  // namespace ostrel::driver
