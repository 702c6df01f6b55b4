// App — the application object: owns one instance of each back-end service
// and serves every bound operation as a method (declared for the page in
// the table of bindings.cpp).
//
// States: built (registry only) after NewApp; ready after Startup; closed
// after Shutdown. Bound operations are served only when ready: a call that
// arrives while Startup is still running waits for it, and every bound
// operation may run concurrently with the others. Startup and Shutdown are
// each called once, by the window shell.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/service.h"
#include "app/companion.h"
#include "base/context.h"
#include "base/input.h"
#include "base/json.h"
#include "beta/report.h"
#include "beta/service.h"
#include "connection/manager.h"
#include "driver/registry.h"
#include "imports/imports.h"
#include "imports/runs.h"
#include "imports/sql_file.h"
#include "query/executor.h"
#include "settings/settings.h"
#include "store/store.h"
#include "sync/records.h"

namespace ostrel::app {

// A native file dialog: its title, the file name it proposes (save only), its
// filters in order (a filter's patterns such as "*.db"), and its options.
struct FileDialogOptions {
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
  };
  std::string title;
  std::string default_name;
  std::vector<Filter> filters;
  bool create_folders = false;
  bool show_hidden = false;
  // The page keeps the chosen path for later calls (a connection's file, the
  // file a row import reads over several calls): a shell that answers with a
  // file of its own keeps that file past the call.
  bool outlives_call = false;
};

// One table's structure as GetTableStructures reads it: the structure, or
// (error not empty, structure null in JSON) why it could not be read.
struct StructureEntry {
  std::string table;
  driver::TableStructure structure;
  std::string error;
};
void to_json(Json& j, const StructureEntry& e);

// What the back end needs of the window shell. Implementations are safe to
// call from any thread. A shell without dialogs or a browser keeps the
// defaults: dialogs answer as cancelled, the rest does nothing.
class JsonStream;

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends a named event to the page; args are the event's payload values.
  virtual void Emit(const std::string& name, const Json& args) = 0;
  // Shows an information message dialog; returns once the user closed it.
  virtual void MessageDialog(const std::string& title, const std::string& message);
  // Opens an address in the default browser without waiting for it.
  virtual void OpenURL(const std::string& url);
  // Runs an open-one-file or a save dialog on the application's window and
  // returns the chosen path, or "" when the user cancels. Throws Error with
  // the shell's text when the dialog cannot be shown.
  virtual std::string OpenFileDialog(const FileDialogOptions& options);
  virtual std::string SaveFileDialog(const FileDialogOptions& options);
};

class App {
 public:
  struct Options {
    std::string version;  // "" is read as "dev"
    std::string channel;
  };
  // The maker's service and web site, each with its development twin (for
  // "dev" builds), and the product's download page. Empty addresses make
  // every exchange fail before anything is sent.
  struct Addresses {
    std::string service_url;
    std::string service_dev_url;
    std::string site_url;
    std::string site_dev_url;
    std::string download_page;
    // The AI services' base addresses (initialised, so that the shorter
    // lists of addresses that leave them out stay complete).
    std::string openai_url{};
    std::string anthropic_url{};
  };

  // A new App whose registry holds the eight driver factories, with the
  // build's version, channel and addresses; each address is taken from the
  // environment variable of its build setting's name (OSTREL_SERVICE_URL,
  // OSTREL_SERVICE_DEV_URL, OSTREL_SITE_URL, OSTREL_SITE_DEV_URL,
  // OSTREL_OPENAI_URL, OSTREL_ANTHROPIC_URL) when set.
  static std::unique_ptr<App> NewApp();
  static std::unique_ptr<App> NewApp(Options options, Addresses addresses);
  static std::unique_ptr<App> NewApp(Options options);  // without addresses

  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Opens the store and makes the services; then opens the gate for bound
  // calls. shell may be null (events are then dropped). Throws
  // Error("failed to initialize store: …") when the store cannot be opened;
  // waiting and later calls then fail with that text.
  void Startup(Shell* shell);
  // Stops taking calls, joins background tasks, waits for calls in flight,
  // disconnects every driver (ignoring their errors) and closes the store last.
  void Shutdown();

