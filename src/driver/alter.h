// The ALTER-script generator that the SQL drivers share.
//
// GenerateAlterSQL compares a table as the server describes it with the table
// the user wants and writes the statements that turn the one into the other,
// in one SQL dialect. It reads no server and runs nothing; it
// keeps no state, so any number of calls may run at once.
#pragma once

#include <string>

#include "driver/dialect.h"
#include "driver/records.h"

namespace ostrel::driver {

// The text that means "nothing differs"; callers compare against it.
inline constexpr const char* kNoChangesDetected = "-- No changes detected";

// The statements, one per line, each ending with ";", joined by "\n" with no
// line feed after the last; kNoChangesDetected when no statement results.
// Every name, table address and form comes from the dialect (see the ALTER
// forms of driver::Dialect); database is the one the script runs in. Never
// throws.
std::string GenerateAlterSQL(const Dialect& dialect, const std::string& database,
                             const TableStructure& current, const TableDefinition& desired);

}  // namespace ostrel::driver
