// The MongoDB driver's seam to libmongoc (session.cpp), which its other
// files share: owned libmongoc handles, commands and their replies, server
// cursors, the cancel of a running command.
#pragma once

#include <mongoc/mongoc.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "driver/dialect.h"
#include "driver/mongodb/values.h"

namespace ostrel::driver::mongodb {

struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct DatabaseDeleter {
  void operator()(mongoc_database_t* d) const { mongoc_database_destroy(d); }
};
struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
// A document made with BCON_NEW or bson_new.
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

// libmongoc takes names as C strings: a name holding NUL would address
// another collection, database or index (the part before the NUL). Every
// name handed to libmongoc passes here first: Error(kNulInName).
inline const char* NameOf(const std::string& name) {
  CheckName(name);
  return name.c_str();
}
inline CollectionPtr CollectionOf(mongoc_client_t* client, const std::string& database,
                                  const std::string& name) {
  return CollectionPtr(mongoc_client_get_collection(client, NameOf(database), NameOf(name)));
}
inline DatabasePtr DatabaseOf(mongoc_client_t* client, const std::string& database) {
  return DatabasePtr(mongoc_client_get_database(client, NameOf(database)));
}

// One client taken from the pool, handed back when it goes; it keeps the
// pool alive meanwhile.
class Client {
 public:
  explicit Client(std::shared_ptr<mongoc_client_pool_t> pool);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  mongoc_client_t* get() const { return client_; }

 private:
  std::shared_ptr<mongoc_client_pool_t> pool_;
  mongoc_client_t* client_;
};

// A command the server refused: its message, and its code.
class ServerRefusal : public Error {
 public:
  ServerRefusal(const std::string& what, uint32_t code) : Error(what), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};
// The server's code for a collection or database that does not exist.
inline constexpr uint32_t kNamespaceNotFound = 26;

// A server cursor read through commands of this driver's own, so that no
// reply reaches libmongoc's cursor reader (which asserts on a malformed batch
// document; this driver opens no mongoc_cursor_t): the command that opens it (find,
// aggregate, listCollections, listIndexes) and each getMore are run with
// mongoc_client_read_command_with_opts on one server and in one session
// (where the server has sessions), and every batch is checked whole
// (CheckDocument on each of its documents) before its first document is
// handed out. A batch that cannot be read fails with InvalidReply
// (kInvalidReply, or kTooDeep for a document nested too deep). A cursor left
// before its end is ended on the server (killCursors) when this object goes.
// Not copyable; one thread at a time, as the client it reads through.
class CommandCursor {
 public:
  // Runs command (find, aggregate, …: a command that answers with a cursor)
  // on database. Throws ServerRefusal with the server's message (Error when
  // no server answers), or InvalidReply.
  CommandCursor(mongoc_client_t* client, const std::string& database, const bson_t* command);
  ~CommandCursor();
  CommandCursor(const CommandCursor&) = delete;
  CommandCursor& operator=(const CommandCursor&) = delete;

  // The next document, owned by this cursor and valid until the next call;
  // nullptr at the end. Asks the server for the next batch when this one is
  // read (after checking ctx, when given: Error(ctx.Err()) once it is done).
  // Throws as the constructor.
  const bson_t* Next(const Context* ctx = nullptr);

 private:
  // Runs command with the cursor's server and session into reply_.
  void Run(const bson_t* command);
  // Reads reply_'s cursor: its id, its namespace's collection and the batch
  // under field, every document of which is checked.
  void TakeBatch(const char* field);

  mongoc_client_t* client_;
  const std::string database_;
  std::string collection_;                      // of getMore and killCursors: the namespace's
  mongoc_client_session_t* session_ = nullptr;  // owned; null without sessions
  uint32_t server_id_ = 0;
  int64_t id_ = 0;  // the server's cursor, 0 once it is exhausted
  Doc reply_;       // the reply holding the batch being read
  bson_iter_t batch_;
  bson_t current_;
};

// The documents matching filter in collection, by an aggregate of $match and
// $group (as countDocuments is defined). comment, when not empty, marks the
// command for a cancel (OpKiller). Throws as CommandCursor.
int64_t CountDocuments(mongoc_client_t* client, const std::string& database,
                       const std::string& collection, const bson_t* filter,
                       const std::string& comment = "");
// The collection names of database, in the server's order.
std::vector<std::string> CollectionNames(mongoc_client_t* client, const std::string& database);
// Hands each index document of collection to fn, as listIndexes gives
// them; false (nothing handed) when the collection does not exist. Throws as
// CommandCursor.
bool EachIndex(mongoc_client_t* client, const std::string& database, const std::string& collection,
               const std::function<void(const bson_t*)>& fn);

// Runs command on database; false with the error's text on a failure (a
// refusal of the server included).
bool RunCommand(mongoc_client_t* client, const std::string& database, const bson_t* command,
                Doc& reply, std::string& error);
// The same, throwing Error(the server's message).
void MustRun(mongoc_client_t* client, const std::string& database, const bson_t* command,
             Doc& reply);
std::string ErrorText(const bson_error_t& err);

// Verifies the certificate that addr:port presents in a TLS handshake for
// expected_host (ca_file, else the system store; the client certificate and
// key when given). Throws Error.
void ProbeTls(const std::string& addr, int port, const std::string& expected_host,
              const std::string& ca_file, const std::string& client_cert,
              const std::string& client_key);

// While it lives, a cancel of ctx ends the server's operations that carry
// comment (found with currentOp, ended with killOp), from a thread of its
// own on a second pooled client; the server then fails the call with
// "operation was interrupted". A cancel that comes before the server lists
// the operation looks again every 100 ms until it kills one or the call
// ends. Not copyable.
class OpKiller {
 public:
  OpKiller(const Context& ctx, std::shared_ptr<mongoc_client_pool_t> pool, std::string comment);
  ~OpKiller();
  OpKiller(const OpKiller&) = delete;
  OpKiller& operator=(const OpKiller&) = delete;

 private:
  // Kills the operations carrying comment_; whether there was one.
  bool KillOnce();

  std::shared_ptr<mongoc_client_pool_t> pool_;
  const std::string comment_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool call_ended_ = false;  // guarded by mu_
  std::thread thread_;       // guarded by mu_
  CancelRegistration registration_;
};

// A fresh comment that marks one call's operations.
std::string CallComment();

}  // namespace ostrel::driver::mongodb