  // Sends an event to the page through the shell.
  void Emit(const std::string& name, const Json& args = Json::array());

  driver::Registry& registry() { return registry_; }
  const std::string& version() const { return version_; }
  const std::string& channel() const { return channel_; }

  // Bound operations: settings.
  std::string GetSetting(const std::string& key);
  void SetSetting(const std::string& key, const std::string& value);
  std::map<std::string, std::string> GetAllSettings();

  // Bound operations: the screen-lock password and the hashing tool.
  // SetSecurePassword stores the "$2a$" bcrypt hash (cost 10) of password in
  // the setting "securePassword", or "" for the empty text (no password).
  // Throws Error("bcrypt error: …") for a password bcrypt refuses (longer
  // than 72 bytes, or holding a NUL byte), leaving the stored hash unchanged,
  // or the store's error.
  void SetSecurePassword(const std::string& password);
  // True when no password is stored, else exactly when password matches the
  // stored hash; a malformed stored value answers false.
  bool VerifySecurePassword(const std::string& password);
  // passwords::Hash of value (base/passwords.h) and its errors.
  std::string HashPassword(const std::string& value, const std::string& algorithm, int64_t cost,
                           const std::string& variant);

  // Bound operations: the update check, feedback and the issue report. Each
  // exchange with the maker's service runs under the App's own context, which
  // Shutdown cancels.
  // The remembered update answer; every field false or empty outside the
  // beta channel. Never fails (but for start-up's own failure).
  beta::BetaInfo GetBetaInfo();
  // Runs the check with the setting "machineId", drops its outcome and
  // returns GetBetaInfo().
  beta::BetaInfo CheckBetaUpdate();
  // Sends a feedback message; throws the service's error ("beta: …").
  void SubmitFeedback(const std::string& title, const std::string& body, const std::string& kind);
  // What the program is and where it runs.
  beta::AppEnvironment GetAppEnvironment();
  // Sends the report to the maker's web site; throws "issue report: …".
  void ReportIssue(const beta::IssueReportRequest& request);

  // Bound operations: connections, queries, history and saved queries.
  // Each forwards to its service and throws that service's error.
  std::vector<driver::DriverType> GetAvailableDrivers();
  std::string SaveConnection(const driver::ConnectionConfig& config);
  std::optional<std::vector<driver::Connection>> ListConnections();
  driver::Connection GetConnection(const std::string& id);
  void DeleteConnection(const std::string& id);
  void TestConnection(const driver::ConnectionConfig& config);
  void Connect(const std::string& id);
  void Disconnect(const std::string& id);
  bool IsConnected(const std::string& id);
  // Runs the query through the executor, handing its columns and rows to
  // sink as the driver reads them (the bound call writes them straight into
  // its JSON answer). A limit of 0 means the "pageSize" setting (no limit
  // when that is not a positive number). Of a row set of more than
  // driver::kRowCapShown (1,000,000) rows the sink gets that many and the
  // summary says truncated, with truncatedAt holding the full count.
  driver::ResultSummary ExecuteQuery(const std::string& id, const std::string& database,
                                     const std::string& text, int64_t limit,
                                     driver::ResultSink& sink);
  void CancelQuery();
  std::optional<std::vector<store::QueryHistoryEntry>> GetQueryHistory(const std::string& id,
                                                                       int64_t limit);
  std::optional<std::vector<store::QueryHistoryEntry>> SearchQueryHistory(const std::string& id,
                                                                          const std::string& text,
                                                                          int64_t limit);
  std::optional<std::vector<store::SavedQuery>> GetSavedQueries();
  void SaveQuery(const store::SavedQuery& query);
  void DeleteSavedQuery(const std::string& id);
  // The active driver's features; nullopt when the connection is not open.
  std::optional<std::vector<driver::Feature>> GetDriverFeatures(const std::string& id);

