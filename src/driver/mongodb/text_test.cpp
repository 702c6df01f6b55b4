// The MongoDB driver's pieces that need no server: the URI, the call parser,
// the renderers, the type labels, the administration replies and the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.h"
#include "driver/mongodb/driver.h"
#include "support/errors.h"

namespace ostrel::driver::mongodb {
namespace {

using ostrel::testing::ErrorOf;

// A document from relaxed Extended JSON, in its stored order.
struct Bson {
  explicit Bson(const std::string& json) {
    bson_error_t err;
    if (!bson_init_from_json(&b, json.data(), static_cast<ssize_t>(json.size()), &err)) {
      ADD_FAILURE() << err.message << ": " << json;
      bson_init(&b);
    }
  }
  ~Bson() { bson_destroy(&b); }
  const bson_t* get() const { return &b; }
  bson_t b;
};

TEST(BuildMongoURI, WritesUserTlsAndOptions) {
  struct Case {
    std::string user, password, host, database;
    int port;
    bool tls;
    std::string want;
  };
  const Case cases[] = {
      {"ann", "p@ss:w/rd", "db.local", "", 27018, true,
       "mongodb://ann:p%40ss%3Aw%2Frd@db.local:27018/"
       "?authSource=admin&tls=true&directConnection=true"},
      {"ann", "", "db.local", "", 27018, false,
       "mongodb://ann@db.local:27018/?authSource=admin&directConnection=true"},
      {"", "", "", "shop", 0, false, "mongodb://127.0.0.1:27017/shop?directConnection=true"},
      {"", "", "::1", "a?b", 1, false, "mongodb://[::1]:1/a%3Fb?directConnection=true"},
      // A field listing several databases opens on the first.
      {"", "", "", " shop , chinook", 0, false,
       "mongodb://127.0.0.1:27017/shop?directConnection=true"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config;
    config.username = c.user;
    config.password = c.password;
    config.host = c.host;
    config.port = c.port;
    config.database = c.database;
    config.use_ssl = c.tls;
    EXPECT_EQ(BuildMongoURI(config), c.want);
  }
}

// A host goes into the URI as it is: one holding what ends the host or
// starts the URI's other parts would add options or a login.
TEST(BuildMongoURI, RefusesAHostThatWouldChangeTheUri) {
  const std::vector<std::string> bad = {"h/?authSource=evil&x=",
                                        "a/b",
                                        "a?b",
                                        "a#b",
                                        "u@h",
                                        "a,b",
                                        "h(x)",
                                        "a=b",
                                        "h x",
                                        "h\tx",
                                        "h\x01x",
                                        "h\x7f",
                                        std::string("h\0x", 3)};
  for (const std::string& host : bad) {
    ConnectionConfig config;
    config.host = host;
    std::string want = "invalid host: " + host;
    for (size_t i = 0; i < want.size(); ++i) {
      auto c = static_cast<unsigned char>(want[i]);
      if (c < 0x20 || c == 0x7f) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        want.replace(i, 1, hex);
        i += 3;
      }
    }
    EXPECT_EQ(ErrorOf([&] { BuildMongoURI(config); }), want);
  }
  for (const std::string host : {"db.local", "10.0.0.1", "my-host_1", "[::1]", "fe80::1"}) {
    ConnectionConfig config;
    config.host = host;
    EXPECT_NO_THROW(BuildMongoURI(config)) << host;
  }
}

TEST(Redacted, HidesThePasswordInEveryForm) {
  ConnectionConfig config;
  config.username = "ann";
  config.password = "p@ss:w/rd";
  EXPECT_EQ(Redacted("failed mongodb://ann:p%40ss%3Aw%2Frd@h:1/", config),
            "failed mongodb://ann:***@h:1/");
  EXPECT_EQ(Redacted("ann:p@ss:w/rd@h and p@ss:w/rd", config), "ann:***@h and ***");
}

TEST(ParseMongoQuery, SplitsCollectionMethodAndArguments) {
  struct Case {
    std::string text, collection, method, args;
    int64_t skip, limit;
    std::string sort;
  };
  const Case cases[] = {
      {"db.users.find({})", "users", "find", "{}", 0, 0, ""},
      {"  db.users.find();;; ", "users", "find", "", 0, 0, ""},
      {"db.my.logs.countDocuments({})", "my.logs", "countDocuments", "{}", 0, 0, ""},
      {"db.users.find({}).skip(50).limit(25)", "users", "find", "{}", 50, 25, ""},
      {"db.users.find({}).limit( 25 ).skip( 50 )", "users", "find", "{}", 50, 25, ""},
      {"db.users.find({\"a\":1}).sort({\"b\": -1}).skip(5)", "users", "find", "{\"a\":1}", 5, 0,
       "{\"b\": -1}"},
      {"db.users.find({}).skip(5).sort({\"b\":1}).limit(2)", "users", "find", "{}", 5, 2,
       "{\"b\":1}"},
      {"db.users.find({\"a\":\")\"}).limit(3)", "users", "find", "{\"a\":\")\"}", 0, 3, ""},
      // Blanks, ";" and comments may follow, and stand between the suffixes.
      {"db.users.find({}) // the first page\n;", "users", "find", "{}", 0, 0, ""},
      {"db.users.find({})\n  .skip(5) /* then */\n  .limit(2); ; // done", "users", "find", "{}", 5,
       2, ""},
      {"db.users.insertOne({\"a\":1}); /* one */", "users", "insertOne", "{\"a\":1}", 0, 0, ""},
      // Not closed: the argument text is what follows, for the JSON reader.
      {"db.users.find({\"a\":1}", "users", "find", "{\"a\":1}", 0, 0, ""},
      // Quoted addressing: the name is read whole.
      {"db.getCollection(\"a(b\").find({})", "a(b", "find", "{}", 0, 0, ""},
      {"db.getCollection(\"q\\\"uote\").drop()", "q\"uote", "drop", "", 0, 0, ""},
      {"db.getCollection(\"x.deleteMany({})\").countDocuments({})", "x.deleteMany({})",
       "countDocuments", "{}", 0, 0, ""},
      {"db.getCollection(\"line\\nfeed\").find({}).limit(1)", "line\nfeed", "find", "{}", 0, 1, ""},
  };
  for (const auto& c : cases) {
    Call call = ParseMongoQuery(c.text);
    EXPECT_EQ(call.collection, c.collection) << c.text;
    EXPECT_EQ(call.method, c.method) << c.text;
    EXPECT_EQ(call.args, c.args) << c.text;
    EXPECT_EQ(call.skip, c.skip) << c.text;
    EXPECT_EQ(call.limit, c.limit) << c.text;
    EXPECT_EQ(call.sort, c.sort) << c.text;
  }
}

TEST(ParseMongoQuery, NamesWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"users.find()", "query must start with 'db.' (e.g., db.users.find({}))"},
      {"db", "query must start with 'db.' (e.g., db.users.find({}))"},
      {"db.users", "missing parentheses in query"},
      {"db.find()", "expected db.collection.method() format"},
      {"db.getCollection(users).find()", "expected db.getCollection(\"name\").method() format"},
      {"db.getCollection(\"users\")", "expected db.getCollection(\"name\").method() format"},
      {"db.getCollection(\"users\").find", "missing parentheses in query"},
      // A second command, or any other text after the call.
      {"db.users.find({}); db.other.drop()", "only one command per run: db.other.drop()"},
      {"db.users.find({})\ndb.other.drop()", "only one command per run: db.other.drop()"},
      {"db.users.deleteMany({}) trailing", "only one command per run: trailing"},
      {"db.users.find({}).skip(-1)", "only one command per run: .skip(-1)"},
      {"db.users.countDocuments({}).limit(1)", "only one command per run: .limit(1)"},
      {"db.users.find({}).limit(1) x", "only one command per run: x"},
      {"db.users.find({}).limit(1).explain()", "only one command per run: .explain()"},
      {"db.getCollection(\"a\").drop() /* c */ db.b.drop()",
       "only one command per run: db.b.drop()"},
      {"db.a.drop()" + std::string(300, 'x'),
       "only one command per run: " + std::string(200, 'x') + "…"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ErrorOf([&] { ParseMongoQuery(text); }), want) << text;
}

TEST(SplitTwoArgs, SplitsAtTheFirstTopLevelComma) {
  EXPECT_EQ(
      SplitTwoArgs(" {\"a\":[1,2]} , {\"$set\":{\"b\":\"x,y\"}} "),
      std::make_pair(std::string("{\"a\":[1,2]}"), std::string("{\"$set\":{\"b\":\"x,y\"}}")));
  EXPECT_EQ(ErrorOf([] { SplitTwoArgs("{\"a\":1}"); }),
            "expected two arguments separated by comma");
}

TEST(Addressed, QuotesEveryNameBeyondThePlainOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"users", "db.users"},
      {"my.logs_2", "db.my.logs_2"},
      {"_tmp", "db._tmp"},
      {"2024", "db.getCollection(\"2024\")"},
      {"x.deleteMany({})", "db.getCollection(\"x.deleteMany({})\")"},
      {"a\"b", "db.getCollection(\"a\\\"b\")"},
      {"line\nfeed", "db.getCollection(\"line\\nfeed\")"},
      {"sp ace", "db.getCollection(\"sp ace\")"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(Addressed(name), want);
    // What the program writes reads back as the same name.
    EXPECT_EQ(ParseMongoQuery(Addressed(name) + ".drop()").collection, name);
  }
}

