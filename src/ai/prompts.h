// The texts the AI assistant sends: the system prompt and user text of each
// mode of a query request, the user text of a comparison summary, and the
// splitting of a chat reply into its SQL and its explanation.
//
// Modes: "generate" (also every unknown mode), "fix", "explain", "optimise",
// "index" and "migrate". Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ai/anonymise.h"
#include "base/json.h"

namespace ostrel::ai {

// One request of the AI panel.
struct Request {
  std::string prompt;       // the user's request or extra context; may be empty
  std::string query;        // the editor's SQL; may be empty
  std::string error;        // the query tab's last error (mode "fix")
  std::string driver_type;  // "driverType": the connection's saved type
  std::string database;
  std::vector<SchemaTable> schema;
  std::string mode;
};

// The answer: SQL (empty in mode "explain") and its explanation.
struct Response {
  std::string query;
  std::string explanation;
  bool operator==(const Response&) const = default;
};
void to_json(Json& j, const Response& v);

// The schema block: one line "- <table> (<column> <type>, …)" per table,
// each ending in a line feed ("- table_2 ()" for a table without columns).
void WriteSchemaLines(std::string& out, const std::vector<SchemaTable>& schema);

// The system prompt of mode for a driver type, the database placeholder and
// the anonymised schema. "explain" is a fixed text without the schema.
std::string BuildSystemPrompt(const std::string& mode, const std::string& driver_type,
                              const std::string& database_placeholder,
                              const std::vector<SchemaTable>& schema);

// The user text of mode from texts that are already anonymised.
std::string BuildUserText(const std::string& mode, const std::string& prompt,
                          const std::string& query, const std::string& error);

// A chat reply split into (SQL part, explanation part): surrounding blanks
// and a leading "```sql" or "```" and a trailing "```" removed, then split
// at the first "-- Explanation:", both parts trimmed, and the SQL part
// unfenced the same way. Without the marker the whole text is the SQL part.
std::pair<std::string, std::string> SplitReply(const std::string& text);

// The comparison summary's fixed system prompt, and its user text: four
// explanatory lines, then the schema differences and the row counts (a
// table whose three counts are 0 gives no line).
extern const char* const kSummarySystemPrompt;
std::string BuildSummaryText(const std::vector<DiffEntry>& entries,
                             const std::vector<TableCountSummary>& counts);

}  // namespace ostrel::ai