  // Bound operations: catalogue, rows, database objects, users, processes, table removal.
  // Each forwards to the active driver of the connection and throws
  // ErrNotConnected ("not connected to database") when it is not open, or the
  // driver's error.
  std::vector<driver::Database> GetDatabases(const std::string& id);
  std::vector<driver::Table> GetTables(const std::string& id, const std::string& database);
  driver::TableStructure GetTableStructure(const std::string& id, const std::string& database,
                                           const std::string& table);
  // The structures of several tables in one read (the driver's TableStructures):
  // one entry per name of tables, in that order, each as GetTableStructure
  // gives it, or with the cause of its failure; throws only when nothing
  // could be read (no connection, a refused catalogue query, a cancel).
  std::vector<StructureEntry> GetTableStructures(const std::string& id, const std::string& database,
                                                 const std::vector<std::string>& tables);
  std::vector<driver::View> GetViews(const std::string& id, const std::string& database);
  std::vector<driver::StoredProcedure> GetFunctions(const std::string& id,
                                                    const std::string& database);
  driver::ServerInfo GetServerInfo(const std::string& id);
  std::vector<driver::Process> GetProcesses(const std::string& id);
  void KillProcess(const std::string& id, int64_t process_id);
  void InsertRow(const std::string& id, const std::string& database, const std::string& table,
                 const driver::ValueMap& values);
  void UpdateRow(const std::string& id, const std::string& database, const std::string& table,
                 const driver::ValueMap& key, const driver::ValueMap& values);
  void DeleteRow(const std::string& id, const std::string& database, const std::string& table,
                 const driver::ValueMap& key);
  void CreateDatabase(const std::string& id, const std::string& name);
  void DropDatabase(const std::string& id, const std::string& name);
  void RenameDatabase(const std::string& id, const std::string& old_name,
                      const std::string& new_name);
  void ResetAutoIncrement(const std::string& id, const std::string& database,
                          const std::string& table, int64_t next_value);
  void CreateView(const std::string& id, const std::string& database, const std::string& name,
                  const std::string& definition);
  void DropView(const std::string& id, const std::string& database, const std::string& name);
  void DropRoutine(const std::string& id, const std::string& database, const std::string& name,
                   const std::string& kind);
  std::vector<driver::User> ListUsers(const std::string& id);
  void CreateUser(const std::string& id, const std::string& user, const std::string& password,
                  const std::string& host);
  void DropUser(const std::string& id, const std::string& user, const std::string& host);
  void ChangePassword(const std::string& id, const std::string& user, const std::string& host,
                      const std::string& new_password);
  void GrantPrivileges(const std::string& id, const std::string& user, const std::string& host,
                       const std::string& database, const std::vector<std::string>& privileges);
  void FlushPrivileges(const std::string& id);
  // The triggers of a database from the server's catalogue (MySQL, MariaDB,
  // PostgreSQL); an empty list for every other type. A refused statement
  // throws the server's text.
  std::vector<driver::Trigger> GetTriggers(const std::string& id, const std::string& database);
  // The three removals throw Error("not connected") when the connection is
  // not open, the driver's error, or the server's text for a refused statement.
  void DropTable(const std::string& id, const std::string& database, const std::string& table);
  // Deletes every row; the auto-increment counter is kept.
  void TruncateTable(const std::string& id, const std::string& database, const std::string& table);
  // Drops the table although others refer to it (MySQL: foreign-key checks
  // off for the drop on one session; PostgreSQL: CASCADE).
  void DropTableCascade(const std::string& id, const std::string& database,
                        const std::string& table);

  // Bound operations: table definitions.
  // Each finds the connection's active driver and fails with "not connected
  // to database" when there is none; a driver's own failure passes unchanged.

  // The driver's CREATE TABLE text for def, not run.
  std::string CreateTableSQL(const std::string& connection_id, const std::string& database,
                             const driver::TableDefinition& def);
  // The CREATE TABLE text after running it, whole, through the query executor
  // (one history entry); fails with the statement's error when one is refused.
  std::string ExecuteTableSQL(const std::string& connection_id, const std::string& database,
                              const driver::TableDefinition& def);
  // The driver's ALTER text from current to desired, not run; "-- No changes
  // detected" when nothing differs.
  std::string AlterTableSQL(const std::string& connection_id, const std::string& database,
                            const driver::TableStructure& current,
                            const driver::TableDefinition& desired);
  // The ALTER text after running it as one text through the query executor;
  // "-- No changes detected" runs nothing and records nothing.
  std::string ExecuteAlterTableSQL(const std::string& connection_id, const std::string& database,
                                   const driver::TableStructure& current,
                                   const driver::TableDefinition& desired);
  // The stored CREATE text of an existing table.
  std::string ShowCreateTable(const std::string& connection_id, const std::string& database,
                              const std::string& table);

