/*
 * Builds the application object and carries it through its life: NewApp fills the driver registry,
 * Startup opens the store and makes the services in the order their constructors need them, and
 * Shutdown tears them down. A gate shared by Startup, Shutdown and every bound call (gate_mu_,
 * gate_cv_, started_, closing_, in_flight_) holds calls until start-up has ended, refuses them
 * once shut-down begins, and lets Shutdown wait until the last one has left. The settings and
 * password operations here each hold a Call for their whole run.
 */
#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <tuple>

#include "base/build_info.h"
#include "base/passwords.h"
#include "base/random.h"
#include "base/secret.h"
#include "driver/mongodb/driver.h"
#include "driver/mssql/driver.h"
#include "driver/mysql/driver.h"
#include "driver/oracle/driver.h"
#include "driver/postgres/driver.h"
#include "driver/redis/driver.h"
#include "driver/sqlite/driver.h"

namespace ostrel::app {

std::unique_ptr<App> App::NewApp() {
  using build::FromEnvironment;
  // Each address is the environment variable when it is set, else the build's value; the download
  // page has no variable.
  return NewApp({build::Version(), build::Channel()},
                {FromEnvironment("OSTREL_SERVICE_URL", build::ServiceUrl()),
                 FromEnvironment("OSTREL_SERVICE_DEV_URL", build::ServiceDevUrl()),
                 FromEnvironment("OSTREL_SITE_URL", build::SiteUrl()),
                 FromEnvironment("OSTREL_SITE_DEV_URL", build::SiteDevUrl()), build::DownloadUrl(),
                 FromEnvironment("OSTREL_OPENAI_URL", build::OpenAIUrl()),
                 FromEnvironment("OSTREL_ANTHROPIC_URL", build::AnthropicUrl())});
}

std::unique_ptr<App> App::NewApp(Options options) {
  return NewApp(std::move(options), Addresses{});
}

std::unique_ptr<App> App::NewApp(Options options, Addresses addresses) {
  // This uses new rather than std::make_unique because the constructor is protected and
  // make_unique cannot reach it.
  std::unique_ptr<App> app(new App(std::move(options), std::move(addresses)));
  // The "mysql" and "mariadb" factories both make the MySQL driver, whose
  // type starts as "mysql"; each SQL type comes with its driver's dialect.
  using namespace driver;
  app->registry_.Register(
      kMySQL, [] { return mysql::New(); }, &mysql::Sql());
  app->registry_.Register(
      kMariaDB, [] { return mysql::New(); }, &mysql::Sql());
  app->registry_.Register(
      kPostgreSQL, [] { return postgres::New(); }, &postgres::Sql());
  app->registry_.Register(
      kSQLite, [] { return sqlite::New(); }, &sqlite::Sql());
  // Redis and MongoDB are registered without a SQL dialect.
  app->registry_.Register(kRedis, [] { return redis::New(); });
  app->registry_.Register(kMongoDB, [] { return mongodb::New(); });
  app->registry_.Register(
      kMSSQL, [] { return mssql::New(); }, &mssql::Sql());
  app->registry_.Register(
      kOracle, [] { return oracle::New(); }, &oracle::Sql());
  return app;
}

App::App(Options options, Addresses addresses)
    : version_(options.version.empty() ? "dev" : std::move(options.version)),
      channel_(std::move(options.channel)),
      addresses_(std::move(addresses)) {
  // The cancel function is kept for Shutdown, which uses it to end every driver call and service
  // exchange made under ctx_.
  std::tie(ctx_, cancel_ctx_) = Context::Background().WithCancel();
}

App::~App() {
  // A std::thread that is still joinable when destroyed ends the program, so an update thread that
  // Shutdown did not join is joined here.
  if (update_task_.joinable()) update_task_.join();
  RemoveTempFiles();
}

void App::RemoveTempFiles() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(temp_mu_);
    // Swapping under the lock and unlinking outside it keeps file-system calls out of the lock,
    // and a second call finds an empty list; unlink failures are ignored.
    paths.swap(temp_files_);
  }
  for (const auto& path : paths) ::unlink(path.c_str());
}