TEST(ReadValue, ReadsTheFirstValueOnly) {
  Doc d;
  ReadDocument("{\"a\": 1}, {\"b\": 2}", d);
  EXPECT_EQ(RenderCompact(d.get()), "{\"a\":1}");
  ReadDocument("", d);
  EXPECT_EQ(RenderCompact(d.get()), "{}");
  ReadDocument(
      "{\"n\": 5, \"big\": 5000000000, \"d\": 2.0, \"o\": {\"$oid\": "
      "\"65a1b2c3d4e5f60718293a4b\"}}",
      d);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, d.get(), "n"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT32);
  ASSERT_TRUE(bson_iter_init_find(&it, d.get(), "big"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT64);
  ASSERT_TRUE(bson_iter_init_find(&it, d.get(), "d"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_DOUBLE);
  ASSERT_TRUE(bson_iter_init_find(&it, d.get(), "o"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
  EXPECT_EQ(ErrorOf([&] { ReadDocument("{a: 1}", d); }).rfind("invalid JSON: ", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { ReadDocument("[1]", d); }), "invalid JSON: expected a document");
}

TEST(Render, SortsTheTopLevelAndKeepsNestedOrder) {
  Bson doc(
      R"({"d": {"$date": "2024-01-02T03:04:05Z"}, "alpha": 2, "_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "Zeta": 1})");
  EXPECT_EQ(RenderCompact(doc.get()),
            R"({"Zeta":1,"_id":"65a1b2c3d4e5f60718293a4b","alpha":2,"d":"2024-01-02T03:04:05Z"})");
  Bson nested(R"({"b": {"z": 1, "a": [1, {"y": 2, "x": 3}]}, "a": []})");
  EXPECT_EQ(RenderCompact(nested.get()), R"({"a":[],"b":{"z":1,"a":[1,{"y":2,"x":3}]}})");
  EXPECT_EQ(RenderIndented(nested.get()),
            "{\n  \"a\": [],\n  \"b\": {\n    \"z\": 1,\n    \"a\": [\n      1,\n      {\n"
            "        \"y\": 2,\n        \"x\": 3\n      }\n    ]\n  }\n}");
}

TEST(Render, WritesEachTypeAsPlainJson) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"v": "t\"x"})", R"("t\"x")"},
      {R"({"v": {"$numberInt": "7"}})", "7"},
      {R"({"v": {"$numberLong": "9007199254740993"}})", "9007199254740993"},
      {R"({"v": {"$numberDouble": "2.0"}})", "2"},
      {R"({"v": {"$numberDouble": "1000000"}})", "1000000"},
      {R"({"v": {"$numberDouble": "0.000001"}})", "0.000001"},
      {R"({"v": {"$numberDouble": "1e21"}})", "1e+21"},
      {R"({"v": {"$numberDouble": "1e-7"}})", "1e-7"},
      {R"({"v": true})", "true"},
      {R"({"v": null})", "null"},
      {R"({"v": {"$date": {"$numberLong": "1704164645123"}}})", R"("2024-01-02T03:04:05.123Z")"},
      {R"({"v": {"$date": {"$numberLong": "1704164645100"}}})", R"("2024-01-02T03:04:05.1Z")"},
      {R"({"v": {"$numberDecimal": "12.50"}})", R"("12.50")"},
      {R"({"v": {"$binary": {"base64": "AQI=", "subType": "05"}}})",
       R"({"Subtype":5,"Data":"AQI="})"},
      {R"({"v": {"$timestamp": {"t": 10, "i": 2}}})", R"({"T":10,"I":2})"},
      {R"({"v": {"$regularExpression": {"pattern": "^a", "options": "i"}}})",
       R"({"Pattern":"^a","Options":"i"})"},
  };
  for (const auto& [json, want] : cases) {
    Bson doc(json);
    EXPECT_EQ(RenderCompact(doc.get()), "{\"v\":" + want + "}") << json;
  }
}