  // Bound operation: the companion's saved SSH hosts for the connection
  // form. Never fails: the "ostrelSshIntegration" setting off, no companion,
  // a stall or a bad reply all give an empty list.
  std::vector<OstrellSSHConnection> GetOstrellSSHConnections();

  // Bound operations: file dialogs, browser opening and the window.
  // Each dialog returns the chosen path, "" when cancelled, or throws the
  // shell's error. CreateSQLiteFile does not create the file.
  std::string BrowseSQLiteFile();
  std::string CreateSQLiteFile();
  std::string BrowseCertFile();
  // Writes html to a new file "<name>-<digits>.html" in the temporary folder
  // (created exclusively, mode 0600) and starts the system's URL handler on
  // it without waiting. The file is removed at shut-down. Throws "failed to create temp file: …"
  // (also for a name holding a path separator or NUL), "failed to write temp file: …", or the error
  // of starting the handler.
  void OpenHTMLInBrowser(const std::string& name, const std::string& html);

  // Bound operations: saving files. Every path comes from the shell's save or
  // open dialog; a cancelled dialog (or no shell) is a success that writes
  // nothing. Files are replaced whole (files::AtomicFile), never half written.

  // Dumps the database through the connection's driver into a temporary
  // file, then asks where to save it ("Export Database", database + ".sql")
  // and moves it there, mode 0644. Throws Error("not connected"),
  // "dump failed: …" (the driver refused), "read dump: …" (the dump broke
  // off or could not be spooled), the dialog's error, or the write's. The
  // temporary file is gone afterwards in every case.
  void ExportDatabase(const std::string& id, const std::string& database,
                      const driver::DumpOptions& options);

  // Key-value and document stores (app_keyvalue.cpp).
  // One key's type, time to live and value, read by the driver in one
  // locked sequence in database. Throws ErrNotConnected, ErrNotSupported
  // for a driver that holds no keys, or the driver's error.
  driver::KeyValue GetKeyValue(const std::string& id, const std::string& database,
                               const std::string& key);
  // Runs one command given as its words in database (no word is parsed, so
  // names and values of any bytes stay one argument each); its rows as the
  // query tab shows them. The history records the command as text, each
  // word after the first quoted.
  driver::QueryResult ExecuteRedisCommand(const std::string& id, const std::string& database,
                                          const std::vector<std::string>& words);
  // Creates the collection name in database through the driver's
  // collection-creation capability. Throws ErrNotConnected,
  // ErrNotSupported for a driver without it, or the driver's error.
  void CreateCollection(const std::string& id, const std::string& database,
                        const std::string& name);
  // Creates an index on collection from its key document (fields in the
  // order typed) and options, or drops the index called name, through the
  // same capability. Throws ErrNotConnected, ErrNotSupported for a driver
  // without it, or the driver's error.
  void CreateIndex(const std::string& id, const std::string& database,
                   const std::string& collection, const std::string& keys_json,
                   const std::string& options_json);
  void DropIndex(const std::string& id, const std::string& database, const std::string& collection,
                 const std::string& name);
  // Streams every record of the collection (for Redis: the whole database)
  // into a temporary file as a JSON array, then asks where to save it
  // ("Export to JSON", collection or database + ".json") and moves it
  // there, mode 0644. Throws Error("not connected"), "this driver does not
  // support JSON export", the driver's error unchanged, the dialog's or the
  // write's.
  void ExportCollectionJSON(const std::string& id, const std::string& database,
                            const std::string& collection);
  // Asks for a file ("Import JSON File"; cancelled: 0), checks that it holds
  // a JSON array of objects (reading it once, an element at a time), then
  // hands its records to the driver (reading it again); returns how many
  // were stored.
  int64_t ImportJSONToCollection(const std::string& id, const std::string& database,
                                 const std::string& collection);
  // Asks where to save ("Export Data", the one filter) and writes content,
  // mode 0644. Throws the dialog's or the write's error.
  void SaveFileAs(const std::string& default_name, const std::string& filter_name,
                  const std::string& filter_pattern, const std::string& content);
  // The same for the bytes of standard padded Base64 text; text that is not
  // fails with "failed to decode content: …" before any dialog.
  void SaveBinaryFileAs(const std::string& default_name, const std::string& filter_name,
                        const std::string& filter_pattern, const std::string& base64_content);
  // Either of the two from the call's body as it arrives (ReadSaveBody):
  // the content goes to a temporary file while it is read, and the dialog
  // shows only once the body was read whole and well formed, so that a body
  // that fails (malformed, cut off, not Base64) shows none and leaves no
  // file behind. BadSaveBody for a body that is not the argument array.
  void SaveFileFrom(bool binary, Input& body);
  // Writes every saved connection, passwords readable, into the connection
  // export file the user names ("ostrel-connections.json"), mode 0600.
  // Throws "no connections to export" before any dialog, the store's, the
  // dialog's or the write's error.
  void ExportConnections();
  // Reads a connection export file the user picks and saves each of its
  // connections under a new id; returns how many were saved (a connection
  // the store refuses is skipped). 0 when the dialog is cancelled or fails.
  // Throws "read file: …", "invalid export file: …" or
  // "unsupported export version N".
  int64_t ImportConnections();

