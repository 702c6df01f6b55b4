// Stream: a database command or one shell-style collection call, its
// documents handed to the sink as the cursor reads them.
#include <cctype>
#include <set>

#include "base/hex.h"
#include "base/number.h"
#include "base/random.h"
#include "driver/mongodb/internal.h"
#include "driver/row_gate.h"

namespace ostrel::driver::mongodb {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const std::vector<Column>& DocumentColumns() {
  static const std::vector<Column> columns = {{"document", "json"}};
  return columns;
}

void OneRow(ResultSink& sink, std::string_view text) {
  Cell cell = Cell::Text(text);
  sink.Row(std::span<const Cell>(&cell, 1));
}

int64_t ReplyInt(const bson_t* reply, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply, key) && BSON_ITER_HOLDS_NUMBER(&it))
    return bson_iter_as_int64(&it);
  return 0;
}

// The value of a one-field document "v" (from ReadValue).
bool ValueOf(Doc& holder, bson_iter_t& it) { return bson_iter_init_find(&it, holder.get(), "v"); }

// An array argument as its element documents; "expected array argument" for
// empty text. Non-documents are dropped when skip_others, else refused.
std::vector<std::unique_ptr<Doc>> ReadArray(std::string_view text, bool skip_others) {
  if (Trim(text).empty()) throw Error("expected array argument");
  Doc holder;
  ReadValue(text, holder, "invalid JSON array: ");
  bson_iter_t it, child;
  if (!ValueOf(holder, it) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child))
    throw Error("invalid JSON array: expected an array");
  std::vector<std::unique_ptr<Doc>> out;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) {
      if (skip_others) continue;
      throw Error("invalid JSON array: element " + std::string(bson_iter_key(&child)) +
                  " is not a document");
    }
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&child, &len, &data);
    bson_t view;
    bson_init_static(&view, data, len);
    auto doc = std::make_unique<Doc>();
    bson_destroy(doc->get());
    bson_copy_to(&view, doc->get());
    out.push_back(std::move(doc));
  }
  return out;
}

// "%v" of an inserted identifier.
std::string IdText(const bson_iter_t* id) {
  bson_iter_t it = *id;
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      return std::string("ObjectID(\"") + hex + "\")";
    }
    case BSON_TYPE_UTF8:
      return bson_iter_utf8(&it, nullptr);
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_as_int64(&it));
    case BSON_TYPE_DOUBLE:
      return ShortestFloat(bson_iter_double(&it));
    default: {
      bson_t one = BSON_INITIALIZER;
      bson_append_value(&one, "v", 1, bson_iter_value(&it));
      std::string text;
      try {
        text = RenderCompact(&one);
      } catch (const std::exception&) {
      }
      bson_destroy(&one);
      // {"v":…} → …
      return text.size() > 6 ? text.substr(5, text.size() - 6) : text;
    }
  }
}

// A cursor's documents to the sink: rendered compact (find) or indented
// (aggregate), counted past the cap. A document the renderer refuses fails
// the call with its message.
void Drain(const Context& ctx, CommandCursor& cursor, bool indented, RowGate& gate,
           ResultSink& sink) {
  std::string scratch;
  while (const bson_t* doc = cursor.Next(&ctx)) {
    if (ctx.Done()) break;
    if (!gate.Take()) continue;
    RenderInto(scratch, doc, indented);
    OneRow(sink, scratch);
  }
  if (ctx.Done()) throw Error(ctx.Err());
}

// {<name>: collection} with the fields of the call that every command of it
// carries, to be completed by the caller.
void CommandOn(Doc& command, const char* name, const std::string& collection) {
  CheckName(collection);
  bson_append_utf8(command.get(), name, -1, collection.data(), static_cast<int>(collection.size()));
}

}  // namespace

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
    Driver::Client c(pool_);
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

