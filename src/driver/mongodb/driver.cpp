// The MongoDB driver: the connection (its URI, the first ping, the pool)
// and Stream.
#include "driver/mongodb/driver.h"

#include <mongoc/mongoc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/number.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/text.h"
#include "driver/mongodb/session.h"
#include "driver/row_gate.h"

namespace ostrel::driver::mongodb {

namespace {

// Upper bound shared by connecting and the first ping in Connect.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr int64_t kOwnTimeoutMs = 5000;

// An owner-only temporary file holding the client certificate and its key
// as one PEM, as libmongoc takes them; its path.
std::string JoinedPem(const ConnectionConfig& config) {
  std::string pem = files::ReadFile(config.client_cert);
  // Adds a line break between certificate and key when the certificate text does not end with one,
  // so the two PEM blocks stay on separate lines.
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  pem += files::ReadFile(config.client_key);
  // Twelve random bytes give 24 hex characters in the file name, so separate connections get
  // separate files.
  std::string path = paths::TempDir() + "/ostrel-mongo-" + HexEncode(RandomBytes(12)) + ".pem";
  // The file is written with mode 0600. Its path is removed by Disconnect, by the destructor, or
  // by a failed Connect.
  files::WriteFile(path, pem, 0600);
  return path;
}

// Percent-encoding of everything but the unreserved characters of RFC 3986.
std::string PercentEncoded(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Every other byte becomes %HH in upper-case hex; for example, "@" becomes "%40" and ":"
      // becomes "%3A". This way a user name or password cannot end the credentials part early.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position without end, so it changes nothing.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // matched again and the loop ends.
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// Whether c may stand in a host name or address of the URI: none of the
// characters that end the host or start the URI's other parts, and no blank
// or control byte.
bool HostByte(unsigned char c) {
  // ':', '[' and ']' pass this check, so an IPv6 address, bracketed or bare, is accepted.
  if (c <= 0x20 || c == 0x7f) return false;
  switch (c) {
    case '/':
    case '?':
    case '#':
    case '@':
    case ',':
    case '(':
    case ')':
    case '=':
      return false;
    default:
      return true;
  }
}

// The host as an error shows it: control bytes as \xHH.
std::string Shown(std::string_view host) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : host) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // For example, a newline (0x0a) shows as "\x0a"; bytes at or above 0x80 are kept as they
      // are.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// ---- the connection URI

std::string BuildMongoURI(const ConnectionConfig& config) {
  std::string uri = "mongodb://";
  if (!config.username.empty()) {
    // The credentials are percent-encoded, so a password "p@ss:1" goes in as "p%40ss%3A1" and
    // cannot be read as part of the host.
    uri += PercentEncoded(config.username);
    if (!config.password.empty()) uri += ':' + PercentEncoded(config.password);
    uri += "@";
  }
  std::string host = config.host.empty() ? "127.0.0.1" : config.host;
  for (unsigned char c : host)
    if (!HostByte(c)) throw Error("invalid host: " + Shown(host));
  // An IPv6 address such as "::1" becomes "[::1]", so its colons are not taken for the port
  // separator. A host that already starts with "[" is left alone.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  uri += host + ":" + std::to_string(config.port == 0 ? DefaultPort(kMongoDB) : config.port);
  // A database name cannot hold "/" or "?" on the server; encoded, such a
  // name cannot change what the URI says either.
  uri += '/' + PercentEncoded(FirstDatabase(config.database)) + '?';
  std::string options;
  // Credentials are checked against the admin database, whatever database the URI names.
  if (!config.username.empty()) options += "authSource=admin&";
  if (config.use_ssl) options += "tls=true&";
  // directConnection makes the client talk only to the given host rather than discover other
  // members of a replica set.
  options += "directConnection=true";
  return uri + options;
}

std::string Redacted(std::string text, const ConnectionConfig& config) {
  if (config.password.empty()) return text;
  for (const std::string& user : {PercentEncoded(config.username), config.username})
    for (const std::string& pass : {PercentEncoded(config.password), config.password})
      ReplaceAll(text, user + ":" + pass + "@", user + ":***@");
  // After that, any lone occurrence of the password, encoded or raw, is masked too.
  ReplaceAll(text, PercentEncoded(config.password), "***");
  ReplaceAll(text, config.password, "***");
  return text;
}

// ---- Driver

Driver::Driver() {
  static std::once_flag once;
  // mongoc_init must run once per process before any other libmongoc call, however many Driver
  // objects are made.
  std::call_once(once, [] { mongoc_init(); });
}

Driver::~Driver() {
  // The lock is taken exclusively, so no Pool() call can hand out the pool while it is being
  // released.
  std::unique_lock lock(mu_);
  pool_.reset();
  if (!pem_file_.empty()) ::unlink(pem_file_.c_str());
}

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

std::shared_ptr<mongoc_client_pool_t> Driver::Pool() {
  // The returned copy keeps the pool alive for the caller even if Disconnect clears pool_ in the
  // meantime.
  std::shared_lock lock(mu_);
  if (!pool_) throw ErrNotConnected();
  return pool_;
}

Client Driver::Take() { return Client(Pool()); }

std::string Driver::DefaultDatabase(const std::string& database) {
  if (!database.empty()) return database;
  std::shared_lock lock(mu_);
  std::string first = FirstDatabase(config_.database);
  // Falls back to "test" when neither the caller nor the saved configuration names a database.
  return first.empty() ? "test" : first;
}

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  // The exclusive lock is held for the whole connect, so Pool() callers wait until pool_ is either
  // set or left empty.
  std::unique_lock lock(mu_);
  if (pool_) throw ErrAlreadyConnected();
  config_ = config;
  // Every error from here on is passed through Redacted, so the password never reaches the
  // message.
  auto fail = [&](const std::string& what, const std::string& why) {
    return Error(what + Redacted(why, config));
  };
  bson_error_t err;
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(
      mongoc_uri_new_with_error(BuildMongoURI(config).c_str(), &err), mongoc_uri_destroy);
  if (!uri) throw fail("mongodb connect failed: ", ErrorText(err));
  // Connecting and the first ping share 10 seconds, less when ctx ends sooner.
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  // For example, if the context ends in 3 s, the budget is about 3000 ms for both time-outs. A
  // deadline already past gives a negative count, which is raised to 1 ms.
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now())
                .count();
  int32_t budget = static_cast<int32_t>(std::max<int64_t>(ms, 1));
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, budget);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, budget);
  std::string pem;
  if (config.use_ssl) {
    // Through a tunnel libmongoc would check the certificate against the
    // tunnel's address: the saved name is checked here first, by a handshake
    // of our own, and libmongoc then checks the CA alone.
    if (!config.tls_server_name.empty() && config.tls_server_name != config.host) {
      try {
        ProbeTls(config.host.empty() ? "127.0.0.1" : config.host,
                 config.port == 0 ? DefaultPort(kMongoDB) : config.port, config.tls_server_name,
                 config.ca_cert, config.client_cert, config.client_key);
      } catch (const std::exception& e) {
        throw fail("mongodb connect failed: ", e.what());
      }
      // Once the handshake has checked the saved name, libmongoc is told to skip its own host-name
      // check, which would otherwise compare against the tunnel's address.
      mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, true);
    }
    if (!config.client_cert.empty()) {
      try {
        pem = JoinedPem(config);
      } catch (const std::exception& e) {
        throw fail("mongodb connect failed: ", e.what());
      }
    }
  }
  // Starts from libmongoc's default TLS options; the CA file and the joined PEM are set only when
  // they are given.
  mongoc_ssl_opt_t ssl = *mongoc_ssl_opt_get_default();
  if (config.use_ssl) {
    if (!config.ca_cert.empty()) ssl.ca_file = config.ca_cert.c_str();
    if (!pem.empty()) ssl.pem_file = pem.c_str();
    ssl.allow_invalid_hostname =
        mongoc_uri_get_option_as_bool(uri.get(), MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, false);
  }
  // Pings the admin database through the given client and leaves the server's error text in error
  // on failure.
  auto ping = [](mongoc_client_t* client, std::string& error) {
    bson_t* command = BCON_NEW("ping", BCON_INT32(1));
    Doc reply;
    bool ok = RunCommand(client, "admin", command, reply, error);
    bson_destroy(command);
    return ok;
  };
  // A pool keeps trying a server until its selection time-out, a single
  // client tries once: the first ping goes through a single client, so that
  // a port nobody listens on fails at once, not after 10 seconds.
  {
    std::unique_ptr<mongoc_client_t, decltype(&mongoc_client_destroy)> single(
        mongoc_client_new_from_uri_with_error(uri.get(), &err), mongoc_client_destroy);
    std::string error;
    if (!single) error = ErrorText(err);
    if (single) {
      // Error API version 2 and the application name are set on both the single client and the
      // pool, so the two report errors alike.
      mongoc_client_set_error_api(single.get(), MONGOC_ERROR_API_VERSION_2);
      mongoc_client_set_appname(single.get(), "OstrelDB");
      if (config.use_ssl) mongoc_client_set_ssl_opts(single.get(), &ssl);
    }
    // On failure the temporary PEM file is removed before throwing, as it is at each later failure
    // point.
    if (!single || !ping(single.get(), error)) {
      if (!pem.empty()) ::unlink(pem.c_str());
      // The message distinguishes a client that could not be made from a server that did not
      // answer.
      throw fail(single ? "mongodb ping failed: " : "mongodb connect failed: ", error);
    }
  }
  std::shared_ptr<mongoc_client_pool_t> pool(mongoc_client_pool_new_with_error(uri.get(), &err),
                                             [](mongoc_client_pool_t* p) {
                                               if (p) mongoc_client_pool_destroy(p);
                                             });
  if (!pool.get()) {
    if (!pem.empty()) ::unlink(pem.c_str());
    throw fail("mongodb connect failed: ", ErrorText(err));
  }
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_set_appname(pool.get(), "OstrelDB");
  if (config.use_ssl) mongoc_client_pool_set_ssl_opts(pool.get(), &ssl);
  {
    // A second ping through a pooled client checks the pool's own settings before the driver
    // counts as connected.
    Client c(pool);
    std::string error;
    if (!ping(c.get(), error)) {
      if (!pem.empty()) ::unlink(pem.c_str());
      throw fail("mongodb ping failed: ", error);
    }
  }
  // pool_ and pem_file_ are set only after both pings succeed, so a failed Connect leaves the
  // driver unconnected and free to connect again.
  pool_ = std::move(pool);
  pem_file_ = pem;
}