// NaN and ±Infinity, which plain JSON has not, are canonical Extended JSON,
// in both forms, and read back as the same doubles.
TEST(Render, WritesNonFiniteDoublesAsCanonicalExtendedJson) {
  Bson doc(R"({"n": {"$numberDouble": "NaN"}, "p": {"$numberDouble": "Infinity"},
               "m": [{"$numberDouble": "-Infinity"}]})");
  const std::string compact = RenderCompact(doc.get());
  EXPECT_EQ(compact, R"({"m":[{"$numberDouble":"-Infinity"}],"n":{"$numberDouble":"NaN"},)"
                     R"("p":{"$numberDouble":"Infinity"}})");
  EXPECT_EQ(RenderIndented(doc.get()),
            "{\n  \"m\": [\n    {\n      \"$numberDouble\": \"-Infinity\"\n    }\n  ],\n"
            "  \"n\": {\n    \"$numberDouble\": \"NaN\"\n  },\n"
            "  \"p\": {\n    \"$numberDouble\": \"Infinity\"\n  }\n}");
  Doc back;
  ReadDocument(compact, back);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, back.get(), "n"));
  ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_DOUBLE);
  EXPECT_TRUE(std::isnan(bson_iter_double(&it)));
  ASSERT_TRUE(bson_iter_init_find(&it, back.get(), "p"));
  ASSERT_EQ(bson_iter_type(&it), BSON_TYPE_DOUBLE);
  EXPECT_EQ(bson_iter_double(&it), std::numeric_limits<double>::infinity());
}

