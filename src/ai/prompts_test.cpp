// The system prompts and user texts of the six modes, the summary's text
// and the splitting of a reply, byte for byte.
#include "ai/prompts.h"

#include <gtest/gtest.h>

namespace ostrel::ai {
namespace {

// Two tables: one with two columns, including a type with parentheses, and one with no columns, so
// both shapes of a schema line are checked.
const std::vector<SchemaTable> kUsers = {
    {"table_1", {{"col_1_1", "int"}, {"col_1_2", "varchar(255)"}}}, {"table_2", {}}};
// The exact block WriteSchemaLines must produce for kUsers, including the empty "()" for table_2.
const std::string kBlock = "- table_1 (col_1_1 int, col_1_2 varchar(255))\n- table_2 ()\n";

// Each mode's prompt is compared against the full expected text, so any change to wording, section
// order or line feeds in prompts.cpp must be mirrored here.
TEST(Prompts, SystemPromptOfEachMode) {
  // The database line that every mode with a schema carries, for the placeholder "db_qkzr".
  const std::string db = "Current database: db_qkzr\n\n";
  const std::string no_data = "- Do not include any sample data values\n";
  struct Case {
    std::string mode;
    std::string want;
  } cases[] = {
      {"generate",
       "You are a SQL query assistant. Generate valid SQL for a mysql database.\n" + db +
           "Available tables and columns:\n" + kBlock +
           "\nRules:\n- Return ONLY the SQL query, no markdown fences\n"
           "- Use the exact table and column names provided\n" +
           no_data +
           "- After the SQL, add a line starting with '-- Explanation: ' followed by a brief "
           "explanation\n"},
      {"migrate",
       "You are a database migration expert. Generate ALTER TABLE or CREATE TABLE statements "
       "for a mysql database based on the user's description.\n" +
           db + "Existing tables and columns:\n" + kBlock +
           "\nRules:\n- Return ONLY the migration SQL, no markdown fences\n"
           "- Use the exact existing table and column names provided when referencing them\n" +
           no_data +
           "- After the SQL, add a line starting with '-- Explanation: ' summarising the "
           "migration\n"},
      {"optimise",
       "You are a SQL performance expert. Rewrite the provided query to be more efficient for a "
       "mysql database. Focus on: eliminating unnecessary subqueries, using CTEs where "
       "appropriate, avoiding SELECT *, adding LIMIT where sensible, and leveraging indexed "
       "columns in WHERE/JOIN clauses.\n" +
           db + "Available tables and columns:\n" + kBlock +
           "\nRules:\n- Return ONLY the optimised SQL query, no markdown fences\n"
           "- Use the exact table and column names provided\n" +
           no_data +
           "- After the SQL, add a line starting with '-- Explanation: ' summarising what you "
           "changed and why\n"},
      {"index",
       "You are a database index advisor. Analyse the provided SQL query and generate CREATE "
       "INDEX statements that would most improve its performance on a mysql database.\n" +
           db + "Available tables and columns:\n" + kBlock +
           "\nRules:\n- Return ONLY CREATE INDEX statements, no markdown fences\n"
           "- Use the exact table and column names provided\n" +
           no_data +
           "- After the SQL, add a line starting with '-- Explanation: ' briefly explaining each "
           "index and its benefit\n"},
      {"explain",
       "You are a SQL expert. Explain the provided SQL query in plain English, step by step. "
       "Describe what each clause does, what data it retrieves or modifies, and any important "
       "performance or correctness considerations. Write 3-8 sentences of flowing prose \u2014 "
       "no bullet points, no markdown. Do not generate new SQL."},
  };
  // The mode is streamed into the failure message so a mismatch names the case that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(BuildSystemPrompt(c.mode, "mysql", "db_qkzr", kUsers), c.want) << c.mode;
  }
  // "fix" and unknown modes take the default prompt; the driver type is verbatim.
  EXPECT_EQ(BuildSystemPrompt("fix", "mysql", "db_qkzr", kUsers), cases[0].want);
  // An unknown mode must give the same text as "generate", because BuildSystemPrompt falls through
  // to its default.
  EXPECT_EQ(BuildSystemPrompt("foo", "mysql", "db_qkzr", kUsers), cases[0].want);
  // 87 characters cover the 77-character role line for "postgresql" plus "Current da". This shows
  // the driver type goes in unchanged and an empty schema still produces the database line.
  EXPECT_EQ(BuildSystemPrompt("generate", "postgresql", "db_a", {}).substr(0, 87),
            "You are a SQL query assistant. Generate valid SQL for a postgresql database.\n"
            "Current da");
}

// Runs every mode against the same query "SELEC 1" and error "syntax", so only the mode and the
// prompt vary.
TEST(Prompts, UserTextOfEachMode) {
  struct Case {
    std::string mode, prompt, want;
  } cases[] = {
      {"fix", "", "Fix this SQL query:\n```sql\nSELEC 1\n```\nError: syntax"},
      {"fix", "ctx",
       "Fix this SQL query:\n```sql\nSELEC 1\n```\nError: syntax\n\nAdditional context: ctx"},
      {"index", "ignored", "Suggest indexes to improve this query:\n```sql\nSELEC 1\n```"},
      {"explain", "ignored", "Explain this SQL query:\n```sql\nSELEC 1\n```"},
      {"optimise", "", "Optimise this SQL query for performance:\n```sql\nSELEC 1\n```"},
      {"optimise", "big",
       "Optimise this SQL query for performance:\n```sql\nSELEC 1\n```\n\nContext: big"},
      {"migrate", "add a column", "add a column"},
      {"generate", "all rows", "all rows"},
      {"foo", "all rows", "all rows"},
  };
  // Mode and prompt are both streamed on failure because several cases share a mode.
  for (const auto& c : cases) {
    EXPECT_EQ(BuildUserText(c.mode, c.prompt, "SELEC 1", "syntax"), c.want) << c.mode << c.prompt;
  }
}

// These cases cover a fenced SQL part, blanks around both parts, a reply that is only an
// explanation, a second fence left before the marker, a reply without a marker, and an empty
// reply.
TEST(Prompts, ReplySplitting) {
  struct Case {
    std::string reply, sql, explanation;
  } cases[] = {
      {"```sql\nSELECT 1\n```\n-- Explanation: Returns one.", "SELECT 1", "Returns one."},
      {"  SELECT 1\n-- Explanation:   two  \n", "SELECT 1", "two"},
      {"-- Explanation: only prose", "", "only prose"},
      {"```\nSELECT 3\n```\n\n-- Explanation: x\n```", "SELECT 3", "x"},
      {"```\nSELECT 2\n```", "SELECT 2", ""},
      {"Plain prose without the marker.", "Plain prose without the marker.", ""},
      {"", "", ""},
  };
  // Comparing whole pairs checks both parts at once, including empty strings.
  for (const auto& c : cases) {
    EXPECT_EQ(SplitReply(c.reply), std::make_pair(c.sql, c.explanation)) << c.reply;
  }
}

// The four fixed opening lines and the blank line that BuildSummaryText always writes first.
const std::string kHead =
    "The following differences were found when comparing the SOURCE database against the "
    "TARGET database.\n"
    "\"missing\" means the object exists in source but NOT in target (it will be created on "
    "target).\n"
    "\"extra\" means the object exists in target but NOT in source.\n"
    "\"modified\" means the object exists in both but they differ.\n\n";

// The edge cases of the summary text, from empty input up to mixed entries and counts.
TEST(Prompts, SummaryText) {
  // With no entries and no counts, only the fixed opening remains.
  EXPECT_EQ(BuildSummaryText({}, {}), kHead);
  // A non-empty counts list whose tables are all zero still writes the heading with no lines under
  // it.
  EXPECT_EQ(BuildSummaryText({}, {{"table_1", 0, 0, 0}}), kHead + "\nData changes (rows):\n");
  // This covers all three known diff types, a raw type passed through, entries with and without a
  // parent, and count lines kept in input order with the all-zero table_1 skipped.
  EXPECT_EQ(BuildSummaryText({{"table", "table_1", "", "missing"},
                              {"column", "col_1", "table_1", "modified"},
                              {"index", "index_1", "table_2", "extra"},
                              {"view", "table_3", "", "renamed"}},
                             {{"table_2", 1, 0, 0}, {"table_1", 0, 0, 0}, {"table_4", 3, 2, 1}}),
            kHead +
                "Schema differences:\n"
                "  table table_1: does not exist on target \u2014 will be created\n"
                "  column table_1.col_1: exists on both but differs \u2014 will be altered\n"
                "  index table_2.index_1: exists only on target, not in source\n"
                "  view table_3: renamed\n"
                "\nData changes (rows):\n"
                "  table_2: 1 rows to insert, 0 rows to update, 0 rows to delete on target\n"
                "  table_4: 3 rows to insert, 2 rows to update, 1 rows to delete on target\n");
}

}  // namespace
}  // namespace ostrel::ai
