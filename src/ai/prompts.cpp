/*
 * Builds the exact texts sent to a chat model and parses what comes back. BuildSystemPrompt picks
 * a role text by mode and, for every mode but "explain", appends the database line, the schema
 * block and four rules through WithSchema and WriteSchemaLines. BuildUserText wraps the editor's
 * SQL in a sql fence with a per-mode heading. SplitReply strips fences from a reply and cuts it at
 * the first "-- Explanation:" marker that the prompts ask the model to write. BuildSummaryText
 * turns diff entries and row counts into the user text that goes with kSummarySystemPrompt.
 */
#include "ai/prompts.h"

#include <string_view>

#include "base/text.h"

namespace ostrel::ai {
namespace {

// substr clamps to the string's length, so a prefix longer than s yields a shorter piece that
// cannot compare equal, and no size check is needed.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// The size check comes first because substr with a start position past the end would throw
// std::out_of_range.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The part every mode with a schema shares: the database line, the schema
// block under its heading, and the rules.
std::string WithSchema(std::string role, const std::string& p, const char* heading,
                       const std::vector<SchemaTable>& schema, const char* first_rule,
                       const char* middle_rule, const char* last_rule) {
  // Sections are appended in a fixed order: role, database line, heading, schema block, then the
  // rules. The sample-data rule always sits third of four, and the tests compare this layout byte
  // for byte.
  std::string out = std::move(role);
  out += "Current database: " + p + "\n\n";
  out += heading;
  WriteSchemaLines(out, schema);
  out += "\nRules:\n";
  out += first_rule;
  out += middle_rule;
  out += "- Do not include any sample data values\n";
  out += last_rule;
  return out;
}

// The query sits on its own lines between the fence lines, and no line feed follows the closing
// fence, so callers that add text start it with their own "\n".
std::string Fenced(const char* heading, const std::string& query) {
  return std::string(heading) + "\n```sql\n" + query + "\n```";
}

}  // namespace

// The JSON field names "query" and "explanation" are what the panel receives for a Response.
void to_json(Json& j, const Response& v) {
  j = Json{{"query", v.query}, {"explanation", v.explanation}};
}

// Appends rather than returns, so WithSchema can write the block straight into the prompt it is
// building; an empty schema appends nothing.
void WriteSchemaLines(std::string& out, const std::vector<SchemaTable>& schema) {
  for (const auto& table : schema) {
    out += "- " + table.name + " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      // The separator goes before every column but the first, so a table with columns a and b
      // gives "(a int, b text)" and a table without columns gives "()".
      if (i > 0) out += ", ";
      out += table.columns[i].name + " " + table.columns[i].type;
    }
    out += ")\n";
  }
}

// Modes are matched by exact, case-sensitive comparison. "fix", "generate" and any unknown mode
// all fall through to the general assistant prompt at the end. d is inserted verbatim into the
// role sentence, and p only into the database line.
std::string BuildSystemPrompt(const std::string& mode, const std::string& d, const std::string& p,
                              const std::vector<SchemaTable>& s) {
  // This is the one mode that ignores d, p and s, because it explains SQL rather than writing any.
  if (mode == "explain") {
    return "You are a SQL expert. Explain the provided SQL query in plain English, step by step. "
           "Describe what each clause does, what data it retrieves or modifies, and any important "
           "performance or correctness considerations. Write 3-8 sentences of flowing prose — no "
           "bullet points, no markdown. Do not generate new SQL.";
  }
  if (mode == "migrate") {
    return WithSchema(
        "You are a database migration expert. Generate ALTER TABLE or CREATE TABLE statements "
        "for a " +
            d + " database based on the user's description.\n",
        p, "Existing tables and columns:\n", s,
        "- Return ONLY the migration SQL, no markdown fences\n",
        "- Use the exact existing table and column names provided when referencing them\n",
        "- After the SQL, add a line starting with '-- Explanation: ' summarising the "
        "migration\n");
  }
  if (mode == "optimise") {
    return WithSchema(
        "You are a SQL performance expert. Rewrite the provided query to be more efficient for "
        "a " +
            d +
            " database. Focus on: eliminating unnecessary subqueries, using CTEs where "
            "appropriate, avoiding SELECT *, adding LIMIT where sensible, and leveraging indexed "
            "columns in WHERE/JOIN clauses.\n",
        p, "Available tables and columns:\n", s,
        "- Return ONLY the optimised SQL query, no markdown fences\n",
        "- Use the exact table and column names provided\n",
        "- After the SQL, add a line starting with '-- Explanation: ' summarising what you "
        "changed and why\n");
  }
  if (mode == "index") {
    return WithSchema(
        "You are a database index advisor. Analyse the provided SQL query and generate CREATE "
        "INDEX statements that would most improve its performance on a " +
            d + " database.\n",
        p, "Available tables and columns:\n", s,
        "- Return ONLY CREATE INDEX statements, no markdown fences\n",
        "- Use the exact table and column names provided\n",
        "- After the SQL, add a line starting with '-- Explanation: ' briefly explaining each "
        "index and its benefit\n");
  }
  // This default also serves "fix". The fixing instructions therefore come only from the user
  // text, whose heading and Error line BuildUserText adds.
  return WithSchema(
      "You are a SQL query assistant. Generate valid SQL for a " + d + " database.\n", p,
      "Available tables and columns:\n", s, "- Return ONLY the SQL query, no markdown fences\n",
      "- Use the exact table and column names provided\n",
      "- After the SQL, add a line starting with '-- Explanation: ' followed by a brief "
      "explanation\n");
}