// {"a": {"a": … {} …}}, levels deep, built as bytes (8 a level): each outer
// level's head (its length, type 3, "a", 0), the innermost {}, then each
// outer level's terminating 0.
std::string NestedBytes(int levels) {
  const size_t outer = static_cast<size_t>(levels - 1);
  std::string doc;
  doc.reserve(5 + 8 * outer);
  auto le = [&](uint32_t n) {
    for (int i = 0; i < 4; ++i) doc += static_cast<char>((n >> (8 * i)) & 0xff);
  };
  for (size_t i = 0; i < outer; ++i) {
    le(static_cast<uint32_t>(5 + 8 * (outer - i)));
    doc += '\x03';
    doc += 'a';
    doc += '\0';
  }
  le(5);
  doc += '\0';
  doc.append(outer, '\0');
  return doc;
}

struct Raw {
  explicit Raw(const std::string& bytes) : bytes_(bytes) {
    ok = bson_init_static(&b, reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  }
  std::string bytes_;
  bson_t b;
  bool ok;
};

TEST(Render, RefusesDocumentsNestedPastTheLimitAtAnyDepth) {
  Raw at_limit(NestedBytes(kMaxNesting));
  ASSERT_TRUE(at_limit.ok);
  EXPECT_NO_THROW(CheckDocument(&at_limit.b));
  EXPECT_EQ(RenderCompact(&at_limit.b).size(), 6u * (kMaxNesting - 1) + 2);
  EXPECT_NO_THROW(RenderShell(&at_limit.b));
  EXPECT_NO_THROW(ToExtendedJson(&at_limit.b));
  // One level more, and 100,000 more: refused, the stack never in question.
  for (int levels : {kMaxNesting + 1, 100000}) {
    Raw deep(NestedBytes(levels));
    ASSERT_TRUE(deep.ok);
    EXPECT_EQ(ErrorOf([&] { CheckDocument(&deep.b); }), kTooDeep) << levels;
    EXPECT_EQ(ErrorOf([&] { RenderCompact(&deep.b); }), kTooDeep) << levels;
    EXPECT_EQ(ErrorOf([&] { RenderIndented(&deep.b); }), kTooDeep) << levels;
    EXPECT_EQ(ErrorOf([&] { RenderShell(&deep.b); }), kTooDeep) << levels;
    EXPECT_EQ(ErrorOf([&] { ToExtendedJson(&deep.b); }), kTooDeep) << levels;
  }
  // Arrays count as levels too: {"v": [[…[]…]]}, 200 arrays under the top
  // level (libbson's JSON reader stops far earlier, so built by hand).
  struct alignas(128) Child {
    bson_t b;
  };
  Doc in_arrays;
  std::vector<Child> open(kMaxNesting);
  bson_t* parent = in_arrays.get();
  for (int i = 0; i < kMaxNesting; ++i) {
    bson_append_array_begin(parent, i == 0 ? "v" : "0", -1, &open[i].b);
    parent = &open[i].b;
  }
  for (int i = kMaxNesting - 1; i >= 0; --i)
    bson_append_array_end(i == 0 ? in_arrays.get() : &open[i - 1].b, &open[i].b);
  EXPECT_EQ(ErrorOf([&] { CheckDocument(in_arrays.get()); }), kTooDeep);
  EXPECT_EQ(ErrorOf([&] { RenderCompact(in_arrays.get()); }), kTooDeep);
}

// The indented form indents two blanks a level up to a bound, so that its
// size stays linear in the document's: 150 levels, each holding a member
// beside the next level.
TEST(Render, IndentationStopsGrowingSoTheIndentedFormStaysLinear) {
  Doc doc;
  // Built by nesting copies: libbson's JSON reader stops at 100 levels.
  {
    Doc inner;
    BSON_APPEND_INT32(inner.get(), "x", 1);
    for (int i = 0; i < 149; ++i) {
      Doc outer;
      BSON_APPEND_INT32(outer.get(), "x", 1);
      BSON_APPEND_DOCUMENT(outer.get(), "a", inner.get());
      bson_destroy(inner.get());
      bson_copy_to(outer.get(), inner.get());
    }
    bson_destroy(doc.get());
    bson_copy_to(inner.get(), doc.get());
  }
  const std::string text = RenderIndented(doc.get());
  size_t widest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    widest = std::max(widest, text.find_first_not_of(' ', start) - start);
    start = end + 1;
  }
  EXPECT_EQ(widest, 2u * kMaxIndentLevels);
  EXPECT_LT(text.size(), 100u * doc.get()->len);
  // Below the bound, two blanks a level as before.
  EXPECT_NE(text.find("\n" + std::string(2 * kMaxIndentLevels, ' ') + "\"x\": 1"),
            std::string::npos);
  EXPECT_NE(text.find("\n      \"x\": 1,\n"), std::string::npos);
}

