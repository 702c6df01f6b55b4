// The MongoDB driver: the connection, Stream and the catalogue.
#include "driver/mongodb/driver.h"

#include <mongoc/mongoc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/number.h"
#include "base/paths.h"
#include "base/random.h"
#include "driver/mongodb/internal.h"
#include "driver/row_gate.h"

namespace ostrel::driver::mongodb {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr int64_t kOwnTimeoutMs = 5000;

// An owner-only temporary file holding the client certificate and its key
// as one PEM, as libmongoc takes them; its path.
std::string JoinedPem(const ConnectionConfig& config) {
  std::string pem = files::ReadFile(config.client_cert);
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  pem += files::ReadFile(config.client_key);
  std::string path = paths::TempDir() + "/ostrel-mongo-" + HexEncode(RandomBytes(12)) + ".pem";
  files::WriteFile(path, pem, 0600);
  return path;
}

}  // namespace

// ---- Client

Driver::Client::Client(std::shared_ptr<mongoc_client_pool_t> pool)
    : pool_(std::move(pool)), client_(mongoc_client_pool_pop(pool_.get())) {}

Driver::Client::~Client() {
  if (client_) mongoc_client_pool_push(pool_.get(), client_);
}

// ---- Command: a command document and its reply

bool RunCommand(mongoc_client_t* client, const std::string& database, const bson_t* command,
                Doc& reply, std::string& error) {
  bson_error_t err;
  bson_destroy(reply.get());
  bool ok = mongoc_client_command_with_opts(client, database.c_str(), command, nullptr, nullptr,
                                            reply.get(), &err);
  if (!ok) error = err.message;
  return ok;
}

void MustRun(mongoc_client_t* client, const std::string& database, const bson_t* command,
             Doc& reply) {
  std::string error;
  if (!RunCommand(client, database, command, reply, error)) throw Error(error);
}

std::string ErrorText(const bson_error_t& err) { return err.message; }

// ---- Driver

Driver::Driver() {
  static std::once_flag once;
  std::call_once(once, [] { mongoc_init(); });
}

Driver::~Driver() {
  std::unique_lock lock(mu_);
  pool_.reset();
  if (!pem_file_.empty()) ::unlink(pem_file_.c_str());
}

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

std::shared_ptr<mongoc_client_pool_t> Driver::Pool() {
  std::shared_lock lock(mu_);
  if (!pool_) throw ErrNotConnected();
  return pool_;
}

Driver::Client Driver::Take() { return Client(Pool()); }