void Driver::Disconnect() {
  std::shared_ptr<mongoc_client_pool_t> pool;
  std::string pem;
  {
    std::unique_lock lock(mu_);
    if (!pool_) throw ErrNotConnected();
    // The pool and file path are moved out under the lock. Releasing the pool and unlinking the
    // file happen after the lock is dropped, so other callers are not held up.
    pool = std::move(pool_);
    pem = std::move(pem_file_);
    pem_file_.clear();
  }
  // Calls in flight hold the pool until they end; the pool goes with the last.
  pool.reset();
  if (!pem.empty()) ::unlink(pem.c_str());
}

void Driver::Ping(const Context& ctx) {
  ctx.ThrowIfDone();
  Client c = Take();
  bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
  Doc reply;
  std::string error;
  bool ok = RunCommand(c.get(), "admin", ping, reply, error);
  bson_destroy(ping);
  // A failed ping throws with the server's error text; the reply itself is never read.
  if (!ok) throw Error(error);
}

// ---- Stream: a database command or one shell-style collection call, its
// documents handed to the sink as the cursor reads them

namespace {

const std::vector<Column>& DocumentColumns() {
  // Every document-shaped result uses this single column, "document" of type json.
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
  // ReadValue wraps the parsed text as the field "v" of holder, which ValueOf then looks up.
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
    // view only points into holder's buffer, which is freed when this function returns, so each
    // element is copied into a Doc of its own.
    bson_iter_document(&child, &len, &data);
    bson_t view;
    bson_init_static(&view, data, len);
    auto doc = std::make_unique<Doc>();
    // bson_copy_to initializes its target, so the Doc's empty document is destroyed first.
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
      // Room for 24 hex digits plus the terminating NUL.
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      // An ObjectId shows as ObjectID("<24 hex>"), a text as it is, an integer in decimal, a
      // double in its shortest form, and any other type in compact form.
      return std::string("ObjectID(\"") + hex + "\")";
    }
    case BSON_TYPE_UTF8:
      return bson_iter_utf8(&it, nullptr);
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_as_int64(&it));
    case BSON_TYPE_DOUBLE:
      return ShortestFloat(bson_iter_double(&it));
    default:
      return CompactValueText(it);
  }
}

