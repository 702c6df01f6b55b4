// The catalogue reads of the MongoDB driver: databases, collections and the
// fields their documents hold, the server's build and its running
// operations.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/number.h"
#include "driver/mongodb/session.h"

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

std::vector<View> Driver::Views(const Context&, const std::string&) {
  Pool();
  return {};
}

std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  Pool();
  return {};
}

}  // namespace ostrel::driver::mongodb