// A document from a peer is checked before anything reads it: malformed
// bytes anywhere are refused, whatever their depth.
TEST(CheckDocument, RefusesMalformedDocuments) {
  Bson fine(R"x({"a": [1, {"b": "x"}], "c": {"$code": "f()", "$scope": {"z": 1}}})x");
  EXPECT_NO_THROW(CheckDocument(fine.get()));
  // {"a": <a document that claims 5 bytes and does not end with 0>}
  const std::string bad_sub(
      "\x0d\x00\x00\x00\x03"
      "a\x00"
      "\x05\x00\x00\x00\x01"
      "\x00",
      13);
  // {"s": <a string running past the document>}
  const std::string bad_string(
      "\x10\x00\x00\x00\x02"
      "s\x00"
      "\x40\x00\x00\x00"
      "abc\x00\x00",
      16);
  // {"x": [<bad_sub>]}: the same two levels further down.
  const std::string in_array = std::string(
                                   "\x1d\x00\x00\x00\x04"
                                   "x\x00",
                                   7) +
                               std::string(
                                   "\x15\x00\x00\x00\x03"
                                   "0\x00",
                                   7) +
                               bad_sub + std::string("\x00\x00", 2);
  // {"a": 1, <end>, "b": 2}: the end of the document before its length.
  const std::string early_end(
      "\x14\x00\x00\x00\x10"
      "a\x00"
      "\x01\x00\x00\x00"
      "\x00"
      "\x10"
      "b\x00"
      "\x02\x00\x00\x00"
      "\x00",
      20);
  for (const auto& bytes : {bad_sub, bad_string, in_array, early_end}) {
    bson_t b;
    ASSERT_TRUE(bson_init_static(&b, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(ErrorOf([&] { CheckDocument(&b); }), kInvalidReply);
  }
}

TEST(InferBSONType, LabelsEveryType) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(null)", "null"},
      {R"({"$numberLong": "1"})", "int64"},
      {R"("s")", "string"},
      {R"(1)", "int32"},
      {R"([1])", "array"},
      {R"(1.5)", "double"},
      {R"(true)", "boolean"},
      {R"({"a": 1})", "object"},
      {R"({"$oid": "65a1b2c3d4e5f60718293a4b"})", "bson.ObjectID"},
      {R"({"$date": {"$numberLong": "0"}})", "bson.DateTime"},
      {R"({"$numberDecimal": "1.5"})", "bson.Decimal128"},
      {R"({"$binary": {"base64": "", "subType": "00"}})", "bson.Binary"},
      {R"({"$timestamp": {"t": 1, "i": 1}})", "bson.Timestamp"},
      {R"({"$regularExpression": {"pattern": "a", "options": ""}})", "bson.Regex"},
      {R"({"$minKey": 1})", "bson.MinKey"},
      {R"({"$maxKey": 1})", "bson.MaxKey"},
      {R"x({"$code": "f()"})x", "bson.JavaScript"},
  };
  for (const auto& [value, want] : cases) {
    Bson doc("{\"v\": " + value + "}");
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "v"));
    EXPECT_EQ(InferBSONType(bson_iter_type(&it)), want) << value;
  }
}

