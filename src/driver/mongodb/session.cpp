// The driver's seam to libmongoc: pooled clients, commands and their
// replies, server cursors read through commands of this driver's own (every
// batch checked before a document of it is read) and what is built on them,
// and the cancel of a running command.
#include "driver/mongodb/session.h"

#include <cstring>

#include "base/hex.h"
#include "base/random.h"

namespace ostrel::driver::mongodb {

namespace {

struct SessionDeleter {
  void operator()(mongoc_client_session_t* s) const { mongoc_client_session_destroy(s); }
};

std::string_view KeyOf(const bson_iter_t* it) {
  return std::string_view(bson_iter_key(it), bson_iter_key_len(it));
}

std::string_view Utf8Of(const bson_iter_t* it) {
  uint32_t len = 0;
  const char* s = bson_iter_utf8(it, &len);
  return std::string_view(s, len);
}

}  // namespace

CommandCursor::CommandCursor(mongoc_client_t* client, const std::string& database,
                             const bson_t* command)
    : client_(client), database_(database) {
  CheckName(database_);
  bson_error_t err;
  // One server for the command and every getMore; one session too, where
  // the server has them (a cursor lives in the session that opened it).
  std::unique_ptr<mongoc_server_description_t, decltype(&mongoc_server_description_destroy)> server(
      mongoc_client_select_server(client_, false, nullptr, &err),
      mongoc_server_description_destroy);
  if (!server) throw Error(ErrorText(err));
  server_id_ = mongoc_server_description_id(server.get());
  std::unique_ptr<mongoc_client_session_t, SessionDeleter> session(
      mongoc_client_start_session(client_, nullptr, &err));
  bson_iter_t it;
  if (bson_iter_init(&it, command) && bson_iter_next(&it) && BSON_ITER_HOLDS_UTF8(&it))
    collection_ = std::string(Utf8Of(&it));
  session_ = session.get();
  try {
    Run(command);
    TakeBatch("firstBatch");
  } catch (...) {
    id_ = 0;
    session_ = nullptr;
    throw;
  }
  session.release();
}

CommandCursor::~CommandCursor() {
  if (id_ != 0) {
    // Left before its end: the server's cursor goes too. A failure is the
    // server's to clean up (cursors time out there).
    Doc kill, opts, reply;
    bson_append_utf8(kill.get(), "killCursors", -1, collection_.data(),
                     static_cast<int>(collection_.size()));
    bson_t list;
    BSON_APPEND_ARRAY_BEGIN(kill.get(), "cursors", &list);
    BSON_APPEND_INT64(&list, "0", id_);
    bson_append_array_end(kill.get(), &list);
    BSON_APPEND_INT32(opts.get(), "serverId", static_cast<int32_t>(server_id_));
    bson_error_t err;
    if (!session_ || mongoc_client_session_append(session_, opts.get(), &err)) {
      bson_destroy(reply.get());
      mongoc_client_command_with_opts(client_, database_.c_str(), kill.get(), nullptr, opts.get(),
                                      reply.get(), &err);
    }
  }
  if (session_) mongoc_client_session_destroy(session_);
}

void CommandCursor::Run(const bson_t* command) {
  Doc opts;
  BSON_APPEND_INT32(opts.get(), "serverId", static_cast<int32_t>(server_id_));
  bson_error_t err;
  if (session_ && !mongoc_client_session_append(session_, opts.get(), &err))
    throw Error(ErrorText(err));
  bson_destroy(reply_.get());
  if (!mongoc_client_read_command_with_opts(client_, database_.c_str(), command, nullptr,
                                            opts.get(), reply_.get(), &err)) {
    if (err.domain == MONGOC_ERROR_SERVER) throw ServerRefusal(ErrorText(err), err.code);
    throw Error(ErrorText(err));
  }
}

void CommandCursor::TakeBatch(const char* field) {
  bson_iter_t it, cursor, batch;
  if (!bson_iter_init_find(&it, reply_.get(), "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&it) ||
      !bson_iter_recurse(&it, &cursor))
    throw InvalidReply(kInvalidReply);
  bool has_id = false, has_batch = false;
  int64_t id = 0;
  while (bson_iter_next(&cursor)) {
    std::string_view key = KeyOf(&cursor);
    if (key == "id") {
      if (!BSON_ITER_HOLDS_INT64(&cursor) && !BSON_ITER_HOLDS_INT32(&cursor))
        throw InvalidReply(kInvalidReply);
      id = bson_iter_as_int64(&cursor);
      has_id = true;
    } else if (key == "ns" && BSON_ITER_HOLDS_UTF8(&cursor)) {
      std::string_view ns = Utf8Of(&cursor);
      if (size_t dot = ns.find('.'); dot != std::string_view::npos)
        collection_ = std::string(ns.substr(dot + 1));
    } else if (key == field) {
      if (!BSON_ITER_HOLDS_ARRAY(&cursor) || !bson_iter_recurse(&cursor, &batch))
        throw InvalidReply(kInvalidReply);
      has_batch = true;
    }
  }
  if (cursor.err_off != 0 || !has_id || !has_batch) throw InvalidReply(kInvalidReply);
  // The whole batch is checked before its first document is read.
  bson_iter_t check = batch;
  while (bson_iter_next(&check)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&check)) throw InvalidReply(kInvalidReply);
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&check, &len, &data);
    bson_t doc;
    if (!data || !bson_init_static(&doc, data, len)) throw InvalidReply(kInvalidReply);
    CheckDocument(&doc);
  }
  if (check.err_off != 0) throw InvalidReply(kInvalidReply);
  id_ = id;
  batch_ = batch;
}

