#include "app/bindings.h"

#include <algorithm>

namespace ostrel::app {

std::string binding::ArgumentName(size_t i) { return "argument " + std::to_string(i + 1); }

const std::vector<Operation>& Operations() {
  // Every operation of the bound interface, in order: the name and the App
  // method that serves it, or the name alone while it is not built.
  static const std::vector<Operation> table = {
      {"GetAvailableDrivers", &App::GetAvailableDrivers},
      {"SaveConnection", &App::SaveConnection},
      {"ListConnections", &App::ListConnections},
      {"GetConnection", &App::GetConnection},
      {"DeleteConnection", &App::DeleteConnection},
      {"TestConnection", &App::TestConnection},
      {"Connect", &App::Connect},
      {"Disconnect", &App::Disconnect},
      {"IsConnected", &App::IsConnected},
      {"ExecuteQuery", &App::ExecuteQuery},
      {"CancelQuery", &App::CancelQuery},
      {"GetQueryHistory", &App::GetQueryHistory},
      {"SearchQueryHistory", &App::SearchQueryHistory},
      {"GetSavedQueries", &App::GetSavedQueries},
      {"SaveQuery", &App::SaveQuery},
      {"DeleteSavedQuery", &App::DeleteSavedQuery},
      {"GetSetting", &App::GetSetting},
      {"SetSetting", &App::SetSetting},
      {"GetAllSettings", &App::GetAllSettings},
      {"GetDriverFeatures", &App::GetDriverFeatures},
      {"GetDatabases", &App::GetDatabases},
      {"GetTables", &App::GetTables},
      {"GetTableStructure", &App::GetTableStructure},
      {"GetTableStructures", &App::GetTableStructures},
      {"GetViews", &App::GetViews},
      {"GetFunctions", &App::GetFunctions},
      {"GetTriggers", &App::GetTriggers},
      {"GetServerInfo", &App::GetServerInfo},
      {"GetProcesses", &App::GetProcesses},
      {"KillProcess", &App::KillProcess},
      {"InsertRow", &App::InsertRow},
      {"UpdateRow", &App::UpdateRow},
      {"DeleteRow", &App::DeleteRow},
      {"CreateDatabase", &App::CreateDatabase},
      {"DropDatabase", &App::DropDatabase},
      {"RenameDatabase", &App::RenameDatabase},
      {"ResetAutoIncrement", &App::ResetAutoIncrement},
      {"CreateView", &App::CreateView},
      {"DropView", &App::DropView},
      {"DropRoutine", &App::DropRoutine},
      {"ListUsers", &App::ListUsers},
      {"CreateUser", &App::CreateUser},
      {"DropUser", &App::DropUser},
      {"ChangePassword", &App::ChangePassword},
      {"GrantPrivileges", &App::GrantPrivileges},
      {"FlushPrivileges", &App::FlushPrivileges},
      {"DropTable", &App::DropTable},
      {"TruncateTable", &App::TruncateTable},
      {"DropTableCascade", &App::DropTableCascade},
      {"GetBetaInfo", &App::GetBetaInfo},
      {"CheckBetaUpdate", &App::CheckBetaUpdate},
      {"SubmitFeedback", &App::SubmitFeedback},
      {"SetSecurePassword", &App::SetSecurePassword},
      {"VerifySecurePassword", &App::VerifySecurePassword},
      {"HashPassword", &App::HashPassword},
      {"GetAppEnvironment", &App::GetAppEnvironment},
      {"ReportIssue", &App::ReportIssue},
      {"GetOstrellSSHConnections", &App::GetOstrellSSHConnections},
      {"BrowseSQLiteFile", &App::BrowseSQLiteFile},
      {"CreateSQLiteFile", &App::CreateSQLiteFile},
      {"BrowseCertFile", &App::BrowseCertFile},
      {"OpenHTMLInBrowser", &App::OpenHTMLInBrowser},
      {"CreateTableSQL", &App::CreateTableSQL},
      {"ShowCreateTable", &App::ShowCreateTable},
      {"ExecuteTableSQL", &App::ExecuteTableSQL},
      {"AlterTableSQL", &App::AlterTableSQL},
      {"ExecuteAlterTableSQL", &App::ExecuteAlterTableSQL},
      {"GetKeyValue", &App::GetKeyValue},
      {"ExecuteRedisCommand", &App::ExecuteRedisCommand},
      {"CreateCollection", &App::CreateCollection},
      {"ExportCollectionJSON", &App::ExportCollectionJSON},
      {"ImportJSONToCollection", &App::ImportJSONToCollection},
      {"CreateIndex", &App::CreateIndex},
      {"DropIndex", &App::DropIndex},
      {"BrowseImportFile", &App::BrowseImportFile},
      {"PreviewImportFile", &App::PreviewImportFile},
      {"ImportDataToTable", &App::ImportDataToTable},
      {"ParseSQLFile", &App::ParseSQLFile},
      {"SQLFilePreviews", &App::SQLFilePreviews},
      {"RunSQLFileStatements", &App::RunSQLFileStatements},
      {"ExecuteSQLStatement", &App::ExecuteSQLStatement},
      {"EndSQLImport", &App::EndSQLImport},
      {"ImportSQL", &App::ImportSQL},
      {"ExportDatabase", &App::ExportDatabase},
      {"SaveFileAs", &App::SaveFileAs},
      {"SaveBinaryFileAs", &App::SaveBinaryFileAs},
      {"ExportConnections", &App::ExportConnections},
      {"ImportConnections", &App::ImportConnections},
      {"CompareStructure", &App::CompareStructure},
      {"CompareData", &App::CompareData},
      {"GenerateStructureSyncScript", &App::GenerateStructureSyncScript},
      {"GenerateDataSyncScript", &App::GenerateDataSyncScript},
      {"ExecuteSyncScript", &App::ExecuteSyncScript},
      {"ExecuteBidirectionalSync", &App::ExecuteBidirectionalSync},
      {"GetDefaultStructureOptions", &App::GetDefaultStructureOptions},
      {"GetDefaultDataOptions", &App::GetDefaultDataOptions},
      {"AIQuery", &App::AIQuery},
      {"TranscribeAudio", &App::TranscribeAudio},
      {"AISummariseDiff", &App::AISummariseDiff},
  };
  return table;
}

namespace {

const Operation& Find(const std::string& name, const Json& args) {
  auto& ops = Operations();
  auto it =
      std::find_if(ops.begin(), ops.end(), [&](const Operation& op) { return op.name == name; });
  if (it == ops.end()) throw Error("unknown operation: " + name);
  if (!it->handler) throw Error("operation not available in this build: " + name);
  if (!args.is_null() && !args.is_array()) throw Error("arguments must be a JSON array");
  return *it;
}

const Json& ArgumentsOf(const Json& args) {
  static const Json none = Json::array();
  return args.is_null() ? none : args;
}

}  // namespace

void Answer(App& app, const std::string& name, const Json& args, Output& out, AnswerForm form) {
  // A whole value is written once it is complete.
  class TextReply : public Reply {
   public:
    TextReply(Output& out, AnswerForm form) : out_(out), form_(form) {}
    void Value(const Json& value) override { out_.Write(DumpJson(value)); }
    Output& Text() override { return out_; }
    AnswerForm Form() const override { return form_; }

   private:
    Output& out_;
    AnswerForm form_;
  } reply(out, form);
  Find(name, args).handler(app, ArgumentsOf(args), reply);
}

bool AnswersInForm(const std::string& name) {
  for (const auto& op : Operations()) {
    if (op.name == name) return op.streams_rows && op.handler;
  }
  return false;
}

Json Invoke(App& app, const std::string& name, const Json& args) {
  class ValueReply : public Reply {
   public:
    void Value(const Json& value) override { value_ = value; }
    Output& Text() override {
      streamed_ = true;
      return out_;
    }
    Json Result() { return streamed_ ? ParseJson(text_) : std::move(value_); }

   private:
    Json value_;
    bool streamed_ = false;
    std::string text_;
    StringOutput out_{text_};
  } reply;
  Find(name, args).handler(app, ArgumentsOf(args), reply);
  return reply.Result();
}

}  // namespace ostrel::app
