// The write side of the MongoDB driver: databases, collections and their
// indexes, the row edits on documents, and the operations a server's
// sessions answer (killOp).
#include "base/error.h"
#include "driver/mongodb/driver.h"
#include "driver/mongodb/session.h"

namespace ostrel::driver::mongodb {

namespace {

// True only for a string of exactly 24 characters that libbson accepts as ObjectId hex, so any
// other text under "_id" falls to the plain $eq match in KeyFilter.
bool IsHexId(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 24 && bson_oid_is_valid(s.c_str(), s.size());
}

// The filter of a row edit: each key value matched as a value ($eq), so
// that a value shaped as an operator ({"$ne": …}) is compared, never run; a
// 24-hex "_id" text matches that ObjectId or that text.
void KeyFilter(const ValueMap& keys, Doc& filter) {
  for (const auto& [k, v] : keys) {
    CheckName(k);
    if (k == "_id" && IsHexId(v)) {
      const std::string& hex = v.get_ref<const std::string&>();
      bson_oid_t oid;
      // IsHexId has already checked the text, so this parse always gets 24 valid hex digits.
      bson_oid_init_from_string(&oid, hex.c_str());
      bson_t in, list;
      // Builds {"_id": {"$in": [ObjectId(hex), "hex"]}}, so a row whose _id is stored as an
      // ObjectId and a row whose _id is stored as that same 24-character string both match.
      BSON_APPEND_DOCUMENT_BEGIN(filter.get(), "_id", &in);
      BSON_APPEND_ARRAY_BEGIN(&in, "$in", &list);
      BSON_APPEND_OID(&list, "0", &oid);
      BSON_APPEND_UTF8(&list, "1", hex.c_str());
      bson_append_array_end(&in, &list);
      bson_append_document_end(filter.get(), &in);
    } else {
      bson_t eq;
      // The key is appended with its explicit length, so it is not cut at a NUL. For key "a" the
      // result is {"a": {"$eq": value}}.
      bson_append_document_begin(filter.get(), k.data(), static_cast<int>(k.size()), &eq);
      AppendJsonValue(&eq, "$eq", v);
      bson_append_document_end(filter.get(), &eq);
    }
  }
}

// Copies each name and value into out as a top-level field. A name that CheckName rejects stops
// the copy before that field is appended.
void ValuesDoc(const ValueMap& values, Doc& out) {
  for (const auto& [k, v] : values) {
    CheckName(k);
    AppendJsonValue(out.get(), k, v);
  }
}

}  // namespace

// Sends {killOp: 1, op: id} to the admin database and drops the reply once MustRun has handled it.
void Driver::KillProcess(const Context& ctx, int64_t id) {
  ctx.ThrowIfDone();
  Client c = Take();
  BsonPtr cmd(BCON_NEW("killOp", BCON_INT32(1), "op", BCON_INT64(id)));
  Doc reply;
  MustRun(c.get(), "admin", cmd.get(), reply);
}

void Driver::CreateDatabase(const Context& ctx, const std::string& name) {
  ctx.ThrowIfDone();
  Client c = Take();
  // The server makes a database on its first write: one document in a
  // collection of its own, dropped again.
  CollectionPtr coll = CollectionOf(c.get(), name, "_init");
  BsonPtr doc(BCON_NEW("_init", BCON_BOOL(true)));
  bson_error_t err;
  bool ok = mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &err);
  // The drop runs even after a failed insert, so no _init collection is left behind. The drop's
  // own error is never reported; only the insert's failure is thrown, and only after the drop.
  bson_error_t ignored;
  mongoc_collection_drop_with_opts(coll.get(), nullptr, &ignored);
  if (!ok) throw Error(ErrorText(err));
}

void Driver::DropDatabase(const Context& ctx, const std::string& name) {
  ctx.ThrowIfDone();
  Client c = Take();
  DatabasePtr db = DatabaseOf(c.get(), name);
  bson_error_t err;
  if (!mongoc_database_drop_with_opts(db.get(), nullptr, &err)) throw Error(ErrorText(err));
}

void Driver::CreateCollection(const Context& ctx, const std::string& database,
                              const std::string& name) {
  ctx.ThrowIfDone();
  Client c = Take();
  DatabasePtr db = DatabaseOf(c.get(), database);
  bson_error_t err;
  // The returned handle only signals success. It is released when coll leaves scope, and the
  // collection stays on the server.
  CollectionPtr coll(mongoc_database_create_collection(db.get(), NameOf(name), nullptr, &err));
  if (!coll) throw Error(ErrorText(err));
}

