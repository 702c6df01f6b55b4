#include "app/ops.h"

namespace ostrel::app {

void RegisterTableOps(HandlerMap& h) {
  using driver::TableDefinition;
  using driver::TableStructure;
  using std::string;
  h["CreateTableSQL"] = [](App& app, const Json& a) -> Json {
    return app.CreateTableSQL(args::Get<string>(a, 0), args::Get<string>(a, 1),
                              args::Get<TableDefinition>(a, 2));
  };
  h["ExecuteTableSQL"] = [](App& app, const Json& a) -> Json {
    return app.ExecuteTableSQL(args::Get<string>(a, 0), args::Get<string>(a, 1),
                               args::Get<TableDefinition>(a, 2));
  };
  h["AlterTableSQL"] = [](App& app, const Json& a) -> Json {
    return app.AlterTableSQL(args::Get<string>(a, 0), args::Get<string>(a, 1),
                             args::Get<TableStructure>(a, 2), args::Get<TableDefinition>(a, 3));
  };
  h["ExecuteAlterTableSQL"] = [](App& app, const Json& a) -> Json {
    return app.ExecuteAlterTableSQL(args::Get<string>(a, 0), args::Get<string>(a, 1),
                                    args::Get<TableStructure>(a, 2),
                                    args::Get<TableDefinition>(a, 3));
  };
  h["ShowCreateTable"] = [](App& app, const Json& a) -> Json {
    return app.ShowCreateTable(args::Get<string>(a, 0), args::Get<string>(a, 1),
                               args::Get<string>(a, 2));
  };
}

}  // namespace ostrel::app
