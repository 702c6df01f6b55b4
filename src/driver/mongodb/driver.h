// The MongoDB driver, on libmongoc: databases stay databases, collections
// play the part of tables, and the query language is a JSON database command
// or one shell-style call, db.<collection>.<method>(<arguments>) or
// db.getCollection(<JSON string>).<method>(<arguments>).
//
// Every operation takes a client from one mongoc_client_pool_t (a single
// mongoc client is not thread-safe), so calls from several threads run at
// once; the driver adds no lock of its own beyond the one that guards the
// pool's presence. Documents of a find or aggregate reach the sink as the
// cursor reads them, each rendered into one scratch buffer: nothing is
// collected. Every batch of a cursor (the first reply and each getMore, run
// as commands of the driver's own) and every command reply that is shown is
// checked before anything reads it: a malformed one fails the call with
// "invalid reply from server", one nested past 200 levels with kTooDeep.
//
// Collection names never become call text: every text this driver builds
// (DropTableSQL, the dump) addresses a name beyond letters, digits, "_" and
// "." through getCollection with the name as a JSON string.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/mongodb/values.h"

typedef struct _mongoc_client_pool_t mongoc_client_pool_t;
typedef struct _mongoc_client_t mongoc_client_t;

namespace ostrel::driver::mongodb {

class Client;

// Optional capability answered by this driver: see driver.h CollectionCreator.
class Driver : public driver::Driver,
               public ProcessAdmin,
               public ObjectAdmin,
               public JSONExporter,
               public CollectionCreator {
 public:
  Driver();
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  DriverType Type() override { return kMongoDB; }
  // Connects and pings within 10 seconds: "mongodb connect failed: …" or
  // "mongodb ping failed: …", the password never shown.
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void Disconnect() override;
  void Ping(const Context& ctx) override;
  // One command or call; its rows under the single column "document"
  // (countDocuments: "count"). A refusal, a malformed text or a cancel is
  // the summary's error.
  ResultSummary Stream(const Context& ctx, const std::string& text, const ExecOptions& options,
                       ResultSink& sink) override;
  // MongoDB commands are not SQL: no dialect.
  const Dialect* SqlDialect() override { return nullptr; }

  std::vector<Database> Databases(const Context& ctx) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& collection) override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  void DropRoutine(const Context& ctx, const std::string& database, const std::string& name,
                   const std::string& kind) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  void KillProcess(const Context& ctx, int64_t id) override;
  std::string DropTableSQL(const std::string& database, const std::string& collection) override;
  void CreateDatabase(const Context& ctx, const std::string& name) override;
  void DropDatabase(const Context& ctx, const std::string& name) override;
  // Not offered: ErrNotSupported.
  void RenameDatabase(const Context&, const std::string&, const std::string&) override {
    throw ErrNotSupported();
  }
  void ResetAutoIncrement(const Context&, const std::string&, const std::string&,
                          int64_t) override {
    throw ErrNotSupported();
  }
  void CreateView(const Context&, const std::string&, const std::string&,
                  const std::string&) override {
    throw ErrNotSupported();
  }
  void DropView(const Context&, const std::string&, const std::string&) override {
    throw ErrNotSupported();
  }
  // Row values are read as relaxed Extended JSON. Each key value is matched
  // as a value ($eq), never run as an operator; a 24-hex "_id" key matches
  // that ObjectId or that text; no match fails with "no row matches the given
  // key". Values made only of update operators are the update itself, any
  // other map goes under $set.
  void InsertRow(const Context& ctx, const std::string& database, const std::string& collection,
                 const ValueMap& row) override;
  void UpdateRow(const Context& ctx, const std::string& database, const std::string& collection,
                 const ValueMap& keys, const ValueMap& values) override;
  void DeleteRow(const Context& ctx, const std::string& database, const std::string& collection,
                 const ValueMap& keys) override;
  std::unique_ptr<TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                           const DumpOptions& options) override;

  void CreateCollection(const Context& ctx, const std::string& database,
                        const std::string& name) override;
  // The createIndexes command with one index; an empty key document is
  // refused with "invalid JSON: index keys must not be empty".
  void CreateIndex(const Context& ctx, const std::string& database, const std::string& collection,
                   const std::string& keys_json, const std::string& options_json) override;
  void DropIndex(const Context& ctx, const std::string& database, const std::string& collection,
                 const std::string& name) override;

  // Records as relaxed Extended JSON objects (int64 as $numberLong), in
  // cursor order.
  void ExportJSON(const Context& ctx, const std::string& database, const std::string& collection,
                  const std::function<void(const Json&)>& record) override;
  // Ordered inserts of 100 records; a failing batch stops the import with
  // the server's error, counting what the server reports inserted.
  int64_t ImportJSON(const Context& ctx, const std::string& database, const std::string& collection,
                     const std::function<bool(Json&)>& next) override;
  bool KeepsNestedOrder() const override { return true; }

 private:
  // The pool; ErrNotConnected without one.
  std::shared_ptr<mongoc_client_pool_t> Pool();
  // A client of the pool (session.h).
  Client Take();
  // database, else the connection's, else "test".
  std::string DefaultDatabase(const std::string& database);

  std::shared_mutex mu_;
  std::shared_ptr<mongoc_client_pool_t> pool_;  // guarded by mu_
  ConnectionConfig config_;                     // guarded by mu_
  std::string pem_file_;                        // guarded by mu_: the joined certificate and key
};