const bson_t* CommandCursor::Next(const Context* ctx) {
  for (;;) {
    if (bson_iter_next(&batch_)) {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&batch_, &len, &data);
      // Checked with its batch: it reads.
      bson_init_static(&current_, data, len);
      return &current_;
    }
    if (id_ == 0) return nullptr;
    if (ctx && ctx->Done()) throw Error(ctx->Err());
    Doc more;
    BSON_APPEND_INT64(more.get(), "getMore", id_);
    bson_append_utf8(more.get(), "collection", -1, collection_.data(),
                     static_cast<int>(collection_.size()));
    Run(more.get());
    TakeBatch("nextBatch");
  }
}

int64_t CountDocuments(mongoc_client_t* client, const std::string& database,
                       const std::string& collection, const bson_t* filter,
                       const std::string& comment) {
  Doc command;
  CheckName(collection);
  bson_append_utf8(command.get(), "aggregate", -1, collection.data(),
                   static_cast<int>(collection.size()));
  bson_t pipeline, stage, group, sum;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "pipeline", &pipeline);
  BSON_APPEND_DOCUMENT_BEGIN(&pipeline, "0", &stage);
  BSON_APPEND_DOCUMENT(&stage, "$match", filter);
  bson_append_document_end(&pipeline, &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&pipeline, "1", &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stage, "$group", &group);
  BSON_APPEND_INT32(&group, "_id", 1);
  BSON_APPEND_DOCUMENT_BEGIN(&group, "n", &sum);
  BSON_APPEND_INT32(&sum, "$sum", 1);
  bson_append_document_end(&group, &sum);
  bson_append_document_end(&stage, &group);
  bson_append_document_end(&pipeline, &stage);
  bson_append_array_end(command.get(), &pipeline);
  bson_t cursor;
  BSON_APPEND_DOCUMENT_BEGIN(command.get(), "cursor", &cursor);
  bson_append_document_end(command.get(), &cursor);
  if (!comment.empty()) BSON_APPEND_UTF8(command.get(), "comment", comment.c_str());
  CommandCursor c(client, database, command.get());
  const bson_t* doc = c.Next();
  if (!doc) return 0;
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, "n") || !BSON_ITER_HOLDS_NUMBER(&it))
    throw InvalidReply(kInvalidReply);
  return bson_iter_as_int64(&it);
}

std::vector<std::string> CollectionNames(mongoc_client_t* client, const std::string& database) {
  BsonPtr command(BCON_NEW("listCollections", BCON_INT32(1), "nameOnly", BCON_BOOL(true)));
  CommandCursor c(client, database, command.get());
  std::vector<std::string> out;
  while (const bson_t* doc = c.Next()) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, "name") || !BSON_ITER_HOLDS_UTF8(&it))
      throw InvalidReply(kInvalidReply);
    out.emplace_back(Utf8Of(&it));
  }
  return out;
}

bool EachIndex(mongoc_client_t* client, const std::string& database, const std::string& collection,
               const std::function<void(const bson_t*)>& fn) {
  CheckName(collection);
  Doc command;
  bson_append_utf8(command.get(), "listIndexes", -1, collection.data(),
                   static_cast<int>(collection.size()));
  try {
    CommandCursor c(client, database, command.get());
    while (const bson_t* spec = c.Next()) fn(spec);
  } catch (const ServerRefusal& e) {
    if (e.code() == kNamespaceNotFound) return false;
    throw;
  }
  return true;
}

// ---- Client

Client::Client(std::shared_ptr<mongoc_client_pool_t> pool)
    : pool_(std::move(pool)), client_(mongoc_client_pool_pop(pool_.get())) {}

Client::~Client() {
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

// ---- OpKiller: the cancel of a running command

std::string CallComment() { return "ostrel-" + HexEncode(RandomBytes(8)); }

OpKiller::OpKiller(const Context& ctx, std::shared_ptr<mongoc_client_pool_t> pool,
                   std::string comment)
    : pool_(std::move(pool)), comment_(std::move(comment)) {
  registration_ = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || call_ended_) return;
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      while (!call_ended_) {
        lock.unlock();
        bool killed = KillOnce();
        lock.lock();
        if (killed) return;
        ended_.wait_for(lock, std::chrono::milliseconds(100), [this] { return call_ended_; });
      }
    });
  });
}

bool OpKiller::KillOnce() {
  try {
    Client c(pool_);
    BsonPtr find(BCON_NEW(
        "currentOp", BCON_INT32(1), "$or", "[", "{", "command.comment", BCON_UTF8(comment_.c_str()),
        "}", "{", "cursor.originatingCommand.comment", BCON_UTF8(comment_.c_str()), "}", "]"));
    Doc reply;
    std::string error;
    if (!RunCommand(c.get(), "admin", find.get(), reply, error)) return false;
    bool any = false;
    for (const auto& p : ProcessesFrom(reply.get())) {
      BsonPtr kill(BCON_NEW("killOp", BCON_INT32(1), "op", BCON_INT64(p.id)));
      Doc killed;
      any |= RunCommand(c.get(), "admin", kill.get(), killed, error);
    }
    return any;
  } catch (const std::exception&) {
    // The call ends on its own; the cancel was a courtesy to the server.
    return false;
  }
}

OpKiller::~OpKiller() {
  registration_.Reset();
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    call_ended_ = true;
    thread = std::move(thread_);
  }
  ended_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace ostrel::driver::mongodb
