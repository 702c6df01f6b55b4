// Bound operations that generate, run and show table DDL.
#include "app/app.h"
#include "driver/alter.h"

namespace ostrel::app {
namespace {

// Runs a whole script as one query text, without a row limit; a statement the
// server refuses fails the call with its error.
void RunScript(query::Executor& executor, const std::string& connection_id,
               const std::string& database, const std::string& script) {
  driver::QueryResult result = executor.ExecuteQuery(connection_id, database, script, 0);
  if (!result.error.empty()) throw Error(result.error);
}

}  // namespace

std::string App::CreateTableSQL(const std::string& connection_id, const std::string& database,
                                const driver::TableDefinition& def) {
  Call call(*this);
  return ActiveDriver(connection_id)->CreateTableSQL(database, def);
}

std::string App::ExecuteTableSQL(const std::string& connection_id, const std::string& database,
                                 const driver::TableDefinition& def) {
  Call call(*this);
  std::string script = ActiveDriver(connection_id)->CreateTableSQL(database, def);
  RunScript(*executor_, connection_id, database, script);
  return script;
}

std::string App::AlterTableSQL(const std::string& connection_id, const std::string& database,
                               const driver::TableStructure& current,
                               const driver::TableDefinition& desired) {
  Call call(*this);
  return ActiveDriver(connection_id)->AlterTableSQL(database, current, desired);
}

std::string App::ExecuteAlterTableSQL(const std::string& connection_id, const std::string& database,
                                      const driver::TableStructure& current,
                                      const driver::TableDefinition& desired) {
  Call call(*this);
  std::string script = ActiveDriver(connection_id)->AlterTableSQL(database, current, desired);
  if (script == driver::kNoChangesDetected) return script;
  RunScript(*executor_, connection_id, database, script);
  return script;
}

std::string App::ShowCreateTable(const std::string& connection_id, const std::string& database,
                                 const std::string& table) {
  Call call(*this);
  return ActiveDriver(connection_id)->ShowCreateTable(database, table);
}

}  // namespace ostrel::app
