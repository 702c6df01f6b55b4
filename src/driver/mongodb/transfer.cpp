// The dump as mongo shell text, and the JSON export and import.
#include <algorithm>
#include <set>

#include "driver/mongodb/internal.h"
#include "driver/spool.h"

namespace ostrel::driver::mongodb {

namespace {

// Documents per insertMany call in ImportJSON. For example, 250 records go out as batches of 100,
// 100 and 50, and the last batch is sent by the final flush.
constexpr size_t kImportBatch = 100;
// Bounds the context that each collection reader checks between documents. The returned reader is
// put under the caller's context instead, so reading the spool is not held to this limit.
constexpr auto kDumpTimeout = std::chrono::seconds(60);

}  // namespace

// Writes a two-line header, then for each source an optional createCollection line and one
// insertOne line per document. Every error leaves with a message that starts with "dump: " and
// names the collection.
void WriteDump(const std::string& database, const std::string& generated,
               const DumpOptions& options, const std::vector<DumpSource>& collections,
               const std::function<void(std::string_view)>& write) {
  write("// MongoDB dump of database: " + CommentLine(database) + "\n");
  write("// Generated: " + generated + "\n\n");
  std::string line;
  for (const auto& c : collections) {
    if (options.include_structure) {
      write("// Collection: " + CommentLine(c.name) + "\n");
      line = "db.createCollection(";
      AppendJsonString(line, c.name);
      write(line + ");\n\n");
    }
    if (!options.include_data) continue;
    int64_t count = 0;
    try {
      count = c.count();
    } catch (const std::exception& e) {
      throw Error("dump: read collection " + c.name + ": " + e.what());
    }
    // An empty collection gets no data heading and no trailing blank line, and its cursor is never
    // opened.
    if (count == 0) continue;
    write("// Data for " + CommentLine(c.name) + " (" + std::to_string(count) + " documents)\n");
    // Built once per collection. line is reassigned from it for every document, so its buffer is
    // reused.
    const std::string head = Addressed(c.name) + ".insertOne(";
    try {
      c.each([&](const bson_t* doc) {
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
    } catch (const Error& e) {
      // Errors thrown by the inner catch already carry the prefix and pass through as they are.
      // Any other Error from each, such as a cursor failure, is wrapped as a read failure.
      if (std::string_view(e.what()).rfind("dump: ", 0) == 0) throw;
      throw Error("dump: read collection " + c.name + ": " + e.what());
    }
    write("\n");
  }
}

// Lists the collection names and keeps those in options.tables when that list is not empty. Each
// name gets a pair of closures that WriteDump calls in turn, and the whole dump is spooled before
// the reader is returned.
std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& parent, const std::string& database,
                                                 const DumpOptions& options) {
  auto [ctx, cancel] = parent.WithTimeout(kDumpTimeout);
  auto pool = Pool();
  Client c(pool);
  std::vector<std::string> names;
  {
    DatabasePtr db(mongoc_client_get_database(c.get(), database.c_str()));
    bson_error_t err;
    char** list = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &err);
    if (!list) throw Error(ErrorText(err));
    for (char** n = list; *n; ++n) names.push_back(*n);
    // The names were copied into strings first, since the list is freed here.
    bson_strfreev(list);
  }
  if (!options.tables.empty()) {
    // Names keep the server's listing order. A wanted name that is not in the database is simply
    // never matched, and repeated names in tables collapse in the set.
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
    // name is captured by value, since the loop variable changes. The references to c, database,
    // ctx and comment stay valid because WriteDump runs every closure before this function
    // returns.
    s.count = [&c, &database, name] {
      CollectionPtr coll = CollectionOf(c.get(), database, name);
      Doc filter;
      bson_error_t err;
      int64_t n = mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr,
                                                    nullptr, &err);
      // A negative count is how libmongoc reports failure, with the reason in err.
      if (n < 0) throw Error(ErrorText(err));
      return n;
    };
    s.each = [&c, &database, &ctx = ctx, &comment,
              name](const std::function<void(const bson_t*)>& fn) {
      CollectionPtr coll = CollectionOf(c.get(), database, name);
      Doc filter, opts;
      BSON_APPEND_UTF8(opts.get(), "comment", comment.c_str());
      CursorPtr cursor(
          mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
      const bson_t* doc = nullptr;
      while (mongoc_cursor_next(cursor.get(), &doc)) {
        // Checked before each document, so a timeout stops a long collection part way and not only
        // at its end.
        ctx.ThrowIfDone();
        fn(doc);
      }
      bson_error_t err;
      // mongoc_cursor_next returns false both at the end and on failure; this call tells the two
      // apart.
      if (mongoc_cursor_error(cursor.get(), &err)) throw Error(ErrorText(err));
      ctx.ThrowIfDone();
    };
    sources.push_back(std::move(s));
  }
  DumpSpool spool;
  WriteDump(database, DumpGeneratedAt(), options, sources,
            [&](std::string_view text) { spool.Write(text); });
  return ReadUnder(parent, spool.Finish());
}

// Streams every document of the collection to record as Extended JSON, one call per document. The
// context is checked before each document and once more after the cursor is done.
void Driver::ExportJSON(const Context& ctx, const std::string& database,
                        const std::string& collection,
                        const std::function<void(const Json&)>& record) {
  ctx.ThrowIfDone();
  auto pool = Pool();
  Client c(pool);
  const std::string comment = CallComment();
  CollectionPtr coll = CollectionOf(c.get(), DefaultDatabase(database), collection);
  Doc filter, opts;
  BSON_APPEND_UTF8(opts.get(), "comment", comment.c_str());
  CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    ctx.ThrowIfDone();
    record(ToExtendedJson(doc));
  }
  bson_error_t err;
  if (mongoc_cursor_error(cursor.get(), &err)) throw Error(ErrorText(err));
  ctx.ThrowIfDone();
}

// Reads records from next until it returns false and turns each into BSON through its JSON text.
// The documents are inserted in ordered batches, and the return value is the number inserted.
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
    // Ordered, so the server stops at the first failing document, and insertedCount then counts
    // only the leading run of the batch.
    BSON_APPEND_BOOL(opts.get(), "ordered", true);
    bson_error_t err;
    bool ok = mongoc_collection_insert_many(coll.get(), docs.data(), docs.size(), opts.get(),
                                            reply.get(), &err);
    bson_iter_t it;
    int64_t inserted = 0;
    if (bson_iter_init_find(&it, reply.get(), "insertedCount") && BSON_ITER_HOLDS_NUMBER(&it))
      inserted = bson_iter_as_int64(&it);
    // The count carried by the failure covers earlier batches plus the inserted part of this one.
    // For example, 200 already done and 37 of the next batch inserted gives 237.
    if (!ok) throw ImportFailure(ErrorText(err), total + inserted);
    // A successful reply that lacks insertedCount counts the whole batch as inserted.
    total += ok && inserted == 0 ? static_cast<int64_t>(docs.size()) : inserted;
    batch.clear();
  };
  Json record;
  while (next(record)) {
    auto doc = std::make_unique<Doc>();
    // ReadDocument throws unless the text is a JSON object. All-blank text gives an empty
    // document.
    ReadDocument(DumpJson(record), *doc);
    batch.push_back(std::move(doc));
    if (batch.size() == kImportBatch) flush();
  }
  flush();
  return total;
}

}  // namespace ostrel::driver::mongodb
