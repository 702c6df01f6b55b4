// The catalogue, the row edits and the administration of the MongoDB driver.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/number.h"
#include "driver/mongodb/internal.h"

namespace ostrel::driver::mongodb {

namespace {

// A number field as an integer: int64 as it is, a double cut, an int32
// widened; anything else 0.
int64_t IntegerOf(const bson_iter_t* it) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_INT64:
      return bson_iter_int64(it);
    case BSON_TYPE_INT32:
      return bson_iter_int32(it);
    case BSON_TYPE_DOUBLE: {
      double d = bson_iter_double(it);
      return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
    }
    default:
      return 0;
  }
}

std::string StringOf(const bson_iter_t* it) {
  if (bson_iter_type(it) != BSON_TYPE_UTF8) return "";
  uint32_t len = 0;
  const char* s = bson_iter_utf8(it, &len);
  return std::string(s, len);
}

// A value in the general text form of the server's variables.
std::string GeneralText(const bson_iter_t* value) {
  bson_iter_t it = *value;
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8:
      return StringOf(&it);
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_as_int64(&it));
    case BSON_TYPE_DOUBLE:
      return ShortestFloat(bson_iter_double(&it));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(&it) ? "true" : "false";
    case BSON_TYPE_NULL:
      return "<nil>";
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_DOCUMENT: {
      bool doc = bson_iter_type(&it) == BSON_TYPE_DOCUMENT;
      bson_iter_t child;
      std::string out = "[";
      if (bson_iter_recurse(&it, &child)) {
        bool first = true;
        while (bson_iter_next(&child)) {
          if (!first) out += ' ';
          first = false;
          if (doc)
            out += std::string("{") + bson_iter_key(&child) + " " + GeneralText(&child) + "}";
          else
            out += GeneralText(&child);
        }
      }
      return out + "]";
    }
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      return hex;
    }
    default: {
      bson_t one = BSON_INITIALIZER;
      bson_append_value(&one, "v", 1, bson_iter_value(&it));
      std::string text;
      try {
        text = RenderCompact(&one);
      } catch (const std::exception&) {
      }
      bson_destroy(&one);
      return text.size() > 6 ? text.substr(5, text.size() - 6) : text;
    }
  }
}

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
      bson_oid_init_from_string(&oid, hex.c_str());
      bson_t in, list;
      BSON_APPEND_DOCUMENT_BEGIN(filter.get(), "_id", &in);
      BSON_APPEND_ARRAY_BEGIN(&in, "$in", &list);
      BSON_APPEND_OID(&list, "0", &oid);
      BSON_APPEND_UTF8(&list, "1", hex.c_str());
      bson_append_array_end(&in, &list);
      bson_append_document_end(filter.get(), &in);
    } else {
      bson_t eq;
      bson_append_document_begin(filter.get(), k.data(), static_cast<int>(k.size()), &eq);
      AppendJsonValue(&eq, "$eq", v);
      bson_append_document_end(filter.get(), &eq);
    }
  }
}

void ValuesDoc(const ValueMap& values, Doc& out) {
  for (const auto& [k, v] : values) {
    CheckName(k);
    AppendJsonValue(out.get(), k, v);
  }
}

}  // namespace

driver::ServerInfo ServerInfoFrom(const bson_t* build_info, const bson_t* server_status) {
  driver::ServerInfo info;
  info.type = kMongoDB;
  bson_iter_t it;
  if (bson_iter_init_find(&it, build_info, "version")) info.version = StringOf(&it);
  if (bson_iter_init(&it, build_info))
    while (bson_iter_next(&it)) info.variables[bson_iter_key(&it)] = GeneralText(&it);
  if (server_status && bson_iter_init_find(&it, server_status, "uptime")) {
    bson_type_t t = bson_iter_type(&it);
    if (t == BSON_TYPE_INT64 || t == BSON_TYPE_INT32 || t == BSON_TYPE_DOUBLE)
      info.uptime = DurationText(IntegerOf(&it));
  }
  return info;
}

