// The catalogue reads of the MongoDB driver: databases, collections and the
// fields their documents hold, the server's build and its running
// operations.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/number.h"
#include "driver/mongodb/driver.h"
#include "driver/mongodb/session.h"

namespace ostrel::driver::mongodb {

std::vector<Database> Driver::Databases(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  // nameOnly asks the server for names alone, which is all that is read from the reply.
  BsonPtr command(BCON_NEW("listDatabases", BCON_INT32(1), "nameOnly", BCON_BOOL(true)));
  Doc reply;
  MustRun(c.get(), "admin", command.get(), reply);
  CheckDocument(reply.get());
  std::vector<std::string> names;
  bson_iter_t it, list;
  // A reply without a "databases" array, or with any entry lacking a text "name", fails the whole
  // listing as an invalid reply.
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
  // Collections are counted only after every name is read, using the same client. A database whose
  // collections cannot be listed shows 0 tables instead of failing the list.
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
    // The count comes from collection metadata, not a scan. A failed estimate returns -1, which is
    // shown as 0 rows.
    int64_t n =
        mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &err);
    t.rows = n < 0 ? 0 : n;
    out.push_back(std::move(t));
  }
  // Sorted by name, so the order does not depend on how the server listed the collections.
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
  return out;
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& collection) {
  ctx.ThrowIfDone();
  Client c = Take();
  CheckName(collection);
  driver::TableStructure s;
  // Maps each field name to its type label; std::map keeps the names sorted for the column order
  // below.
  std::map<std::string, std::string> labels;
  {
    Doc find, filter;
    bson_append_utf8(find.get(), "find", -1, collection.data(),
                     static_cast<int>(collection.size()));
    BSON_APPEND_DOCUMENT(find.get(), "filter", filter.get());
    // Types are inferred from at most the first 100 documents of a find with an empty filter, so a
    // field that appears only in later documents is not listed.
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
  // "_id" is put first and marked as the primary key; the other fields follow in name order.
  if (auto id = labels.find("_id"); id != labels.end())
    columns.push_back(column(id->first, id->second));
  for (const auto& [name, label] : labels)
    if (name != "_id") columns.push_back(column(name, label));
  s.columns = std::move(columns);
  std::vector<Index> indexes;
  try {
    // Each index spec yields its name, its unique flag when that flag is a boolean, and its key
    // fields in key order. For example, {"a": 1, "b": -1} gives columns a, b.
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
    // InvalidReply is caught ahead of Error and rethrown, so a malformed listing still fails the
    // call.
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
  // buildInfo must succeed, but serverStatus may fail. When it does, ServerInfoFrom gets no status
  // document instead of the call failing.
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

std::vector<View> Driver::Views(const Context&, const std::string&) {
  // Pool() is called only for its check: it throws when the driver is not connected, so this fails
  // the same way the other reads do. When connected, there is nothing to list.
  Pool();
  return {};
}

std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  Pool();
  return {};
}

}  // namespace ostrel::driver::mongodb