ResultSummary Driver::Stream(const Context& ctx, const std::string& text,
                             const ExecOptions& options, ResultSink& sink) {
  RowGate gate(options);
  auto pool = Pool();
  ResultSummary summary;
  if (ctx.Done()) {
    summary.error = ctx.Err();
    return gate.Finish(summary);
  }
  const std::string database = DefaultDatabase(options.database);
  const std::string comment = CallComment();
  try {
    CheckName(database);
    Client c(pool);
    std::string_view body = Trim(text);
    if (!body.empty() && body.front() == '{') {
      Doc holder;
      size_t used = 0;
      ReadValue(body, holder, "invalid JSON command: ", &used);
      CheckNothingAfter(body.substr(used));
      bson_iter_t it;
      if (!ValueOf(holder, it) || !BSON_ITER_HOLDS_DOCUMENT(&it))
        throw Error("invalid JSON command: expected a document");
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&it, &len, &data);
      bson_t view;
      bson_init_static(&view, data, len);
      Doc command;
      bson_destroy(command.get());
      bson_copy_to(&view, command.get());
      if (!bson_has_field(command.get(), "comment"))
        BSON_APPEND_UTF8(command.get(), "comment", comment.c_str());
      Doc reply;
      std::string error;
      bool ok;
      {
        OpKiller killer(ctx, pool, comment);
        ok = RunCommand(c.get(), database, command.get(), reply, error);
      }
      if (!ok) throw Error(error);
      CheckDocument(reply.get());
      sink.Columns(DocumentColumns());
      if (gate.Take()) OneRow(sink, RenderIndented(reply.get()));
      summary.rows_affected = 1;
      summary.is_select = true;
      return gate.Finish(summary);
    }

    Call call = ParseMongoQuery(body);
    static const std::set<std::string> kMethods = {
        "find",      "findOne",    "insertOne",      "insertMany", "updateOne", "updateMany",
        "deleteOne", "deleteMany", "countDocuments", "aggregate",  "drop"};
    if (!kMethods.count(call.method))
      throw Error("unsupported method: " + call.method +
                  " (supported: find, findOne, insertOne, insertMany, updateOne, updateMany, "
                  "deleteOne, deleteMany, countDocuments, aggregate, drop)");
    CollectionPtr coll = CollectionOf(c.get(), database, call.collection);
    Doc opts;
    BSON_APPEND_UTF8(opts.get(), "comment", comment.c_str());
    Doc reply;
    bson_error_t err;
    // Cursors are checked for a cancel between their documents; the other
    // calls are single short writes.
    const std::string& m = call.method;

    if (m == "find") {
      Doc filter, projection;
      bool has_projection = false;
      std::pair<std::string, std::string> parts;
      bool two = false;
      if (!Trim(call.args).empty()) {
        try {
          parts = SplitTwoArgs(call.args);
          two = true;
        } catch (const Error&) {
        }
      }
      if (two) {
        ReadDocument(parts.first, filter);
        try {
          ReadDocument(parts.second, projection);
          has_projection = true;
        } catch (const Error&) {
          // A projection that does not parse is dropped: the filter alone runs.
        }
      } else {
        ReadDocument(call.args, filter);
      }
      Doc find;
      CommandOn(find, "find", call.collection);
      BSON_APPEND_DOCUMENT(find.get(), "filter", filter.get());
      if (has_projection) BSON_APPEND_DOCUMENT(find.get(), "projection", projection.get());
      if (!call.sort.empty()) {
        Doc sort;
        try {
          ReadDocument(call.sort, sort);
        } catch (const Error& e) {
          throw Error(std::string("invalid sort: ") + e.what());
        }
        BSON_APPEND_DOCUMENT(find.get(), "sort", sort.get());
      }
      if (call.skip > 0) BSON_APPEND_INT64(find.get(), "skip", call.skip);
      if (call.limit > 0) BSON_APPEND_INT64(find.get(), "limit", call.limit);
      BSON_APPEND_UTF8(find.get(), "comment", comment.c_str());
      CommandCursor cursor(c.get(), database, find.get());
      sink.Columns(DocumentColumns());
      Drain(ctx, cursor, false, gate, sink);
      summary.rows_affected = gate.rows();
      summary.is_select = true;
    } else if (m == "findOne") {
      Doc filter;
      ReadDocument(call.args, filter);
      Doc find;
      CommandOn(find, "find", call.collection);
      BSON_APPEND_DOCUMENT(find.get(), "filter", filter.get());
      BSON_APPEND_INT64(find.get(), "limit", 1);
      BSON_APPEND_BOOL(find.get(), "singleBatch", true);
      BSON_APPEND_UTF8(find.get(), "comment", comment.c_str());
      CommandCursor cursor(c.get(), database, find.get());
      const bson_t* doc = cursor.Next(&ctx);
      std::string row = doc ? RenderIndented(doc) : "null";
      sink.Columns(DocumentColumns());
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = doc ? 1 : 0;
      summary.is_select = true;
    } else if (m == "insertOne") {
      Doc given, doc;
      ReadDocument(call.args, given);
      bson_iter_t id;
      if (!bson_iter_init_find(&id, given.get(), "_id")) {
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        BSON_APPEND_OID(doc.get(), "_id", &oid);
      }
      bson_concat(doc.get(), given.get());
      if (!mongoc_collection_insert_one(coll.get(), doc.get(), opts.get(), reply.get(), &err))
        throw Error(ErrorText(err));
      bson_iter_init_find(&id, doc.get(), "_id");
      sink.Columns(DocumentColumns());
      std::string row = "Inserted ID: " + IdText(&id);
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = 1;
    } else if (m == "insertMany") {
      auto docs = ReadArray(call.args, false);
      std::vector<const bson_t*> ptrs;
      for (const auto& d : docs) ptrs.push_back(d->get());
      if (!mongoc_collection_insert_many(coll.get(), ptrs.data(), ptrs.size(), opts.get(),
                                         reply.get(), &err))
        throw Error(ErrorText(err));
      int64_t n = ReplyInt(reply.get(), "insertedCount");
      sink.Columns(DocumentColumns());
      std::string row = "Inserted " + std::to_string(n) + " documents";
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = n;
    } else if (m == "updateOne" || m == "updateMany") {
      std::pair<std::string, std::string> parts;
      try {
        parts = SplitTwoArgs(call.args);
      } catch (const Error& e) {
        throw Error(std::string("expected (filter, update): ") + e.what());
      }
      Doc filter, update;
      try {
        ReadDocument(parts.first, filter);
      } catch (const Error& e) {
        throw Error(std::string("invalid filter: ") + e.what());
      }
      try {
        ReadDocument(parts.second, update);
      } catch (const Error& e) {
        throw Error(std::string("invalid update: ") + e.what());
      }
      bool ok = m == "updateOne"
                    ? mongoc_collection_update_one(coll.get(), filter.get(), update.get(),
                                                   opts.get(), reply.get(), &err)
                    : mongoc_collection_update_many(coll.get(), filter.get(), update.get(),
                                                    opts.get(), reply.get(), &err);
      if (!ok) throw Error(ErrorText(err));
      int64_t matched = ReplyInt(reply.get(), "matchedCount");
      int64_t modified = ReplyInt(reply.get(), "modifiedCount");
      sink.Columns(DocumentColumns());
      std::string row =
          "Matched: " + std::to_string(matched) + ", Modified: " + std::to_string(modified);
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = modified;
    } else if (m == "deleteOne" || m == "deleteMany") {
      Doc filter;
      ReadDocument(call.args, filter);
      bool ok = m == "deleteOne" ? mongoc_collection_delete_one(coll.get(), filter.get(),
                                                                opts.get(), reply.get(), &err)
                                 : mongoc_collection_delete_many(coll.get(), filter.get(),
                                                                 opts.get(), reply.get(), &err);
      if (!ok) throw Error(ErrorText(err));
      int64_t n = ReplyInt(reply.get(), "deletedCount");
      sink.Columns(DocumentColumns());
      std::string row = "Deleted " + std::to_string(n) + " document(s)";
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = n;
    } else if (m == "countDocuments") {
      Doc filter;
      ReadDocument(call.args, filter);
      int64_t n = CountDocuments(c.get(), database, call.collection, filter.get(), comment);
      static const std::vector<Column> count_columns = {{"count", "integer"}};
      sink.Columns(count_columns);
      if (gate.Take()) {
        Cell cell = Cell::Int(n);
        sink.Row(std::span<const Cell>(&cell, 1));
      }
      summary.rows_affected = 1;
      summary.is_select = true;
    } else if (m == "aggregate") {
      auto stages = ReadArray(call.args, true);
      Doc aggregate;
      CommandOn(aggregate, "aggregate", call.collection);
      bson_t array;
      BSON_APPEND_ARRAY_BEGIN(aggregate.get(), "pipeline", &array);
      for (size_t i = 0; i < stages.size(); ++i) {
        std::string key = std::to_string(i);
        bson_append_document(&array, key.c_str(), -1, stages[i]->get());
      }
      bson_append_array_end(aggregate.get(), &array);
      bson_t cursor_options;
      BSON_APPEND_DOCUMENT_BEGIN(aggregate.get(), "cursor", &cursor_options);
      bson_append_document_end(aggregate.get(), &cursor_options);
      BSON_APPEND_UTF8(aggregate.get(), "comment", comment.c_str());
      CommandCursor cursor(c.get(), database, aggregate.get());
      sink.Columns(DocumentColumns());
      Drain(ctx, cursor, true, gate, sink);
      summary.rows_affected = gate.rows();
      summary.is_select = true;
    } else {  // drop
      if (!mongoc_collection_drop_with_opts(coll.get(), opts.get(), &err))
        throw Error(ErrorText(err));
      sink.Columns(DocumentColumns());
      std::string row = "Collection '" + call.collection + "' dropped";
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = 1;
    }
  } catch (const std::exception& e) {
    summary = ResultSummary{};
    summary.error = e.what();
  }
  return gate.Finish(summary);
}

}  // namespace ostrel::driver::mongodb
