#include "app/ops.h"

namespace ostrel::app {
namespace {

using args::Get;
using namespace driver;

// A map of column to value; null or missing gives an empty map.
ValueMap GetValues(const Json& a, size_t i) {
  Json j = Get<Json>(a, i);
  ValueMap values;
  if (j.is_null()) return values;
  if (!j.is_object()) {
    throw Error("invalid value for \"argument " + std::to_string(i + 1) + "\": expected an object");
  }
  for (auto it = j.begin(); it != j.end(); ++it) values[it.key()] = it.value();
  return values;
}

template <typename T>
Json List(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(Json(item));
  return out;
}

}  // namespace

void RegisterCoreOps(HandlerMap& h) {
  // Connections, queries, history and saved queries.
  h["GetAvailableDrivers"] = [](App& app, const Json&) -> Json {
    return List(app.GetAvailableDrivers());
  };
  h["SaveConnection"] = [](App& app, const Json& a) -> Json {
    return app.SaveConnection(Get<ConnectionConfig>(a, 0));
  };
  h["ListConnections"] = [](App& app, const Json&) -> Json {
    return ListOrNull(app.ListConnections());
  };
  h["GetConnection"] = [](App& app, const Json& a) -> Json {
    return Json(app.GetConnection(Get<std::string>(a, 0)));
  };
  h["DeleteConnection"] = [](App& app, const Json& a) -> Json {
    app.DeleteConnection(Get<std::string>(a, 0));
    return nullptr;
  };
  h["TestConnection"] = [](App& app, const Json& a) -> Json {
    app.TestConnection(Get<ConnectionConfig>(a, 0));
    return nullptr;
  };
  h["Connect"] = [](App& app, const Json& a) -> Json {
    app.Connect(Get<std::string>(a, 0));
    return nullptr;
  };
  h["Disconnect"] = [](App& app, const Json& a) -> Json {
    app.Disconnect(Get<std::string>(a, 0));
    return nullptr;
  };
  h["IsConnected"] = [](App& app, const Json& a) -> Json {
    return app.IsConnected(Get<std::string>(a, 0));
  };
  h["ExecuteQuery"] = [](App& app, const Json& a) -> Json {
    return Json(app.ExecuteQuery(Get<std::string>(a, 0), Get<std::string>(a, 1),
                                 Get<std::string>(a, 2), Get<int64_t>(a, 3)));
  };
  h["CancelQuery"] = [](App& app, const Json&) -> Json {
    app.CancelQuery();
    return nullptr;
  };
  h["GetQueryHistory"] = [](App& app, const Json& a) -> Json {
    return ListOrNull(app.GetQueryHistory(Get<std::string>(a, 0), Get<int64_t>(a, 1)));
  };
  h["SearchQueryHistory"] = [](App& app, const Json& a) -> Json {
    return ListOrNull(
        app.SearchQueryHistory(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<int64_t>(a, 2)));
  };
  h["GetSavedQueries"] = [](App& app, const Json&) -> Json {
    return ListOrNull(app.GetSavedQueries());
  };
  h["SaveQuery"] = [](App& app, const Json& a) -> Json {
    app.SaveQuery(Get<store::SavedQuery>(a, 0));
    return nullptr;
  };
  h["DeleteSavedQuery"] = [](App& app, const Json& a) -> Json {
    app.DeleteSavedQuery(Get<std::string>(a, 0));
    return nullptr;
  };
  h["GetDriverFeatures"] = [](App& app, const Json& a) -> Json {
    return ListOrNull(app.GetDriverFeatures(Get<std::string>(a, 0)));
  };

  // Catalogue, rows, database objects, users, processes and table removal.
  h["GetDatabases"] = [](App& app, const Json& a) -> Json {
    return List(app.GetDatabases(Get<std::string>(a, 0)));
  };
  h["GetTables"] = [](App& app, const Json& a) -> Json {
    return List(app.GetTables(Get<std::string>(a, 0), Get<std::string>(a, 1)));
  };
  h["GetTableStructure"] = [](App& app, const Json& a) -> Json {
    return Json(app.GetTableStructure(Get<std::string>(a, 0), Get<std::string>(a, 1),
                                      Get<std::string>(a, 2)));
  };
  h["GetViews"] = [](App& app, const Json& a) -> Json {
    return List(app.GetViews(Get<std::string>(a, 0), Get<std::string>(a, 1)));
  };
  h["GetFunctions"] = [](App& app, const Json& a) -> Json {
    return List(app.GetFunctions(Get<std::string>(a, 0), Get<std::string>(a, 1)));
  };
  h["GetServerInfo"] = [](App& app, const Json& a) -> Json {
    return Json(app.GetServerInfo(Get<std::string>(a, 0)));
  };
  h["GetProcesses"] = [](App& app, const Json& a) -> Json {
    return List(app.GetProcesses(Get<std::string>(a, 0)));
  };
  h["KillProcess"] = [](App& app, const Json& a) -> Json {
    app.KillProcess(Get<std::string>(a, 0), Get<int64_t>(a, 1));
    return nullptr;
  };
  h["InsertRow"] = [](App& app, const Json& a) -> Json {
    app.InsertRow(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                  GetValues(a, 3));
    return nullptr;
  };
  h["UpdateRow"] = [](App& app, const Json& a) -> Json {
    app.UpdateRow(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                  GetValues(a, 3), GetValues(a, 4));
    return nullptr;
  };
  h["DeleteRow"] = [](App& app, const Json& a) -> Json {
    app.DeleteRow(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                  GetValues(a, 3));
    return nullptr;
  };
  h["CreateDatabase"] = [](App& app, const Json& a) -> Json {
    app.CreateDatabase(Get<std::string>(a, 0), Get<std::string>(a, 1));
    return nullptr;
  };
  h["DropDatabase"] = [](App& app, const Json& a) -> Json {
    app.DropDatabase(Get<std::string>(a, 0), Get<std::string>(a, 1));
    return nullptr;
  };
  h["RenameDatabase"] = [](App& app, const Json& a) -> Json {
    app.RenameDatabase(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["ResetAutoIncrement"] = [](App& app, const Json& a) -> Json {
    app.ResetAutoIncrement(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                           Get<int64_t>(a, 3));
    return nullptr;
  };
  h["CreateView"] = [](App& app, const Json& a) -> Json {
    app.CreateView(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                   Get<std::string>(a, 3));
    return nullptr;
  };
  h["DropView"] = [](App& app, const Json& a) -> Json {
    app.DropView(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["DropRoutine"] = [](App& app, const Json& a) -> Json {
    app.DropRoutine(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                    Get<std::string>(a, 3));
    return nullptr;
  };
  h["ListUsers"] = [](App& app, const Json& a) -> Json {
    return List(app.ListUsers(Get<std::string>(a, 0)));
  };
  h["CreateUser"] = [](App& app, const Json& a) -> Json {
    app.CreateUser(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                   Get<std::string>(a, 3));
    return nullptr;
  };
  h["DropUser"] = [](App& app, const Json& a) -> Json {
    app.DropUser(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["ChangePassword"] = [](App& app, const Json& a) -> Json {
    app.ChangePassword(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                       Get<std::string>(a, 3));
    return nullptr;
  };
  h["GrantPrivileges"] = [](App& app, const Json& a) -> Json {
    app.GrantPrivileges(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2),
                        Get<std::string>(a, 3), Get<std::vector<std::string>>(a, 4));
    return nullptr;
  };
  h["FlushPrivileges"] = [](App& app, const Json& a) -> Json {
    app.FlushPrivileges(Get<std::string>(a, 0));
    return nullptr;
  };
  h["GetTriggers"] = [](App& app, const Json& a) -> Json {
    return List(app.GetTriggers(Get<std::string>(a, 0), Get<std::string>(a, 1)));
  };
  h["DropTable"] = [](App& app, const Json& a) -> Json {
    app.DropTable(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["TruncateTable"] = [](App& app, const Json& a) -> Json {
    app.TruncateTable(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["DropTableCascade"] = [](App& app, const Json& a) -> Json {
    app.DropTableCascade(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
}

}  // namespace ostrel::app
