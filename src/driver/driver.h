// The driver contract: what every database driver offers.
//
// A driver is made unconnected by its factory, connected once with Connect,
// used by any number of calls from several threads at once, and closed with
// Disconnect; it is not reused after that. Type and Features answer before
// Connect; CreateTableSQL, AlterTableSQL and DropTableSQL only build text.
// Every implementation is safe for concurrent use. Failures are thrown as
// ostrel::Error: ErrNotConnected when the operation needs a client and none
// is open, ErrNotSupported for what this kind of server lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/dialect.h"
#include "driver/records.h"

namespace ostrel::driver {

// A readable stream of text, read to its end by the caller.
class TextReader {
 public:
  virtual ~TextReader() = default;
  // Appends up to max bytes to out; returns false, appending nothing, at the
  // end. Throws Error when the text cannot be produced.
  virtual bool Read(std::string& out, size_t max) = 0;
  // Reads everything that is left.
  std::string ReadAll();
};

// A TextReader over text held in memory.
class StringReader : public TextReader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  bool Read(std::string& out, size_t max) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The statements that turn current into desired, not run; the SQL drivers
  // return "-- No changes detected" when nothing differs.
  virtual std::string AlterTableSQL(const std::string& database, const TableStructure& current,
                                    const TableDefinition& desired) = 0;
  virtual void ChangePassword(const std::string& user, const std::string& host,
                              const std::string& new_password) = 0;
  // Opens the client or pool; ErrAlreadyConnected when one is open.
  virtual void Connect(const ConnectionConfig& config) = 0;
  virtual void CreateDatabase(const std::string& name) = 0;
  // The CREATE TABLE text for the definition, not run.
  virtual std::string CreateTableSQL(const std::string& database, const TableDefinition& def) = 0;
  // Note the order: password before host.
  virtual void CreateUser(const std::string& user, const std::string& password,
                          const std::string& host) = 0;
  virtual void CreateView(const std::string& database, const std::string& name,
                          const std::string& definition) = 0;
  virtual std::vector<Database> Databases() = 0;
  // Deletes the rows matching every key value.
  virtual void DeleteRow(const std::string& database, const std::string& table,
                         const ValueMap& key) = 0;
  // Closes the client; ErrNotConnected when none is open.
  virtual void Disconnect() = 0;
  virtual void DropDatabase(const std::string& name) = 0;
  // kind is "PROCEDURE" or "FUNCTION".
  virtual void DropRoutine(const std::string& database, const std::string& name,
                           const std::string& kind) = 0;
  // The statement that drops the table, not run.
  virtual std::string DropTableSQL(const std::string& database, const std::string& table) = 0;
  virtual void DropUser(const std::string& user, const std::string& host) = 0;
  virtual void DropView(const std::string& database, const std::string& name) = 0;
  // The dump as a stream; the caller owns it and reads it to its end.
  virtual std::unique_ptr<TextReader> DumpDatabase(const std::string& database,
                                                   const DumpOptions& options) = 0;
  // Runs one statement. The context carries cancellation and, optionally, the
  // database under kDatabaseKey. SQL drivers report a refused statement inside
  // the result (error and duration set) and throw only when they have no client.
  virtual QueryResult Execute(const Context& ctx, const std::string& statement) = 0;
  // The fixed capability list; needs no connection.
  virtual std::vector<Feature> Features() = 0;
  virtual void FlushPrivileges() = 0;
  virtual std::vector<StoredProcedure> Functions(const std::string& database) = 0;
  virtual void GrantPrivileges(const std::string& user, const std::string& host,
                               const std::string& database,
                               const std::vector<std::string>& privileges) = 0;
  virtual void InsertRow(const std::string& database, const std::string& table,
                         const ValueMap& values) = 0;
  virtual void KillProcess(int64_t id) = 0;
  virtual std::vector<User> ListUsers() = 0;
  virtual void Ping() = 0;
  virtual std::vector<Process> Processes() = 0;
  virtual void RenameDatabase(const std::string& old_name, const std::string& new_name) = 0;
  virtual void ResetAutoIncrement(const std::string& database, const std::string& table,
                                  int64_t next_value) = 0;
  virtual driver::ServerInfo ServerInfo() = 0;
  virtual std::string ShowCreateTable(const std::string& database, const std::string& table) = 0;
  virtual driver::TableStructure TableStructure(const std::string& database,
                                                const std::string& table) = 0;
  virtual std::vector<Table> Tables(const std::string& database) = 0;
  // The dialect of the server's SQL, which the layers above use for every
  // name, value and statement they build; null when the server's commands
  // are not SQL. Needs no connection; the dialect outlives the driver. The
  // default is DialectFor(Type()).
  virtual const Dialect* SqlDialect();
  // The driver's type; the MySQL driver says "mariadb" once it has met a MariaDB server.
  virtual DriverType Type() = 0;
  // Sets the new values on the rows matching every key value.
  virtual void UpdateRow(const std::string& database, const std::string& table, const ValueMap& key,
                         const ValueMap& values) = 0;
  virtual std::vector<View> Views(const std::string& database) = 0;
};

// Optional capability of the MongoDB and Redis drivers, tested for with dynamic_cast.
class JSONExporter {
 public:
  virtual ~JSONExporter() = default;
  // Every record of the collection as JSON objects.
  virtual std::vector<Json> ExportJSON(const Context& ctx, const std::string& database,
                                       const std::string& collection) = 0;
  // Stores the objects; returns how many were stored.
  virtual int64_t ImportJSON(const Context& ctx, const std::string& database,
                             const std::string& collection, const std::vector<Json>& records) = 0;
};

// One server session held by a single caller (see SessionPinner).
class Session {
 public:
  virtual ~Session() = default;
  // Runs one statement on this session, as Driver::Execute does.
  virtual QueryResult Execute(const Context& ctx, const std::string& statement) = 0;
  // Marks the session unfit for reuse (its state could not be restored): it
  // is closed when released instead of going back to the pool.
  virtual void Discard() = 0;
};

// Optional capability of drivers that pool server sessions, tested for with
// dynamic_cast: several statements that must share one session (session
// settings switched off and on again) run on a pinned session.
class SessionPinner {
 public:
  virtual ~SessionPinner() = default;
  // A session taken for the caller alone until the returned object is
  // destroyed, which hands it back (or closes it after Discard). Waits for a
  // free session under ctx; throws ErrNotConnected without a client.
  virtual std::unique_ptr<Session> Pin(const Context& ctx) = 0;
};

// A function without arguments that makes a new, unconnected driver.
using DriverFactory = std::function<std::shared_ptr<Driver>()>;

}  // namespace ostrel::driver