std::shared_ptr<driver::Driver> New();

// ---- the pieces, for tests

// An import that stopped at a failing batch: the server's error, and how
// many documents were stored before it (of the failing batch too, as the
// server reports them).
class ImportFailure : public Error {
 public:
  ImportFailure(const std::string& what, int64_t imported) : Error(what), imported_(imported) {}
  int64_t imported() const { return imported_; }

 private:
  int64_t imported_;
};

// The connection URI: mongodb://[user[:password]@]host:port/database?options,
// user and password percent-encoded; authSource=admin with a user,
// tls=true with TLS, directConnection=true always. A host holding any of
// "/ ? # @ , ( ) =", a blank or a control byte would change what the URI
// says: Error("invalid host: <host>").
std::string BuildMongoURI(const ConnectionConfig& config);
// text with "user:password@" (as the URI writes it, and as given) shown as
// "user:***@", and the password itself as "***".
std::string Redacted(std::string text, const ConnectionConfig& config);

// A call split into its parts: the collection, the method and the argument
// text; for find, the suffixes that followed the call.
struct Call {
  std::string collection;
  std::string method;
  std::string args;
  int64_t skip = 0;
  int64_t limit = 0;
  std::string sort;  // the sort document's text, "" for none
};
// Splits db.<collection>.<method>(<args>) or
// db.getCollection("<name>").<method>(<args>). After the call's closing
// parenthesis only find's .sort(…), .skip(n) and .limit(n), blanks, ";" and
// comments may follow; any other text is a second command, refused with
// "only one command per run: <that text>". Throws Error with the parser's
// message.
Call ParseMongoQuery(std::string_view text);
// Throws Error("only one command per run: …") unless tail holds nothing but
// blanks, ";" and comments (// to the end of the line, /* … */).
void CheckNothingAfter(std::string_view tail);
// The two top-level parts of "a, b" (brackets and braces counted, quotes
// honoured); Error("expected two arguments separated by comma").
std::pair<std::string, std::string> SplitTwoArgs(std::string_view text);
// How a collection is addressed in shell text: "db.name" for names made of
// letters, digits, "_" and "." that start with a letter or "_", else
// db.getCollection("<JSON string>").
std::string Addressed(std::string_view collection);

// One collection of a dump: its name, its document count, a way to read its
// documents and one to read its index documents as listIndexes gives
// them (each handed to the callback; throws to fail the dump).
struct DumpSource {
  std::string name;
  std::function<int64_t()> count;
  std::function<void(const std::function<void(const bson_t*)>&)> each;
  std::function<void(const std::function<void(const bson_t*)>&)> indexes;
};
// The shell call that makes the index spec describes again on collection:
// db.<collection>.createIndex(<keys>, <options>) with the keys in their
// order and every option of the spec but "v", "key" and "ns" (name, unique,
// sparse, partialFilterExpression, expireAfterSeconds, collation, …).
// Error for a spec without a key document.
std::string CreateIndexCall(const std::string& collection, const bson_t* spec);
// Writes the dump text of database to write, piece by piece, with
// generated as the header's time: with the structure, each collection's
// indexes (all but the default "_id_") follow its documents as createIndex
// calls. Throws Error naming a collection whose documents or indexes cannot
// be read or rendered.
void WriteDump(const std::string& database, const std::string& generated,
               const DumpOptions& options, const std::vector<DumpSource>& collections,
               const std::function<void(std::string_view)>& write);

}  // namespace ostrel::driver::mongodb