std::vector<Process> ProcessesFrom(const bson_t* reply) {
  std::vector<Process> out;
  bson_iter_t it, child;
  if (!bson_iter_init_find(&it, reply, "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &child))
    return out;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
    bson_iter_t f;
    if (!bson_iter_recurse(&child, &f)) continue;
    Process p;
    while (bson_iter_next(&f)) {
      std::string_view key = bson_iter_key(&f);
      if (key == "opid") p.id = IntegerOf(&f);
      if (key == "secs_running") p.time = IntegerOf(&f);
      if (key == "ns") p.database = StringOf(&f);
      if (key == "op") p.command = StringOf(&f);
      if (key == "desc") p.info = StringOf(&f);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Database> Driver::Databases(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  BsonPtr command(BCON_NEW("listDatabases", BCON_INT32(1), "nameOnly", BCON_BOOL(true)));
  Doc reply;
  MustRun(c.get(), "admin", command.get(), reply);
  CheckDocument(reply.get());
  std::vector<std::string> names;
  bson_iter_t it, list;
  if (!bson_iter_init_find(&it, reply.get(), "databases") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &list))
    throw InvalidReply(kInvalidReply);
  while (bson_iter_next(&list)) {
    bson_iter_t name;
    if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &name) ||
        !bson_iter_find(&name, "name") || !BSON_ITER_HOLDS_UTF8(&name))
      throw InvalidReply(kInvalidReply);
    names.push_back(StringOf(&name));
  }
  std::vector<Database> out;
  for (const auto& n : names) {
    Database d;
    d.name = n;
    try {
      d.tables = static_cast<int64_t>(CollectionNames(c.get(), d.name).size());
    } catch (const std::exception&) {
      d.tables = 0;
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  ctx.ThrowIfDone();
  Client c = Take();
  std::vector<Table> out;
  for (const auto& name : CollectionNames(c.get(), database)) {
    Table t;
    t.name = name;
    t.engine = "collection";
    CollectionPtr coll = CollectionOf(c.get(), database, name);
    bson_error_t err;
    int64_t n =
        mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &err);
    t.rows = n < 0 ? 0 : n;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
  return out;
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& collection) {
  ctx.ThrowIfDone();
  Client c = Take();
  CheckName(collection);
  driver::TableStructure s;
  std::map<std::string, std::string> labels;
  {
    Doc find, filter;
    bson_append_utf8(find.get(), "find", -1, collection.data(),
                     static_cast<int>(collection.size()));
    BSON_APPEND_DOCUMENT(find.get(), "filter", filter.get());
    BSON_APPEND_INT64(find.get(), "limit", 100);
    CommandCursor cursor(c.get(), database, find.get());
    while (const bson_t* doc = cursor.Next(&ctx)) {
      bson_iter_t it;
      if (!bson_iter_init(&it, doc)) continue;
      while (bson_iter_next(&it))
        labels.emplace(bson_iter_key(&it), InferBSONType(bson_iter_type(&it)));
    }
  }
  std::vector<TableColumn> columns;
  auto column = [](const std::string& name, const std::string& label) {
    TableColumn col;
    col.name = name;
    col.type = label;
    col.primary_key = name == "_id";
    return col;
  };
  if (auto id = labels.find("_id"); id != labels.end())
    columns.push_back(column(id->first, id->second));
  for (const auto& [name, label] : labels)
    if (name != "_id") columns.push_back(column(name, label));
  s.columns = std::move(columns);
  std::vector<Index> indexes;
  try {
    EachIndex(c.get(), database, collection, [&](const bson_t* spec) {
      Index index;
      std::vector<std::string> keys;
      bson_iter_t it;
      if (bson_iter_init_find(&it, spec, "name")) index.name = StringOf(&it);
      if (bson_iter_init_find(&it, spec, "unique") && BSON_ITER_HOLDS_BOOL(&it))
        index.unique = bson_iter_bool(&it);
      bson_iter_t key;
      if (bson_iter_init_find(&it, spec, "key") && BSON_ITER_HOLDS_DOCUMENT(&it) &&
          bson_iter_recurse(&it, &key))
        while (bson_iter_next(&key)) keys.push_back(bson_iter_key(&key));
      index.columns = std::move(keys);
      indexes.push_back(std::move(index));
    });
  } catch (const InvalidReply&) {
    throw;
  } catch (const Error&) {
    // A server that refuses the listing (a collection that does not exist
    // has no indexes) leaves the structure without them: no error.
    indexes.clear();
  }
  s.indexes = std::move(indexes);
  return s;
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  BsonPtr build(BCON_NEW("buildInfo", BCON_INT32(1)));
  Doc info;
  MustRun(c.get(), "admin", build.get(), info);
  BsonPtr status_cmd(BCON_NEW("serverStatus", BCON_INT32(1)));
  Doc status;
  std::string error;
  bool ok = RunCommand(c.get(), "admin", status_cmd.get(), status, error);
  return ServerInfoFrom(info.get(), ok ? status.get() : nullptr);
}

std::vector<Process> Driver::Processes(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  BsonPtr cmd(BCON_NEW("currentOp", BCON_INT32(1)));
  Doc reply;
  MustRun(c.get(), "admin", cmd.get(), reply);
  return ProcessesFrom(reply.get());
}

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
  CollectionPtr coll(mongoc_database_create_collection(db.get(), NameOf(name), nullptr, &err));
  if (!coll) throw Error(ErrorText(err));
}

void Driver::CreateIndex(const Context& ctx, const std::string& database,
                         const std::string& collection, const std::string& keys_json,
                         const std::string& options_json) {
  ctx.ThrowIfDone();
  CheckName(database);
  CheckName(collection);
  Doc keys, options;
  ReadDocument(keys_json, keys);
  ReadDocument(options_json, options);
  if (bson_count_keys(keys.get()) == 0) throw Error("invalid JSON: index keys must not be empty");
  Client c = Take();
  std::string name;
  bson_iter_t it;
  if (bson_iter_init_find(&it, options.get(), "name") && BSON_ITER_HOLDS_UTF8(&it)) {
    name = StringOf(&it);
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
  if (bson_iter_init(&it, options.get())) {
    while (bson_iter_next(&it)) {
      std::string_view k = bson_iter_key(&it);
      if (k != "name" && k != "key")
        bson_append_iter(index.get(), k.data(), static_cast<int>(k.size()), &it);
    }
  }
  BSON_APPEND_UTF8(command.get(), "createIndexes", collection.c_str());
  bson_t list;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &list);
  BSON_APPEND_DOCUMENT(&list, "0", index.get());
  bson_append_array_end(command.get(), &list);
  DatabasePtr db = DatabaseOf(c.get(), database);
  Doc reply;
  bson_error_t err;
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
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply.get(), "matchedCount") && bson_iter_as_int64(&it) == 0)
    throw Error("no row matches the given key");
}

void Driver::DeleteRow(const Context& ctx, const std::string& database,
                       const std::string& collection, const ValueMap& keys) {
  ctx.ThrowIfDone();
  Client c = Take();
  Doc filter;
  KeyFilter(keys, filter);
  CollectionPtr coll = CollectionOf(c.get(), database, collection);
  Doc reply;
  bson_error_t err;
  if (!mongoc_collection_delete_one(coll.get(), filter.get(), nullptr, reply.get(), &err))
    throw Error(ErrorText(err));
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply.get(), "deletedCount") && bson_iter_as_int64(&it) == 0)
    throw Error("no row matches the given key");
}

}  // namespace ostrel::driver::mongodb
