#include "app/bindings.h"

#include <algorithm>

#include "app/ops.h"

namespace ostrel::app {
namespace {

// Every operation name of the bound interface, in order.
const char* const kNames[] = {
    "GetAvailableDrivers",
    "SaveConnection",
    "ListConnections",
    "GetConnection",
    "DeleteConnection",
    "TestConnection",
    "Connect",
    "Disconnect",
    "IsConnected",
    "ExecuteQuery",
    "CancelQuery",
    "GetQueryHistory",
    "SearchQueryHistory",
    "GetSavedQueries",
    "SaveQuery",
    "DeleteSavedQuery",
    "GetSetting",
    "SetSetting",
    "GetAllSettings",
    "GetDriverFeatures",
    "GetDatabases",
    "GetTables",
    "GetTableStructure",
    "GetViews",
    "GetFunctions",
    "GetTriggers",
    "GetServerInfo",
    "GetProcesses",
    "KillProcess",
    "InsertRow",
    "UpdateRow",
    "DeleteRow",
    "CreateDatabase",
    "DropDatabase",
    "RenameDatabase",
    "ResetAutoIncrement",
    "CreateView",
    "DropView",
    "DropRoutine",
    "ListUsers",
    "CreateUser",
    "DropUser",
    "ChangePassword",
    "GrantPrivileges",
    "FlushPrivileges",
    "DropTable",
    "TruncateTable",
    "DropTableCascade",
    "GetBetaInfo",
    "CheckBetaUpdate",
    "SubmitFeedback",
    "SetSecurePassword",
    "VerifySecurePassword",
    "HashPassword",
    "GetAppEnvironment",
    "ReportIssue",
    "GetOstrellSSHConnections",
    "BrowseSQLiteFile",
    "CreateSQLiteFile",
    "BrowseCertFile",
    "OpenHTMLInBrowser",
    "CreateTableSQL",
    "ShowCreateTable",
    "ExecuteTableSQL",
    "AlterTableSQL",
    "ExecuteAlterTableSQL",
    "GetKeyValue",
    "CreateCollection",
    "ExportCollectionJSON",
    "ImportJSONToCollection",
    "BrowseImportFile",
    "PreviewImportFile",
    "ImportDataToTable",
    "ParseSQLFile",
    "ExecuteSQLStatement",
    "ImportSQL",
    "ExportDatabase",
    "SaveFileAs",
    "SaveBinaryFileAs",
    "ExportConnections",
    "ImportConnections",
    "CompareStructure",
    "CompareData",
    "GenerateStructureSyncScript",
    "GenerateDataSyncScript",
    "ExecuteSyncScript",
    "GetDefaultStructureOptions",
    "GetDefaultDataOptions",
    "AIQuery",
    "TranscribeAudio",
    "AISummariseDiff",
};

}  // namespace

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = [] {
    HandlerMap handlers;
    RegisterSettingsOps(handlers);
    RegisterCoreOps(handlers);
    RegisterTableOps(handlers);
    RegisterShellOps(handlers);
    RegisterCompanionOps(handlers);
    RegisterBetaOps(handlers);
    std::vector<Operation> list;
    for (const char* name : kNames) {
      auto it = handlers.find(name);
      list.push_back({name, it == handlers.end() ? Handler() : it->second});
      if (it != handlers.end()) handlers.erase(it);
    }
    // A handler whose name is missing from the list above is still served.
    for (auto& [name, handler] : handlers) list.push_back({name, std::move(handler)});
    return list;
  }();
  return ops;
}

Json Invoke(App& app, const std::string& name, const Json& args) {
  auto& ops = Operations();
  auto it =
      std::find_if(ops.begin(), ops.end(), [&](const Operation& op) { return op.name == name; });
  if (it == ops.end()) throw Error("unknown operation: " + name);
  if (!it->handler) throw Error("operation not available in this build: " + name);
  if (!args.is_null() && !args.is_array()) throw Error("arguments must be a JSON array");
  return it->handler(app, args.is_null() ? Json::array() : args);
}

}  // namespace ostrel::app