std::string BuildUserText(const std::string& mode, const std::string& prompt,
                          const std::string& query, const std::string& error) {
  // For "fix" the error always follows the fenced query, even when error is empty, which gives a
  // bare "Error: " line.
  if (mode == "fix") {
    // The closing fence is a line of its own, then the error.
    std::string out = Fenced("Fix this SQL query:", query) + "\nError: " + error;
    // The prompt is extra context here, not the request, so it comes last and only when it is
    // non-empty.
    if (!prompt.empty()) out += "\n\nAdditional context: " + prompt;
    return out;
  }
  // "index" and "explain" drop the prompt entirely and send only the fenced query.
  if (mode == "index") return Fenced("Suggest indexes to improve this query:", query);
  if (mode == "explain") return Fenced("Explain this SQL query:", query);
  if (mode == "optimise") {
    std::string out = Fenced("Optimise this SQL query for performance:", query);
    if (!prompt.empty()) out += "\n\nContext: " + prompt;
    return out;
  }
  // "generate", "migrate" and unknown modes send the user's prompt alone; query and error are not
  // used.
  return prompt;
}

// text trimmed, without a leading "```sql" or "```" and a trailing "```".
static std::string Unfenced(std::string_view text) {
  // The reply is trimmed before prefix and suffix checks so that surrounding blanks do not hide a
  // fence.
  std::string_view v = Trim(text);
  if (StartsWith(v, "```sql")) v.remove_prefix(6);
  // This check also runs after "```sql" has been removed, so a reply beginning "```sql```" loses
  // both fences.
  if (StartsWith(v, "```")) v.remove_prefix(3);
  // A trailing fence is removed only once, and the result is trimmed again to drop the line feeds
  // that were next to the fences.
  if (EndsWith(v, "```")) v.remove_suffix(3);
  return std::string(Trim(v));
}

// Trace of "```\nSELECT 3\n```\n\n-- Explanation: x\n```": unfencing the whole reply gives "SELECT
// 3\n```\n\n-- Explanation: x". The part before the marker, "SELECT 3\n```\n\n", unfences again to
// "SELECT 3", and the part after it trims to "x".
std::pair<std::string, std::string> SplitReply(const std::string& reply) {
  std::string text = Unfenced(reply);
  constexpr std::string_view kMarker = "-- Explanation:";
  size_t at = text.find(kMarker);
  // Without a marker the explanation is empty. Callers in mode "explain" then fall back to the SQL
  // part, which holds the prose.
  if (at == std::string::npos) return {text, ""};
  // The SQL before the marker may still be fenced on its own.
  return {Unfenced(std::string_view(text).substr(0, at)),
          std::string(Trim(std::string_view(text).substr(at + kMarker.size())))};
}

// The wording of the diff labels here must match the labels BuildSummaryText writes for "missing",
// "extra" and "modified", because the rules refer to them by text.
const char* const kSummarySystemPrompt =
    "You are a database change analyst. You will be given a list of differences found when "
    "comparing a SOURCE database to a TARGET database. The diff types have precise meanings: "
    "'does not exist on target — will be created' means SOURCE has this object but TARGET does "
    "not (it is NEW, not removed). 'exists only on target, not in source' means TARGET has an "
    "extra object SOURCE does not. 'will be altered' means both have it but they differ. Write a "
    "concise, accurate, human-readable changelog (2-5 sentences) describing what will happen to "
    "the TARGET database when the sync is applied. Never say tables were removed unless the diff "
    "contains 'exists only on target' entries. Do not reference the obfuscated placeholder "
    "names. Write flowing prose, no bullet points.";

std::string BuildSummaryText(const std::vector<DiffEntry>& entries,
                             const std::vector<TableCountSummary>& counts) {
  std::string out =
      "The following differences were found when comparing the SOURCE database against the "
      "TARGET database.\n"
      "\"missing\" means the object exists in source but NOT in target (it will be created on "
      "target).\n"
      "\"extra\" means the object exists in target but NOT in source.\n"
      "\"modified\" means the object exists in both but they differ.\n\n";
  // The "Schema differences:" heading appears only when there is at least one entry.
  if (!entries.empty()) {
    out += "Schema differences:\n";
    for (const auto& e : entries) {
      // Diff types other than the three known ones pass through as their raw text, for example
      // "renamed".
      std::string label = e.diff_type;
      if (label == "missing") {
        label = "does not exist on target — will be created";
      } else if (label == "extra") {
        label = "exists only on target, not in source";
      } else if (label == "modified") {
        label = "exists on both but differs — will be altered";
      }
      out += "  " + e.object_type + " ";
      // Objects with a parent are written as "parent.object", for example "table_1.col_1"; an
      // empty parent_name gives the bare object name.
      if (!e.parent_name.empty()) out += e.parent_name + ".";
      out += e.object_name + ": " + label + "\n";
    }
  }
  // The heading is written whenever counts is non-empty, even if every table is skipped below,
  // which leaves a heading with no lines under it.
  if (!counts.empty()) {
    out += "\nData changes (rows):\n";
    for (const auto& c : counts) {
      // The sum is widened to __int128 so that adding three counts cannot overflow. A table whose
      // sum is zero or less gives no line.
      if (static_cast<__int128>(c.to_insert) + c.to_update + c.to_delete <= 0) continue;
      out += "  " + c.table_name + ": " + std::to_string(c.to_insert) + " rows to insert, " +
             std::to_string(c.to_update) + " rows to update, " + std::to_string(c.to_delete) +
             " rows to delete on target\n";
    }
  }
  return out;
}

}  // namespace ostrel::ai