// A cursor's documents to the sink: rendered compact (find) or indented
// (aggregate), counted past the cap. A document the renderer refuses fails
// the call with its message.
void Drain(const Context& ctx, CommandCursor& cursor, bool indented, RowGate& gate,
           ResultSink& sink) {
  std::string scratch;
  while (const bson_t* doc = cursor.Next(&ctx)) {
    // Cancellation is checked after every document read, so a cancel stops the drain and fails the
    // call with ctx's error.
    if (ctx.Done()) break;
    // A document past the cap is still read but not rendered, which lets the gate keep counting.
    if (!gate.Take()) continue;
    // One scratch buffer is reused for every document's rendering.
    RenderInto(scratch, doc, indented);
    OneRow(sink, scratch);
  }
  if (ctx.Done()) throw Error(ctx.Err());
}

// {<name>: collection} with the fields of the call that every command of it
// carries, to be completed by the caller.
void CommandOn(Doc& command, const char* name, const std::string& collection) {
  CheckName(collection);
  // The collection name goes in as the first field, where the server looks for the command name;
  // the caller adds the rest.
  bson_append_utf8(command.get(), name, -1, collection.data(), static_cast<int>(collection.size()));
}

}  // namespace

ResultSummary Driver::Stream(const Context& ctx, const std::string& text,
                             const ExecOptions& options, ResultSink& sink) {
  RowGate gate(options);
  // Taken before the try block, so an unconnected driver throws here instead of returning a
  // summary with an error.
  auto pool = Pool();
  ResultSummary summary;
  // A context that is already done returns its error in the summary without running anything.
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
    // Text beginning with "{" is a raw database command such as {"ping": 1}; anything else is
    // parsed as a shell-style collection call.
    if (!body.empty() && body.front() == '{') {
      Doc holder;
      size_t used = 0;
      // used receives how many characters of body the document took, so the remainder can be
      // checked for trailing text.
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
      // The command is copied out of holder so that a comment can be appended to it.
      bson_copy_to(&view, command.get());
      // A comment the caller supplied is kept. Otherwise the call's own comment tags the command;
      // OpKiller is given that same comment.
      if (!bson_has_field(command.get(), "comment"))
        BSON_APPEND_UTF8(command.get(), "comment", comment.c_str());
      Doc reply;
      std::string error;
      bool ok;
      {
        // The killer lives only while the command runs inside this block.
        OpKiller killer(ctx, pool, comment);
        ok = RunCommand(c.get(), database, command.get(), reply, error);
      }
      if (!ok) throw Error(error);
      CheckDocument(reply.get());
      sink.Columns(DocumentColumns());
      // A command's reply is a single row, and rows_affected is 1 whether or not the gate takes
      // that row.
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
    // The collection handle serves the write calls; find, findOne, countDocuments and aggregate
    // send their own commands through the client.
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
      // With two arguments, the first is the filter and the second the projection. If the
      // arguments do not split in two, the whole text is read as the filter.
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
      // A skip or limit of zero or less is left out, so the server applies none.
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
      // limit 1 with singleBatch returns at most one document and leaves no open cursor on the
      // server.
      BSON_APPEND_INT64(find.get(), "limit", 1);
      BSON_APPEND_BOOL(find.get(), "singleBatch", true);
      BSON_APPEND_UTF8(find.get(), "comment", comment.c_str());
      CommandCursor cursor(c.get(), database, find.get());
      const bson_t* doc = cursor.Next(&ctx);
      // When nothing matches, the row is the text "null" and rows_affected is 0.
      std::string row = doc ? RenderIndented(doc) : "null";
      sink.Columns(DocumentColumns());
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = doc ? 1 : 0;
      summary.is_select = true;
    } else if (m == "insertOne") {
      Doc given, doc;
      ReadDocument(call.args, given);
      bson_iter_t id;
      // When the given document has no _id, one is generated here and placed first, so its value
      // can be shown after the insert.
      if (!bson_iter_init_find(&id, given.get(), "_id")) {
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        BSON_APPEND_OID(doc.get(), "_id", &oid);
      }
      // The given fields follow the generated _id. A document with its own _id is copied
      // unchanged.
      bson_concat(doc.get(), given.get());
      if (!mongoc_collection_insert_one(coll.get(), doc.get(), opts.get(), reply.get(), &err))
        throw Error(ErrorText(err));
      // Looks up the _id in the document actually sent, whether generated or given.
      bson_iter_init_find(&id, doc.get(), "_id");
      sink.Columns(DocumentColumns());
      std::string row = "Inserted ID: " + IdText(&id);
      if (gate.Take()) OneRow(sink, row);
      summary.rows_affected = 1;
    } else if (m == "insertMany") {
      // With skip_others false, any element that is not a document fails the call before anything
      // is sent.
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
      // rows_affected is the server's insertedCount, or 0 if the reply lacks it.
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
      // rows_affected counts modified documents, so a match whose values were unchanged counts 0.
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
      // With skip_others true, elements that are not documents are left out of the pipeline rather
      // than refused.
      auto stages = ReadArray(call.args, true);
      Doc aggregate;
      CommandOn(aggregate, "aggregate", call.collection);
      bson_t array;
      BSON_APPEND_ARRAY_BEGIN(aggregate.get(), "pipeline", &array);
      for (size_t i = 0; i < stages.size(); ++i) {
        std::string key = std::to_string(i);
        // Array elements are keyed "0", "1", … in order, as BSON arrays require.
        bson_append_document(&array, key.c_str(), -1, stages[i]->get());
      }
      bson_append_array_end(aggregate.get(), &array);
      bson_t cursor_options;
      // An empty cursor document asks the server for a cursor with its default batch size.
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
    // Any failure discards what the summary held so far and keeps only the message; rows already
    // handed to the sink are not taken back.
    summary = ResultSummary{};
    summary.error = e.what();
  }
  return gate.Finish(summary);
}

}  // namespace ostrel::driver::mongodb