  // ---- SQL-file import (app_import.cpp)

  // Shows the open-file dialog "Select SQL File", splits the file (in one
  // pass, as the connection's server reads text: the common forms of any
  // server without a connection id or for an unknown one) into a spool kept
  // in the back end under a new run (imports::Runs::Open) and writes to out
  // {"runId", "filePath", "fileName", "count", "statements": the previews
  // [{index, preview}, …] of the first kFirstPreviews}, or null when the
  // user cancels. The statements stay in the back end: SQLFilePreviews
  // reads more previews, RunSQLFileStatements runs them, EndSQLImport drops
  // them. Throws Error("read file: …") for a file it cannot read.
  void ParseSQLFile(const std::string& connection_id, JsonStream& out);
  static constexpr size_t kFirstPreviews = 100;
  // The previews [{index, preview}, …] of up to count statements of the
  // run's file from index from on (count at most 1,000); Error(kUnknownRun)
  // once the run has ended.
  std::vector<imports::SQLStatement> SQLFilePreviews(const std::string& run_id, int64_t from,
                                                     int64_t count);
  // Runs the run's statements from index from on into database (the
  // current one: a USE's step reports the next), in groups on the run's
  // pinned session (imports::Runs::RunFileStatements), for at most about
  // 1,000 statements or 250 ms; one step per statement run, up to and
  // including the first failure. Throws Error("not connected") and
  // Error(kUnknownRun).
  std::vector<imports::StepResult> RunSQLFileStatements(const std::string& connection_id,
                                                        const std::string& run_id,
                                                        const std::string& database, int64_t from);
  // Runs one statement of a file into database and reports how it went;
  // never throws. A USE statement reports the database it selected. With a
  // run id, the run's statements share a pinned session per database until
  // EndSQLImport (imports::Runs).
  imports::StepResult ExecuteSQLStatement(const std::string& connection_id,
                                          const std::string& database, const std::string& statement,
                                          const std::string& run_id);
  // Ends the run: its sessions are discarded, its file's spool dropped.
  // Nothing for an unknown run.
  void EndSQLImport(const std::string& run_id);
  // Shows the open-file dialog "Import SQL File" and runs the file's
  // statements (split as ParseSQLFile splits them, DELIMITER lines read) as
  // the dialog's run does, on a run of its own, stopping at the first
  // failure; one history entry for the file (its text when at most 1 MiB,
  // else a line naming it), with the rows affected and the first failure's
  // error. Nothing when the user cancels. Throws Error("not connected"),
  // Error("read file: …"), Error("file is empty") or the failed statement's
  // error (the statements before it stay).
  void ImportSQL(const std::string& connection_id, const std::string& database);

