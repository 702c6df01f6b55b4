// The row edits every SQL driver shares.
//
// One statement per edit, built by the driver's dialect (names quoted, the
// table addressed in its schema, every value bound to a placeholder), run by
// the driver's own way of running one bound statement, and one rule: an
// update or delete that matches no row fails, so that a screen never shows
// an edit as saved that did not happen. Stateless; safe from any thread as
// far as the runner is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "driver/dialect.h"
#include "driver/records.h"

namespace ostrel::driver {

// Runs one statement whose placeholders are bound, in order, to its args, in
// database; returns how many rows it matched (an UPDATE counts the rows it
// found, also those whose values it left as they were). Throws Error with the
// server's text when the statement is refused, ErrNotConnected without a client.
using RunBound = std::function<int64_t(const std::string& database, const BoundStatement&)>;

// The text of the failure of an update or delete that matched no row.
inline constexpr const char* kNoRowMatches = "no row matches the given key";

// Inserts one row of values into table. Throws run's error.
void InsertRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& values);
// Sets values on the rows matching every key value. Throws run's error, or
// Error(kNoRowMatches) when no row matched (a null key value matches none).
void UpdateRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& key, const ValueMap& values);
// Deletes the rows matching every key value. Throws as UpdateRow does.
void DeleteRow(const Dialect& dialect, const RunBound& run, const std::string& database,
               const std::string& table, const ValueMap& key);

}  // namespace ostrel::driver
