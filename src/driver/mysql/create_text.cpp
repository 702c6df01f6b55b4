// The CREATE texts of tables, views, sequences, routines and triggers as the
// server gives them, and a table's text split so that it runs anywhere.
#include <algorithm>

#include "base/error.h"
#include "driver/mysql/internal.h"
#include "driver/mysql/sql_text.h"

namespace ostrel::driver::mysql {

std::optional<CreateText> ShowCreate(MySession& session, const std::string& kind,
                                     const std::string& database, const std::string& name) {
  static const char* const kKinds[] = {"TABLE",    "VIEW",      "SEQUENCE", "TRIGGER",
                                       "FUNCTION", "PROCEDURE", "PACKAGE",  "PACKAGE BODY"};
  if (std::find_if(std::begin(kKinds), std::end(kKinds),
                   [&](const char* k) { return kind == k; }) == std::end(kKinds))
    throw Error("not an object kind: " + kind);
  StatementGuard guard(session);
  UseDatabase(session, database);
  MYSQL* m = session.m;
  std::string sql = "SHOW CREATE " + kind + " " + Sql().QualifiedTable(database, name);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw Error(mysql_error(m));
  MYSQL_RES* res = mysql_store_result(m);
  if (!res) throw Error(mysql_field_count(m) ? mysql_error(m) : "no answer");
  struct Free {
    MYSQL_RES* r;
    ~Free() { mysql_free_result(r); }
  } free_res{res};
  MYSQL_ROW row = mysql_fetch_row(res);
  if (!row) return std::nullopt;
  unsigned long* lengths = mysql_fetch_lengths(res);
  unsigned int n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  CreateText out;
  bool found = false;
  for (unsigned int i = 0; i < n; ++i) {
    std::string column(fields[i].name, fields[i].name_length);
    if (!row[i]) continue;
    std::string value(row[i], lengths[i]);
    // "Create Table", "Create View", "Create Function", …; a trigger's text
    // is its "SQL Original Statement".
    if (column.starts_with("Create ") || column == "SQL Original Statement") {
      out.create = std::move(value);
      out.view = column == "Create View";
      found = true;
    } else if (column == "sql_mode") {
      out.sql_mode = std::move(value);
    } else if (column == "collation_connection") {
      out.collation_connection = std::move(value);
    }
  }
  if (!found) return std::nullopt;
  return out;
}

TableParts TableCreateParts(MySession& session, const std::string& database,
                            const std::string& table, const std::string& create_table) {
  TableParts parts;
  for (const auto& name : SequencesCalled(create_table, database)) {
    std::optional<CreateText> text;
    try {
      text = ShowCreate(session, "SEQUENCE", database, name);
    } catch (const std::exception&) {
      if (ConnectionLost(mysql_errno(session.m))) throw;
      continue;  // no such sequence (any more): the table's text shows what it calls
    }
    if (text) parts.sequences.push_back(text->create);
  }
  auto split = SplitForeignKeys(create_table);
  parts.create = LocalSequenceCalls(split.create, database);
  for (const auto& fk : split.foreign_keys)
    parts.foreign_keys.push_back("ALTER TABLE " + QuoteIdent(table) + " ADD " + fk);
  return parts;
}

}  // namespace ostrel::driver::mysql