void App::Startup(Shell* shell) {
  shell_ = shell;
  secret::TightenKeyFileModes();
  try {
    store_ = store::Store::New();
  } catch (const std::exception& e) {
    // started_ is set even on failure so that calls waiting at the gate wake up and fail with this
    // same text; the lock is released before notifying and rethrowing.
    Error failure = Wrap("failed to initialize store", e);
    {
      std::lock_guard lock(gate_mu_);
      startup_error_ = failure.what();
      started_ = true;
    }
    gate_cv_.notify_all();
    throw failure;
  }
  WarnOfMissingKeyFile();
  // The order matters: the manager needs the store and the registry, and the executor needs the
  // manager, the store and the context.
  conn_mgr_ = std::make_unique<connection::Manager>(*store_, registry_);
  executor_ = std::make_unique<query::Executor>(*conn_mgr_, *store_, ctx_);
  import_runs_ = std::make_unique<imports::Runs>();
  settings_ = std::make_unique<settings::Service>(*store_);
  ai_ = std::make_unique<ai::Service>(std::chrono::seconds(30), addresses_.openai_url,
                                      addresses_.anthropic_url);
  if (settings_->Get("machineId").empty()) {
    try {
      settings_->Set("machineId", NewUuid());
    } catch (const std::exception&) {
      // The identifier is made again at the next start.
    }
  }
  beta_ = std::make_unique<beta::Service>(
      *settings_, beta::Service::Options{version_, channel_, addresses_.service_url,
                                         addresses_.service_dev_url, addresses_.download_page});
  // Only the beta channel starts the check; the thread uses services already made above.
  if (channel_ == "beta") update_task_ = std::thread([this] { RunUpdateCheck(); });
  {
    std::lock_guard lock(gate_mu_);
    // This is set only after every service exists, so no admitted call can find a null service
    // pointer.
    started_ = true;
  }
  gate_cv_.notify_all();
}

void App::WarnOfMissingKeyFile() {
  try {
    std::string path = secret::KeyPath();
    struct stat st;
    // The warning appears only for a missing file (ENOENT) and only while the store holds a value
    // with the sealed prefix; other stat failures and any exception stay silent.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT &&
        store_->HoldsValueWithPrefix(std::string(secret::kPrefix))) {
      std::fprintf(stderr,
                   "ostrel: key file %s is missing: the stored passwords were encrypted with it "
                   "and cannot be decrypted until it is restored\n",
                   path.c_str());
    }
  } catch (const std::exception&) {
  }
}

void App::RunUpdateCheck() {
  try {
    beta_->CheckUpdate(ctx_, settings_->Get("machineId"));
  } catch (const std::exception&) {
    // The outcome reaches the page only through the settings and the event.
  }
  // The event is emitted whether the check succeeded or threw.
  Emit("beta:status-updated");
}

void App::Shutdown() {
  {
    std::unique_lock lock(gate_mu_);
    closing_ = true;
    started_ = true;  // releases calls still waiting at the gate; they are refused
    gate_cv_.notify_all();
  }
  // Running queries and table removals end now rather than hold up the wait.
  cancel_ctx_();
  {
    std::unique_lock lock(gate_mu_);
    // Calls still running get the cancel and end; each Call's destructor notifies when the count
    // reaches zero.
    gate_cv_.wait(lock, [this] { return in_flight_ == 0; });
  }
  // It is joined after the cancel, so its exchange with the service ends instead of delaying
  // shut-down.
  if (update_task_.joinable()) update_task_.join();
  // The import runs' sessions are discarded before their connections close.
  if (import_runs_) import_runs_->EndAll();
  if (conn_mgr_) conn_mgr_->DisconnectAll();
  RemoveTempFiles();
  if (store_) {
    try {
      store_->Close();
    } catch (const std::exception&) {
    }
  }
}

void App::Emit(const std::string& name, const Json& args) {
  if (shell_) shell_->Emit(name, args);
}

App::Call::Call(App& app) : app_(app) {
  std::unique_lock lock(app_.gate_mu_);
  app_.gate_cv_.wait(lock, [this] { return app_.started_; });
  // These checks run after the wait: a closing gate refuses first, then a failed start-up. Either
  // throw leaves in_flight_ untouched, and because the constructor throws, the destructor never
  // runs to decrement it.
  if (app_.closing_) throw Error("application is shutting down");
  if (!app_.startup_error_.empty()) throw Error(app_.startup_error_);
  ++app_.in_flight_;
}

App::Call::~Call() {
  std::lock_guard lock(app_.gate_mu_);
  // Only the last call out wakes the waiters, which is the condition Shutdown's wait needs.
  if (--app_.in_flight_ == 0) app_.gate_cv_.notify_all();
}

std::string App::GetSetting(const std::string& key) {
  Call call(*this);
  return settings_->Get(key);
}

void App::SetSetting(const std::string& key, const std::string& value) {
  Call call(*this);
  settings_->Set(key, value);
}

std::map<std::string, std::string> App::GetAllSettings() {
  Call call(*this);
  return settings_->GetAll();
}

void App::SetSecurePassword(const std::string& password) {
  Call call(*this);
  // Hash first, so that a refused password leaves the stored one in place.
  std::string hash = password.empty()
                         ? ""
                         : passwords::BcryptHash(password, passwords::kBcryptDefaultCost, "$2a$");
  settings_->Set("securePassword", hash);
}

bool App::VerifySecurePassword(const std::string& password) {
  Call call(*this);
  std::string hash = settings_->Get("securePassword");
  // An empty stored hash means no password is set, so any text passes.
  return hash.empty() || passwords::BcryptVerify(password, hash);
}

std::string App::HashPassword(const std::string& value, const std::string& algorithm, int64_t cost,
                              const std::string& variant) {
  Call call(*this);
  return passwords::Hash(value, algorithm, cost, variant);
}

}  // namespace ostrel::app
