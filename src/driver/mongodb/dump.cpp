// The dump as mongo shell text, and the JSON export and import.
#include <algorithm>
#include <set>

#include "driver/mongodb/driver.h"
#include "driver/mongodb/session.h"
#include "driver/spool.h"

namespace ostrel::driver::mongodb {

namespace {

// Number of documents sent in each insert_many call by ImportJSON; a batch is flushed as soon as
// it reaches exactly this size.
constexpr size_t kImportBatch = 100;
// Limit for reading collections during DumpDatabase; the returned reader is tied to the caller's
// context instead.
constexpr auto kDumpTimeout = std::chrono::seconds(60);

}  // namespace

// Builds one createIndex call from an index spec: the "key" subdocument becomes the first
// argument, and every other field except "v" and "ns" is copied into the options argument. For
// example, a spec {v, key:{a:1}, name:"a_1"} renders the keys {a:1} and options holding only name.
std::string CreateIndexCall(const std::string& collection, const bson_t* spec) {
  Doc keys, options;
  bool has_keys = false;
  bson_iter_t it;
  if (!bson_iter_init(&it, spec)) throw Error("invalid index document");
  while (bson_iter_next(&it)) {
    std::string_view k(bson_iter_key(&it), bson_iter_key_len(&it));
    if (k == "key") {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_t view;
      // A "key" that is not a valid document ends the scan, so unless an earlier "key" was kept,
      // has_keys stays false and the call throws below.
      if (!BSON_ITER_HOLDS_DOCUMENT(&it)) break;
      bson_iter_document(&it, &len, &data);
      if (!bson_init_static(&view, data, len)) break;
      // bson_copy_to initializes its destination, so the existing keys document is destroyed
      // first; a repeated "key" field replaces the earlier one.
      bson_destroy(keys.get());
      bson_copy_to(&view, keys.get());
      has_keys = true;
    } else if (k != "v" && k != "ns") {
      bson_append_iter(options.get(), k.data(), static_cast<int>(k.size()), &it);
    }
  }
  if (!has_keys) throw Error("an index document without keys");
  return Addressed(collection) + ".createIndex(" + RenderShell(keys.get(), false) + ", " +
         RenderShell(options.get(), false) + ");\n";
}

// For each collection in order, writes its createCollection call, then its documents as insertOne
// calls, then its secondary indexes, each part gated by the options. All text goes through write
// as it is produced, so nothing but one collection's index calls is held in memory.
void WriteDump(const std::string& database, const std::string& generated,
               const DumpOptions& options, const std::vector<DumpSource>& collections,
               const std::function<void(std::string_view)>& write) {
  write("// MongoDB dump of database: " + CommentLine(database) + "\n");
  write("// Generated: " + generated + "\n\n");
  std::string line;
  // A failure of fn, as the dump names it.
  auto reading = [](const DumpSource& c, const char* what, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      // Messages already starting with "dump: " come from the inner handlers and pass through
      // unchanged, so they are not wrapped a second time.
      if (std::string_view(e.what()).rfind("dump: ", 0) == 0) throw;
      throw Error("dump: read " + std::string(what) + c.name + ": " + e.what());
    }
  };
  for (const auto& c : collections) {
    if (options.include_structure) {
      write("// Collection: " + CommentLine(c.name) + "\n");
      line = "db.createCollection(";
      AppendJsonString(line, c.name);
      write(line + ");\n\n");
    }
    if (options.include_data) {
      int64_t count = 0;
      reading(c, "collection ", [&] { count = c.count(); });
      // A zero count skips both the data header and the document read, so each never runs for a
      // collection that counted empty.
      if (count > 0) {
        write("// Data for " + CommentLine(c.name) + " (" + std::to_string(count) +
              " documents)\n");
        const std::string head = Addressed(c.name) + ".insertOne(";
        reading(c, "collection ", [&] {
          c.each([&](const bson_t* doc) {
            // One string is reused for every document, so each insertOne line is built without a
            // fresh allocation per call.
            line = head;
            try {
              line += RenderShell(doc);
            } catch (const std::exception& e) {
              throw Error("dump: a document of collection " + c.name +
                          " cannot be written: " + e.what());
            }
            line += ");\n";
            write(line);
          });
        });
        write("\n");
      }
    }
    if (options.include_structure && c.indexes) {
      // After the documents, so that the restore builds each index once, and
      // a unique one refuses what the source refused.
      std::vector<std::string> calls;
      reading(c, "the indexes of collection ", [&] {
        c.indexes([&](const bson_t* spec) {
          bson_iter_t it;
          if (bson_iter_init_find(&it, spec, "name") && BSON_ITER_HOLDS_UTF8(&it) &&
              std::string_view(bson_iter_utf8(&it, nullptr)) == "_id_")
            return;  // every collection has it
          try {
            calls.push_back(CreateIndexCall(c.name, spec));
          } catch (const std::exception& e) {
            throw Error("dump: an index of collection " + c.name +
                        " cannot be written: " + e.what());
          }
        });
      });
      if (!calls.empty()) {
        write("// Indexes for " + CommentLine(c.name) + "\n");
        for (const auto& call : calls) write(call);
        write("\n");
      }
    }
  }
}

