// Bound operations that generate, run and show table DDL.
#include "app/app.h"
#include "driver/alter.h"

namespace ostrel::app {
namespace {

// Runs a whole script as one query text, without a row limit, as one
// transaction where the server allows; a statement the server refuses fails
// the call with its error.
void RunScript(query::Executor& executor, const std::string& connection_id,
               const std::string& database, const std::string& script) {
  driver::QueryResult result = executor.ExecuteScript(connection_id, database, script);
  if (!result.error.empty()) throw Error(result.error);
}

// Asks the dialect to refuse, before anything runs, each designed column
// whose type or default it cannot let into a script; a column that is
// unchanged from current (as the server described it) is not asked about.
void CheckDesignedColumns(driver::Driver& drv, const driver::TableDefinition& desired,
                          const driver::TableStructure* current) {
  const driver::Dialect* dialect = drv.SqlDialect();
  if (!dialect || !desired.columns) return;
  for (const driver::TableColumn& column : *desired.columns) {
    bool unchanged = false;
    if (current && current->columns) {
      for (const driver::TableColumn& was : *current->columns) {
        unchanged = unchanged || (was.name == column.name && was.type == column.type &&
                                  was.default_value == column.default_value);
      }
    }
    if (!unchanged) dialect->CheckDesignedColumn(column);
  }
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
  auto drv = ActiveDriver(connection_id);
  CheckDesignedColumns(*drv, def, nullptr);
  std::string script = drv->CreateTableSQL(database, def);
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
  auto drv = ActiveDriver(connection_id);
  std::string script = drv->AlterTableSQL(database, current, desired);
  if (script == driver::kNoChangesDetected) return script;
  CheckDesignedColumns(*drv, desired, &current);
  RunScript(*executor_, connection_id, database, script);
  return script;
}

std::string App::ShowCreateTable(const std::string& connection_id, const std::string& database,
                                 const std::string& table) {
  Call call(*this);
  return ActiveDriver(connection_id)->ShowCreateTable(ctx_, database, table);
}

}  // namespace ostrel::app