void Driver::CreateIndex(const Context& ctx, const std::string& database,
                         const std::string& collection, const std::string& keys_json,
                         const std::string& options_json) {
  ctx.ThrowIfDone();
  // Both names and both JSON texts are checked before a client is taken from the pool, so bad
  // input fails without using a connection.
  CheckName(database);
  CheckName(collection);
  Doc keys, options;
  ReadDocument(keys_json, keys);
  ReadDocument(options_json, options);
  if (bson_count_keys(keys.get()) == 0) throw Error("invalid JSON: index keys must not be empty");
  Client c = Take();
  std::string name;
  bson_iter_t it;
  // A text "name" in the options wins. Otherwise libmongoc derives a name from the keys; for
  // example, {"a": 1, "b": -1} gives "a_1_b_-1".
  if (bson_iter_init_find(&it, options.get(), "name") && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t len = 0;
    const char* text = bson_iter_utf8(&it, &len);
    name.assign(text, len);
  } else {
    std::unique_ptr<char, decltype(&bson_free)> made(
        mongoc_collection_keys_to_index_string(keys.get()), bson_free);
    if (!made) throw Error("invalid JSON: index keys must be numbers or texts");
    name = made.get();
  }
  CheckName(name);
  Doc command, index;
  BSON_APPEND_DOCUMENT(index.get(), "key", keys.get());
  BSON_APPEND_UTF8(index.get(), "name", name.c_str());
  // Every other option is copied into the index spec after key and name. Those two are skipped, so
  // the options cannot add a second "key" or "name" field.
  if (bson_iter_init(&it, options.get())) {
    while (bson_iter_next(&it)) {
      std::string_view k = bson_iter_key(&it);
      if (k != "name" && k != "key")
        bson_append_iter(index.get(), k.data(), static_cast<int>(k.size()), &it);
    }
  }
  // The finished command reads {createIndexes: collection, indexes: [{key, name, ...options}]}.
  BSON_APPEND_UTF8(command.get(), "createIndexes", collection.c_str());
  bson_t list;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &list);
  BSON_APPEND_DOCUMENT(&list, "0", index.get());
  bson_append_array_end(command.get(), &list);
  DatabasePtr db = DatabaseOf(c.get(), database);
  Doc reply;
  bson_error_t err;
  // The write command initializes reply itself, so the Doc's empty document is destroyed first
  // rather than initialized a second time.
  bson_destroy(reply.get());
  if (!mongoc_database_write_command_with_opts(db.get(), command.get(), nullptr, reply.get(), &err))
    throw Error(ErrorText(err));
}

void Driver::DropIndex(const Context& ctx, const std::string& database,
                       const std::string& collection, const std::string& name) {
  ctx.ThrowIfDone();
  Client c = Take();
  CollectionPtr coll = CollectionOf(c.get(), database, collection);
  bson_error_t err;
  if (!mongoc_collection_drop_index_with_opts(coll.get(), NameOf(name), nullptr, &err))
    throw Error(ErrorText(err));
}

void Driver::InsertRow(const Context& ctx, const std::string& database,
                       const std::string& collection, const ValueMap& row) {
  ctx.ThrowIfDone();
  Client c = Take();
  Doc doc;
  ValuesDoc(row, doc);
  // The row's fields go in exactly as given; libmongoc's insert adds an _id when the row has none.
  CollectionPtr coll = CollectionOf(c.get(), database, collection);
  bson_error_t err;
  if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &err))
    throw Error(ErrorText(err));
}

void Driver::UpdateRow(const Context& ctx, const std::string& database,
                       const std::string& collection, const ValueMap& keys,
                       const ValueMap& values) {
  ctx.ThrowIfDone();
  Client c = Take();
  Doc filter, update;
  KeyFilter(keys, filter);
  // Values are sent as the update document only when every key starts with "$", as in {"$inc":
  // {"n": 1}}. A mix such as {"a": 1, "$inc": …}, or an empty map, is wrapped whole in {"$set":
  // …}.
  bool operators = !values.empty() && std::all_of(values.begin(), values.end(), [](const auto& kv) {
    return !kv.first.empty() && kv.first[0] == '$';
  });
  if (operators) {
    ValuesDoc(values, update);
  } else {
    Doc set;
    ValuesDoc(values, set);
    BSON_APPEND_DOCUMENT(update.get(), "$set", set.get());
  }
  CollectionPtr coll = CollectionOf(c.get(), database, collection);
  Doc reply;
  bson_error_t err;
  if (!mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, reply.get(),
                                    &err))
    throw Error(ErrorText(err));
  // Only a zero matchedCount is an error. A matched row whose values were already equal reports
  // modifiedCount 0 and still succeeds.
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply.get(), "matchedCount") && bson_iter_as_int64(&it) == 0)
    throw Error("no row matches the given key");
}

void Driver::DeleteRow(const Context& ctx, const std::string& database,
                       const std::string& collection, const ValueMap& keys) {
  ctx.ThrowIfDone();
  Client c = Take();
  Doc filter;
  // delete_one removes at most one document, even when several match the keys.
  KeyFilter(keys, filter);
  CollectionPtr coll = CollectionOf(c.get(), database, collection);
  Doc reply;
  bson_error_t err;
  if (!mongoc_collection_delete_one(coll.get(), filter.get(), nullptr, reply.get(), &err))
    throw Error(ErrorText(err));
  bson_iter_t it;
  // A reply without deletedCount is taken as success; only an explicit 0 reports that no row
  // matched.
  if (bson_iter_init_find(&it, reply.get(), "deletedCount") && bson_iter_as_int64(&it) == 0)
    throw Error("no row matches the given key");
}

void Driver::DropRoutine(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  // Always throws, whatever the arguments.
  throw Error("not supported");
}

std::string Driver::DropTableSQL(const std::string&, const std::string& collection) {
  // Only builds shell text ending in ".drop()" for the collection; nothing is sent to the server.
  return Addressed(collection) + ".drop()";
}

}  // namespace ostrel::driver::mongodb