TEST(ServerInfoFrom, WritesVariablesAndUptime) {
  Bson build(R"({"version": "7.0.2", "versionArray": [7, 0, 2, 0], "ok": 1.0,
                 "debug": false, "openssl": {"running": "OpenSSL 3", "compiled": "x"}})");
  Bson status(R"({"uptime": 3725.9})");
  auto info = ServerInfoFrom(build.get(), status.get());
  EXPECT_EQ(info.version, "7.0.2");
  EXPECT_EQ(info.type, kMongoDB);
  EXPECT_EQ(info.uptime, "1h2m5s");
  EXPECT_EQ(info.variables.at("versionArray"), "[7 0 2 0]");
  EXPECT_EQ(info.variables.at("ok"), "1");
  EXPECT_EQ(info.variables.at("debug"), "false");
  EXPECT_EQ(info.variables.at("openssl"), "[{running OpenSSL 3} {compiled x}]");
  Bson long_status(R"({"uptime": {"$numberLong": "180000"}})");
  EXPECT_EQ(ServerInfoFrom(build.get(), long_status.get()).uptime, "50h0m0s");
  EXPECT_EQ(ServerInfoFrom(build.get(), nullptr).uptime, "");
  Bson text_uptime(R"({"uptime": "long"})");
  EXPECT_EQ(ServerInfoFrom(build.get(), text_uptime.get()).uptime, "");
}

TEST(DurationText, LeavesOutLeadingZeroParts) {
  const std::pair<int64_t, std::string> cases[] = {
      {3725, "1h2m5s"}, {60, "1m0s"}, {59, "59s"}, {0, "0s"}, {180000, "50h0m0s"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(DurationText(s), want);
}

TEST(ProcessesFrom, ReadsEachOperation) {
  Bson reply(R"({"inprog": [
      {"opid": {"$numberLong": "12"}, "secs_running": {"$numberLong": "3"}, "ns": "shop.users",
       "op": "query", "desc": "conn1"},
      {"opid": "shard1:77", "secs_running": 2.9, "op": "getmore"},
      {"opid": 5, "secs_running": 1},
      7]})");
  std::vector<Process> want(3);
  want[0].id = 12;
  want[0].time = 3;
  want[0].database = "shop.users";
  want[0].command = "query";
  want[0].info = "conn1";
  want[1].time = 2;
  want[1].command = "getmore";
  want[2].id = 5;
  want[2].time = 1;
  EXPECT_EQ(ProcessesFrom(reply.get()), want);
  Bson none(R"({"inprog": "x"})");
  EXPECT_TRUE(ProcessesFrom(none.get()).empty());
}