std::string Driver::DefaultDatabase(const std::string& database) {
  if (!database.empty()) return database;
  std::shared_lock lock(mu_);
  std::string first = FirstDatabase(config_.database);
  return first.empty() ? "test" : first;
}

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  std::unique_lock lock(mu_);
  if (pool_) throw ErrAlreadyConnected();
  config_ = config;
  auto fail = [&](const std::string& what, const std::string& why) {
    return Error(what + Redacted(why, config));
  };
  bson_error_t err;
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(
      mongoc_uri_new_with_error(BuildMongoURI(config).c_str(), &err), mongoc_uri_destroy);
  if (!uri) throw fail("mongodb connect failed: ", ErrorText(err));
  // Connecting and the first ping share 10 seconds, less when ctx ends sooner.
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now())
                .count();
  int32_t budget = static_cast<int32_t>(std::max<int64_t>(ms, 1));
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, budget);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, budget);
  std::string pem;
  if (config.use_ssl) {
    // Through a tunnel libmongoc would check the certificate against the
    // tunnel's address: the saved name is checked here first, by a handshake
    // of our own, and libmongoc then checks the CA alone.
    if (!config.tls_server_name.empty() && config.tls_server_name != config.host) {
      try {
        ProbeTls(config.host.empty() ? "127.0.0.1" : config.host,
                 config.port == 0 ? DefaultPort(kMongoDB) : config.port, config.tls_server_name,
                 config.ca_cert, config.client_cert, config.client_key);
      } catch (const std::exception& e) {
        throw fail("mongodb connect failed: ", e.what());
      }
      mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, true);
    }
    if (!config.client_cert.empty()) {
      try {
        pem = JoinedPem(config);
      } catch (const std::exception& e) {
        throw fail("mongodb connect failed: ", e.what());
      }
    }
  }
  mongoc_ssl_opt_t ssl = *mongoc_ssl_opt_get_default();
  if (config.use_ssl) {
    if (!config.ca_cert.empty()) ssl.ca_file = config.ca_cert.c_str();
    if (!pem.empty()) ssl.pem_file = pem.c_str();
    ssl.allow_invalid_hostname =
        mongoc_uri_get_option_as_bool(uri.get(), MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, false);
  }
  auto ping = [](mongoc_client_t* client, std::string& error) {
    bson_t* command = BCON_NEW("ping", BCON_INT32(1));
    Doc reply;
    bool ok = RunCommand(client, "admin", command, reply, error);
    bson_destroy(command);
    return ok;
  };
  // A pool keeps trying a server until its selection time-out, a single
  // client tries once: the first ping goes through a single client, so that
  // a port nobody listens on fails at once, not after 10 seconds.
  {
    std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> single(
        mongoc_client_new_from_uri_with_error(uri.get(), &err), mongoc_client_destroy);
    std::string error;
    if (!single) error = ErrorText(err);
    if (single) {
      mongoc_client_set_error_api(single.get(), MONGOC_ERROR_API_VERSION_2);
      mongoc_client_set_appname(single.get(), "OstrelDB");
      if (config.use_ssl) mongoc_client_set_ssl_opts(single.get(), &ssl);
    }
    if (!single || !ping(single.get(), error)) {
      if (!pem.empty()) ::unlink(pem.c_str());
      throw fail(single ? "mongodb ping failed: " : "mongodb connect failed: ", error);
    }
  }
  std::shared_ptr<mongoc_client_pool_t> pool(mongoc_client_pool_new_with_error(uri.get(), &err),
                                             [](mongoc_client_pool_t* p) {
                                               if (p) mongoc_client_pool_destroy(p);
                                             });
  if (!pool.get()) {
    if (!pem.empty()) ::unlink(pem.c_str());
    throw fail("mongodb connect failed: ", ErrorText(err));
  }
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_set_appname(pool.get(), "OstrelDB");
  if (config.use_ssl) mongoc_client_pool_set_ssl_opts(pool.get(), &ssl);
  {
    Client c(pool);
    std::string error;
    if (!ping(c.get(), error)) {
      if (!pem.empty()) ::unlink(pem.c_str());
      throw fail("mongodb ping failed: ", error);
    }
  }
  pool_ = std::move(pool);
  pem_file_ = pem;
}

void Driver::Disconnect() {
  std::shared_ptr<mongoc_client_pool_t> pool;
  std::string pem;
  {
    std::unique_lock lock(mu_);
    if (!pool_) throw ErrNotConnected();
    pool = std::move(pool_);
    pem = std::move(pem_file_);
    pem_file_.clear();
  }
  // Calls in flight hold the pool until they end; the pool goes with the last.
  pool.reset();
  if (!pem.empty()) ::unlink(pem.c_str());
}

void Driver::Ping(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
  Doc reply;
  std::string error;
  bool ok = RunCommand(c.get(), "admin", ping, reply, error);
  bson_destroy(ping);
  if (!ok) throw Error(error);
}

std::vector<View> Driver::Views(const Context&, const std::string&) {
  Pool();
  return {};
}

std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  Pool();
  return {};
}

void Driver::DropRoutine(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  throw Error("not supported");
}

std::string Driver::DropTableSQL(const std::string&, const std::string& collection) {
  return Addressed(collection) + ".drop()";
}

}  // namespace ostrel::driver::mongodb
