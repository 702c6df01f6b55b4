// What the MongoDB driver's files share: owned libmongoc handles, commands
// and their replies, the cancel of a running command.
#pragma once

#include <mongoc/mongoc.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "driver/mongodb/driver.h"

namespace ostrel::driver::mongodb {

struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct CursorDeleter {
  void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
struct DatabaseDeleter {
  void operator()(mongoc_database_t* d) const { mongoc_database_destroy(d); }
};
struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
// A cursor sends killCursors for an open server cursor when it is destroyed.
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
// A document made with BCON_NEW or bson_new.
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

inline CollectionPtr CollectionOf(mongoc_client_t* client, const std::string& database,
                                  const std::string& name) {
  return CollectionPtr(mongoc_client_get_collection(client, database.c_str(), name.c_str()));
}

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