TEST(RenderShell, WritesTheShellsConstructors) {
  Bson doc(R"({"name": "Ann", "_id": {"$oid": "65a1b2c3d4e5f60718293a4b"},
               "at": {"$date": {"$numberLong": "1704164645123"}}, "n": 1, "l": {"$numberLong": "2"},
               "d": 2.0, "f": 1.5, "dec": {"$numberDecimal": "1.10"},
               "bin": {"$binary": {"base64": "AQI=", "subType": "00"}},
               "ts": {"$timestamp": {"t": 10, "i": 2}}, "sub": {"z": 1, "a": [true, null]}})");
  EXPECT_EQ(
      RenderShell(doc.get()),
      R"({"_id":ObjectId("65a1b2c3d4e5f60718293a4b"),"at":ISODate("2024-01-02T03:04:05.123Z"),)"
      R"("bin":BinData(0,"AQI="),"d":Double(2),"dec":NumberDecimal("1.10"),"f":1.5,)"
      R"("l":NumberLong("2"),"n":1,"name":"Ann","sub":{"z":1,"a":[true,null]},)"
      R"("ts":Timestamp({t:10,i:2})})");
}

TEST(WriteDump, WritesHeadersStructureAndData) {
  Bson user(R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "name": "Ann"})");
  auto source = [&](std::string name, int64_t n) {
    DumpSource s;
    s.name = name;
    s.count = [n] { return n; };
    s.each = [&, n](const std::function<void(const bson_t*)>& fn) {
      for (int64_t i = 0; i < n; ++i) fn(user.get());
    };
    return s;
  };
  auto dump = [&](const DumpOptions& o, const std::vector<DumpSource>& sources) {
    std::string out;
    WriteDump("shop", "2025-03-01T10:15:00+01:00", o, sources,
              [&](std::string_view t) { out.append(t); });
    return out;
  };
  DumpOptions both;
  both.include_data = both.include_structure = true;
  EXPECT_EQ(
      dump(both, {source("users", 1)}),
      "// MongoDB dump of database: shop\n"
      "// Generated: 2025-03-01T10:15:00+01:00\n"
      "\n"
      "// Collection: users\n"
      "db.createCollection(\"users\");\n"
      "\n"
      "// Data for users (1 documents)\n"
      "db.users.insertOne({\"_id\":ObjectId(\"65a1b2c3d4e5f60718293a4b\"),\"name\":\"Ann\"});\n"
      "\n");
  DumpOptions structure;
  structure.include_structure = true;
  EXPECT_EQ(dump(structure, {source("a\"b\nc", 2)}),
            "// MongoDB dump of database: shop\n// Generated: 2025-03-01T10:15:00+01:00\n\n"
            "// Collection: a\"b c\ndb.createCollection(\"a\\\"b\\nc\");\n\n");
  DumpOptions data;
  data.include_data = true;
  EXPECT_EQ(dump(data, {source("empty", 0), source("x.y()", 1)}),
            "// MongoDB dump of database: shop\n// Generated: 2025-03-01T10:15:00+01:00\n\n"
            "// Data for x.y() (1 documents)\n"
            "db.getCollection(\"x.y()\").insertOne({\"_id\":ObjectId(\"65a1b2c3d4e5f60718293a4b\"),"
            "\"name\":\"Ann\"});\n\n");
  DumpSource broken = source("broken", 3);
  broken.each = [](const std::function<void(const bson_t*)>&) { throw Error("cursor died"); };
  EXPECT_EQ(ErrorOf([&] { dump(data, {broken}); }), "dump: read collection broken: cursor died");
}

