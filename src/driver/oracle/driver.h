// OracleDriver — the driver for Oracle Database services, on Oracle's client
// library loaded at run time (oci.h) behind the Connection seam (client.h).
//
// The schemas of the service (its users) are the databases of the contract.
// Connect opens a pool of at most 10 logged-in sessions to
// "host:port/service" (internal.h ConnectString; user and password travel as
// separate attributes) and pings one within 15 seconds. Without the client
// library, Connect fails with the loader's text and every other driver
// works on.
//
// Statements. A text is sent statement by statement under the terminator
// rule (internal.h Statements), stopping at the first refusal, which the
// summary reports; each statement commits when it succeeds. A query's rows
// reach the sink as the client fetches them. With ExecOptions.database the
// session is switched to that schema (upper-cased) for the text and back to
// the login's schema afterwards; a session whose switch back fails is
// closed, never reused in the wrong schema.
//
// Names. Schemas are upper-cased, as Oracle stores its users; table and
// column names are used as given, which is the stored case the catalogue
// returns.
//
// Safe for concurrent use: the pool is guarded by a mutex, and each call
// borrows its own session.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "driver/oracle/client.h"
#include "driver/pool.h"
#include "driver/sql_driver.h"

namespace ostrel::driver::oracle {

class OracleDriver : public SqlDriver, public SessionPinner {
 public:
  // A driver that makes its sessions with connector.
  explicit OracleDriver(Connector connector);
  ~OracleDriver() override;
  OracleDriver(const OracleDriver&) = delete;
  OracleDriver& operator=(const OracleDriver&) = delete;

  DriverType Type() override;
  std::vector<Feature> Features() override;
  // ErrAlreadyConnected when connected; the connect string's own refusals
  // (invalid host, invalid service name) before anything is loaded or sent;
  // then the client's (or the loader's) text unchanged.
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void Disconnect() override;
  void Ping(const Context& ctx) override;
  // Honours options.database (the schema switch), row_cap and row_limit
  // (RowGate). Throws ErrNotConnected without a pool.
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override;
  // A session of the pool for the caller alone.
  std::unique_ptr<driver::Session> Pin(const Context& ctx, const std::string& database) override;

  // Catalogue (catalog.cpp): ALL_ views, the schema upper-cased and bound.
  std::vector<Database> Databases(const Context& ctx) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& table) override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  std::vector<User> ListUsers(const Context& ctx) override;

  using SessionPool = Pool<Connection>;

 protected:
  int64_t RunBound(const Context& ctx, const std::string& database,
                   const BoundStatement& statement) override;

 private:
  // The rows of a catalogue query with its values bound, each value as text
  // (null as nullopt); throws ErrNotConnected, or Error with the server's
  // text when it is refused.
  std::vector<std::vector<std::optional<std::string>>> Query(const Context& ctx,
                                                             const std::string& sql,
                                                             const std::vector<Json>& binds);
  // The pool; throws ErrNotConnected without one.
  std::shared_ptr<SessionPool> Sessions();
  // The schema a database argument names: upper-cased, the login's for "".
  std::string SchemaOf(const std::string& database);

  Connector connector_;
  std::mutex mu_;
  std::shared_ptr<SessionPool> pool_;  // guarded by mu_
  ConnectionConfig config_;            // guarded by mu_
};

// A new, unconnected Oracle driver on Oracle's client library.
std::shared_ptr<Driver> New();

}  // namespace ostrel::driver::oracle