  // Bound operations: importing the rows of a workbook sheet or a JSON file
  // into a table (src/imports).

  // The open dialog "Select File to Import" (workbooks, JSON files, all
  // files); "" when cancelled; throws the shell's error.
  std::string BrowseImportFile();
  // The file's columns, first 100 rows, row count and sheets: a path ending
  // (in any letter case) in .xlsx or .xls reads the sheet (empty = the
  // first), .json the records. Throws "no file path provided", "unsupported
  // file type: must be .xlsx, .xls, or .json", or the reader's error.
  imports::ImportPreview PreviewImportFile(const std::string& file_path, const std::string& sheet);
  // Writes every data row of the file into the table, the file columns
  // named in column_mapping (file column → table column; empty = skipped)
  // in file order, in INSERT statements of at most 100 rows of literals.
  // The file is checked whole before anything is written. With
  // truncate_first the table's rows are deleted first, and where the driver
  // pins sessions (SQLite, MySQL) the delete and every batch run as one
  // transaction on one session, so that a failure leaves the old rows;
  // otherwise batches written before a failure stay. Throws "not
  // connected", "parse file: …", "unsupported file type", "no data to
  // import", "no columns mapped for import" (before any write), "truncate
  // table: …", "insert batch starting at row N: …" (N the 1-based data row
  // the failing batch starts with), "file changed while importing".
  void ImportDataToTable(const std::string& connection_id, const std::string& database,
                         const std::string& table, const std::string& file_path,
                         const std::string& sheet,
                         const std::map<std::string, std::string>& column_mapping,
                         bool truncate_first);

  // Bound operations: comparing two databases and running the script.
  // Each looks up the active drivers, the source first: "source connection
  // not found", then "target connection not found".
  // The structure differences (sync/structure.h) with both connection
  // identifiers set, or the comparison's error.
  sync::ComparisonResult CompareStructure(const std::string& source,
                                          const std::string& source_database,
                                          const std::string& target,
                                          const std::string& target_database,
                                          const sync::StructureSyncOptions& options);
  // The script of a fresh comparison. With differences (the page's list),
  // only the differences it holds ticked are scripted; without, those the
  // options select.
  std::string GenerateStructureSyncScript(
      const std::string& source, const std::string& source_database, const std::string& target,
      const std::string& target_database, const sync::StructureSyncOptions& options,
      const std::optional<std::vector<sync::StructureDifference>>& differences);
  // The data comparison's summaries (sync/data.h) as one result: both
  // identifiers and databases, the summaries (null when none), their number
  // and the sums of their counts.
  //
  // The data operations follow options.direction. "target_to_source": the
  // target is compared and scripted as the source and the script is for the
  // source (sourceRows and targetRows still count the named sides; toInsert,
  // toUpdate and toDelete are the source's). "bidirectional": each side gets
  // the rows whose key it lacks, and nothing is updated or deleted; a
  // summary's toInsert counts the rows the target lacks, toDelete the rows
  // the source lacks (inserted there), toUpdate is 0; the script of one
  // call is the inserts into the target, and the same call with the sides
  // exchanged gives the inserts into the source.
  sync::ComparisonResult CompareData(const std::string& source, const std::string& source_database,
                                     const std::string& target, const std::string& target_database,
                                     const sync::DataSyncOptions& options);
  // The data script of one table, written into out as one JSON string while
  // it is read from its temporary file.
  void GenerateDataSyncScript(const std::string& source, const std::string& source_database,
                              const std::string& target, const std::string& target_database,
                              const std::string& table, const sync::DataSyncOptions& options,
                              JsonStream& out);
  // Runs script on the target (sync/runner.h), emitting "sync:progress"
  // after each statement, before it returns. flag is accepted and not used.
  sync::SyncResult ExecuteSyncScript(const std::string& target, const std::string& target_database,
                                     const std::string& script, bool flag);
  // The two scripts of a bidirectional data sync, the target's first, each
  // on its own side, as one run: "sync:progress" counts the statements of
  // both, the result adds their figures, and each error line begins with
  // "Target: " or "Source: ".
  sync::SyncResult ExecuteBidirectionalSync(const std::string& source,
                                            const std::string& source_database,
                                            const std::string& source_script,
                                            const std::string& target,
                                            const std::string& target_database,
                                            const std::string& target_script);
  sync::StructureSyncOptions GetDefaultStructureOptions();
  sync::DataSyncOptions GetDefaultDataOptions();