// Each collection's indexes follow its documents as createIndex calls: the
// keys in their order, every option as the server listed it (types kept by
// the shell's constructors), all but the default index.
TEST(WriteDump, WritesTheIndexesAfterTheDocuments) {
  Bson user(R"({"_id": 1, "email": "a@x"})");
  Bson id_index(R"({"v": 2, "key": {"_id": 1}, "name": "_id_"})");
  Bson unique(R"({"v": 2, "key": {"email": 1}, "name": "email_1", "unique": true,
                  "ns": "shop.users"})");
  Bson compound(R"({"v": 2, "key": {"b": 1, "a": -1, "t": "text"}, "name": "b_a",
                    "sparse": true, "collation": {"locale": "fr", "strength": 2}})");
  Bson partial(R"({"v": 2, "key": {"at": 1}, "name": "at \"ttl\"",
                   "expireAfterSeconds": 3600,
                   "partialFilterExpression": {"n": {"$gt": {"$numberLong": "5"}},
                                               "at": {"$gte": {"$date": "2024-01-02T03:04:05Z"}}}})");
  auto source = [&](std::string name, std::vector<const bson_t*> indexes) {
    DumpSource s;
    s.name = name;
    s.count = [] { return int64_t{1}; };
    s.each = [&](const std::function<void(const bson_t*)>& fn) { fn(user.get()); };
    s.indexes = [indexes](const std::function<void(const bson_t*)>& fn) {
      for (const bson_t* i : indexes) fn(i);
    };
    return s;
  };
  DumpOptions both;
  both.include_data = both.include_structure = true;
  std::string out;
  WriteDump("shop", "2025-03-01T10:15:00+01:00", both,
            {source("users", {id_index.get(), unique.get(), compound.get(), partial.get()}),
             source("plain", {id_index.get()})},
            [&](std::string_view t) { out.append(t); });
  EXPECT_EQ(
      out.substr(out.find("\n\n") + 2),
      "// Collection: users\ndb.createCollection(\"users\");\n\n"
      "// Data for users (1 documents)\n"
      "db.users.insertOne({\"_id\":1,\"email\":\"a@x\"});\n\n"
      "// Indexes for users\n"
      "db.users.createIndex({\"email\":1}, {\"name\":\"email_1\",\"unique\":true});\n"
      "db.users.createIndex({\"b\":1,\"a\":-1,\"t\":\"text\"}, {\"name\":\"b_a\","
      "\"sparse\":true,\"collation\":{\"locale\":\"fr\",\"strength\":2}});\n"
      "db.users.createIndex({\"at\":1}, {\"name\":\"at \\\"ttl\\\"\",\"expireAfterSeconds\":3600,"
      "\"partialFilterExpression\":{\"n\":{\"$gt\":NumberLong(\"5\")},"
      "\"at\":{\"$gte\":ISODate(\"2024-01-02T03:04:05Z\")}}});\n\n"
      "// Collection: plain\ndb.createCollection(\"plain\");\n\n"
      "// Data for plain (1 documents)\n"
      "db.plain.insertOne({\"_id\":1,\"email\":\"a@x\"});\n\n");
  // Data alone carries no structure, indexes included.
  DumpOptions data;
  data.include_data = true;
  out.clear();
  WriteDump("shop", "now", data, {source("users", {unique.get()})},
            [&](std::string_view t) { out.append(t); });
  EXPECT_EQ(out.find("createIndex"), std::string::npos);
  // A listing that fails fails the dump, naming the collection.
  DumpSource broken = source("users", {});
  broken.indexes = [](const std::function<void(const bson_t*)>&) { throw Error("not authorized"); };
  EXPECT_EQ(ErrorOf([&] { WriteDump("shop", "now", both, {broken}, [](std::string_view) {}); }),
            "dump: read the indexes of collection users: not authorized");
}

TEST(ToExtendedJson, KeepsTypesThatPlainJsonLoses) {
  Bson doc(R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "n": 1, "l": {"$numberLong": "2"},
               "d": 2.0, "at": {"$date": {"$numberLong": "1704164645123"}},
               "dec": {"$numberDecimal": "1.10"}, "sub": {"z": 1, "a": 2}})");
  EXPECT_EQ(DumpJson(ToExtendedJson(doc.get())),
            R"({"_id":{"$oid":"65a1b2c3d4e5f60718293a4b"},"n":1,"l":{"$numberLong":"2"},"d":2.0,)"
            R"("at":{"$date":"2024-01-02T03:04:05.123Z"},"dec":{"$numberDecimal":"1.10"},)"
            R"("sub":{"z":1,"a":2}})");
  // Read back, every value has its type again.
  Doc back;
  ReadDocument(DumpJson(ToExtendedJson(doc.get())), back);
  EXPECT_EQ(RenderShell(back.get()), RenderShell(doc.get()));
}

}  // namespace
}  // namespace ostrel::driver::mongodb
