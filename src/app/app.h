// App — the application object: owns one instance of each back-end service
// and serves every bound operation as a method.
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
#include <string>
#include <thread>

#include "ai/service.h"
#include "base/json.h"
#include "beta/service.h"
#include "connection/manager.h"
#include "driver/registry.h"
#include "query/executor.h"
#include "settings/settings.h"
#include "store/store.h"

namespace ostrel::app {

// What the back end needs of the window shell. Implementations are safe to
// call from any thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Sends a named event to the page; args are the event's payload values.
  virtual void Emit(const std::string& name, const Json& args) = 0;
};

class App {
 public:
  struct Options {
    std::string version;  // "" is read as "dev"
    std::string channel;
  };

  // A new App whose registry holds the eight driver factories, with the
  // build's version and channel.
  static std::unique_ptr<App> NewApp();
  static std::unique_ptr<App> NewApp(Options options);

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

  // Bound operations: connections, queries, history and saved queries.

  // Bound operations: catalogue, rows, database objects, users, processes, table removal.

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
                            const driver::TableStructure& current, const driver::TableDefinition& desired);
  // The ALTER text after running it as one text through the query executor;
  // "-- No changes detected" runs nothing and records nothing.
  std::string ExecuteAlterTableSQL(const std::string& connection_id, const std::string& database,
                                   const driver::TableStructure& current,
                                   const driver::TableDefinition& desired);
  // The stored CREATE text of an existing table.
  std::string ShowCreateTable(const std::string& connection_id, const std::string& database,
                              const std::string& table);

  // Bound operations: file dialogs, browser opening and the window.

 protected:
  explicit App(Options options);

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

  driver::Registry registry_;
  std::string version_;
  std::string channel_;

  Shell* shell_ = nullptr;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<connection::Manager> conn_mgr_;
  std::unique_ptr<query::Executor> executor_;
  std::unique_ptr<settings::Service> settings_;
  std::unique_ptr<ai::Service> ai_;
  std::unique_ptr<beta::Service> beta_;
  std::thread update_task_;

  // The gate and the count of calls in flight.
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool started_ = false;
  std::string startup_error_;
  bool closing_ = false;
  int in_flight_ = 0;
};

}  // namespace ostrel::app