  // Bound operations: the AI assistant (app_ai.cpp). Each reads the settings
  // anew and fails with "AI is not enabled — turn it on in Settings" unless
  // "aiEnabled" is "true", then with "AI API key is not configured — add it
  // in Settings" for an empty "aiApiKey", before anything else; the
  // exchange runs under the App's context, which Shutdown cancels. Nothing
  // is written to any database.
  // One request of the AI panel: the schema of database (each table's
  // columns; a table whose structure cannot be read is left out) with the
  // texts to the service. Throws "connection not found: <id>", "not
  // connected", "failed to load tables: …" or the service's error.
  ai::Response AIQuery(const std::string& connection_id, const std::string& database,
                       const std::string& prompt, const std::string& query,
                       const std::string& error_text, const std::string& mode);
  // The transcript of a clip given as standard Base64. Throws "Voice
  // transcription requires an OpenAI API key — switch provider to OpenAI in
  // Settings" for the provider "anthropic", "invalid audio data: …" before
  // anything is sent, or the service's error.
  std::string TranscribeAudio(const std::string& base64_audio);
  // The changelog of a comparison: every table, column, index, foreign-key
  // and trigger name replaced by a placeholder for the service, and the
  // placeholders in the reply turned back into the names. Either list may be
  // null or empty.
  std::string AISummariseDiff(
      const std::optional<std::vector<ai::DiffEntry>>& structure_diffs,
      const std::optional<std::vector<ai::TableCountSummary>>& data_summary);

  // The menu's "Check for Updates…": refreshes the update information and
  // returns the message to show; a check that failed says so, with its cause.
  std::string CheckForUpdatesMessage();

 protected:
  App(Options options, Addresses addresses);

  // Held by every bound operation for its duration: waits for start-up,
  // refuses calls once shut-down has begun, and lets Shutdown wait for it.
  class Call {
   public:
    explicit Call(App& app);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    App& app_;
  };

 private:
  void RunUpdateCheck();
  // Says on stderr which file is missing when the key file is gone while the
  // store holds values sealed with it.
  void WarnOfMissingKeyFile();
  // Removes the files OpenHTMLInBrowser wrote.
  void RemoveTempFiles();
  // The active driver of the connection; without one, throws
  // Error(missing, ErrorKind::kNotConnected): ErrNotConnected unless the
  // operation words it otherwise (the table removals, exports and JSON
  // transfers say kNotConnectedShort).
  std::shared_ptr<driver::Driver> ActiveDriver(
      const std::string& id, std::string_view missing = driver::kNotConnectedText);
  static constexpr std::string_view kNotConnectedShort = "not connected";

  driver::Registry registry_;
  std::string version_;
  std::string channel_;
  Addresses addresses_;

  Shell* shell_ = nullptr;
  // The context of every driver call (connects, queries, the catalogue,
  // edits, dumps) and of the exchanges with the maker's service; Shutdown
  // cancels it so that no call in flight holds up shut-down.
  Context ctx_;
  Context::CancelFunc cancel_ctx_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<connection::Manager> conn_mgr_;
  std::unique_ptr<query::Executor> executor_;
  std::unique_ptr<settings::Service> settings_;
  std::unique_ptr<ai::Service> ai_;
  std::unique_ptr<beta::Service> beta_;
  std::unique_ptr<imports::Runs> import_runs_;
  std::thread update_task_;
  std::mutex temp_mu_;
  std::vector<std::string> temp_files_;  // guarded by temp_mu_; written by OpenHTMLInBrowser

  // The gate and the count of calls in flight.
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool started_ = false;       // guarded by gate_mu_
  std::string startup_error_;  // guarded by gate_mu_
  bool closing_ = false;       // guarded by gate_mu_
  int in_flight_ = 0;          // guarded by gate_mu_
};

}  // namespace ostrel::app