// Every source lambda captures the client, database, context and comment by reference; this holds
// because WriteDump runs to completion here, with the whole dump spooled before the reader is
// returned.
std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& parent, const std::string& database,
                                                 const DumpOptions& options) {
  auto [ctx, cancel] = parent.WithTimeout(kDumpTimeout);
  auto pool = Pool();
  Client c(pool);
  std::vector<std::string> names = CollectionNames(c.get(), database);
  // An empty table list keeps every collection; requested names that do not exist are simply
  // absent, and the order stays that of CollectionNames.
  if (!options.tables.empty()) {
    std::set<std::string> wanted(options.tables.begin(), options.tables.end());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) { return !wanted.count(n); }),
                names.end());
  }
  std::vector<DumpSource> sources;
  const std::string comment = CallComment();
  for (const auto& name : names) {
    DumpSource s;
    s.name = name;
    // The name is captured by value because the loop variable changes on each pass.
    s.count = [&c, &database, &comment, name] {
      Doc filter;
      return CountDocuments(c.get(), database, name, filter.get(), comment);
    };
    s.each = [&c, &database, &ctx = ctx, &comment,
              name](const std::function<void(const bson_t*)>& fn) {
      BsonPtr find(BCON_NEW("find", BCON_UTF8(NameOf(name)), "filter", "{", "}", "comment",
                            BCON_UTF8(comment.c_str())));
      CommandCursor cursor(c.get(), database, find.get());
      // Checking the context after each document stops a long collection once the timeout or the
      // parent's cancellation fires; the check after the loop catches a cursor that ended because
      // of it.
      while (const bson_t* doc = cursor.Next(&ctx)) {
        ctx.ThrowIfDone();
        fn(doc);
      }
      ctx.ThrowIfDone();
    };
    s.indexes = [&c, &database, name](const std::function<void(const bson_t*)>& fn) {
      EachIndex(c.get(), database, name, fn);
    };
    sources.push_back(std::move(s));
  }
  DumpSpool spool;
  WriteDump(database, DumpGeneratedAt(), options, sources,
            [&](std::string_view text) { spool.Write(text); });
  return ReadUnder(parent, spool.Finish());
}

// Streams every document of the collection, in cursor order, to record as extended JSON, stopping
// with the context.
void Driver::ExportJSON(const Context& ctx, const std::string& database,
                        const std::string& collection,
                        const std::function<void(const Json&)>& record) {
  ctx.ThrowIfDone();
  auto pool = Pool();
  Client c(pool);
  const std::string comment = CallComment();
  BsonPtr find(BCON_NEW("find", BCON_UTF8(NameOf(collection)), "filter", "{", "}", "comment",
                        BCON_UTF8(comment.c_str())));
  CommandCursor cursor(c.get(), DefaultDatabase(database), find.get());
  while (const bson_t* doc = cursor.Next(&ctx)) {
    ctx.ThrowIfDone();
    record(ToExtendedJson(doc));
  }
  ctx.ThrowIfDone();
}

// Pulls records from next until it returns false, converts each to a document, and inserts them in
// batches; returns how many documents were inserted.
int64_t Driver::ImportJSON(const Context& ctx, const std::string& database,
                           const std::string& collection, const std::function<bool(Json&)>& next) {
  ctx.ThrowIfDone();
  Client c = Take();
  CollectionPtr coll = CollectionOf(c.get(), DefaultDatabase(database), collection);
  int64_t total = 0;
  std::vector<std::unique_ptr<Doc>> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    ctx.ThrowIfDone();
    std::vector<const bson_t*> docs;
    for (const auto& d : batch) docs.push_back(d->get());
    Doc opts, reply;
    // Ordered inserts stop at the first failing document, so the reply's insertedCount tells how
    // much of this batch landed, and the failure reports total + inserted.
    BSON_APPEND_BOOL(opts.get(), "ordered", true);
    bson_error_t err;
    bool ok = mongoc_collection_insert_many(coll.get(), docs.data(), docs.size(), opts.get(),
                                            reply.get(), &err);
    bson_iter_t it;
    int64_t inserted = 0;
    if (bson_iter_init_find(&it, reply.get(), "insertedCount") && BSON_ITER_HOLDS_NUMBER(&it))
      inserted = bson_iter_as_int64(&it);
    if (!ok) throw ImportFailure(ErrorText(err), total + inserted);
    // When the insert succeeded but the reply gave no count, the whole batch is counted. With 250
    // records, flushes happen at 100 and 200 and here for the last 50, giving 250.
    total += ok && inserted == 0 ? static_cast<int64_t>(docs.size()) : inserted;
    batch.clear();
  };
  Json record;
  while (next(record)) {
    auto doc = std::make_unique<Doc>();
    ReadDocument(DumpJson(record), *doc);
    batch.push_back(std::move(doc));
    if (batch.size() == kImportBatch) flush();
  }
  // Sends the remaining partial batch; an empty one returns without a call.
  flush();
  return total;
}

}  // namespace ostrel::driver::mongodb
