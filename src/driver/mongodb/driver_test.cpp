// The MongoDB driver against the wire-protocol stand-in: what it sends for
// each call, how it reads the replies, the pool, the row cap and cancel.
#include "driver/mongodb/driver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <thread>
#include <tuple>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "connection/route.h"
#include "driver/dialect.h"
#include "driver/row_gate.h"
#include "support/errors.h"
#include "support/mongo_stand_in.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::driver::mongodb {
namespace {

using ostrel::testing::ErrorOf;
using ostrel::testing::MongoStandIn;
using namespace std::chrono_literals;

std::shared_ptr<Driver> Connected(const MongoStandIn& server, const std::string& database = "") {
  auto d = std::make_shared<Driver>();
  ConnectionConfig c;
  c.type = kMongoDB;
  c.host = "127.0.0.1";
  c.port = server.port();
  c.database = database;
  d->Connect(Context::Background(), c);
  return d;
}

// Builds a JSON array of n documents whose _ids run from 0 to n-1. A comma goes before every
// element but the first, so Docs(3) gives [{"_id":0},{"_id":1},{"_id":2}] and Docs(0) gives [].
std::string Docs(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string("{\"_id\":") + std::to_string(i) + "}";
  return out + "]";
}

// A sink that keeps the cells' text and can run something on a row.
struct TextSink : ResultSink {
  // The last column list handed over; a later Columns call replaces it.
  std::vector<Column> columns;
  std::vector<std::string> rows;
  // Runs after each row has been stored, so a cancel placed here fires once that row is already
  // counted.
  std::function<void()> on_row;
  void Columns(const std::vector<Column>& c) override { columns = c; }
  // Only the first cell is kept. An integer cell, such as countDocuments' count, is turned into
  // decimal text; any other cell is kept as its text.
  void Row(std::span<const Cell> cells) override {
    rows.push_back(cells[0].kind() == Cell::Kind::kInt ? std::to_string(cells[0].integer())
                                                       : std::string(cells[0].text()));
    if (on_row) on_row();
  }
};

TEST(MongoDriver, FindSendsFilterProjectionSortSkipAndLimit) {
  // A single find answer with one document, which both finds below receive.
  MongoStandIn server(R"([{"command": "find", "documents": [{"b": 2, "_id": 1, "a": 1}]}])");
  auto d = Connected(server, "shop");
  auto r = d->Execute(
      Context::Background(),
      R"(db.users.find({"age": {"$gt": 30}}, {"name": 1}).sort({"age": -1}).skip(50).limit(25);)");
  // ASSERT rather than EXPECT, so that a failed call stops the test before its rows are read.
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{R"({"_id":1,"a":1,"b":2})"}}));
  // A find gives one column, "document", of type "json", and each document is written out as
  // compact JSON.
  EXPECT_EQ(r.columns, (std::vector<Column>{{"document", "json"}}));
  // For a find, rows_affected is the number of documents returned.
  EXPECT_EQ(r.rows_affected, 1);
  // The same with the suffixes the other way round, and a projection that is
  // not JSON: the filter alone runs.
  r = d->Execute(
      Context::Background(),
      R"(db.users.find({"age": {"$gt": 30}}, {name: 1}).limit(25).sort({"age": -1}).skip(50))");
  ASSERT_EQ(r.error, "");
  // The find commands the server received, in the order they were sent, as JSON.
  auto finds = server.Commands("find");
  ASSERT_EQ(finds.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto& f = finds[i];
    EXPECT_EQ(f["find"], "users");
    EXPECT_EQ(f["$db"], "shop");
    EXPECT_EQ(f["filter"], Json::parse(R"({"age": {"$gt": 30}})"));
    EXPECT_EQ(f["sort"], Json::parse(R"({"age": -1})"));
    // skip and limit are sent as 64-bit integers, so the JSON the server recorded shows them as
    // $numberLong.
    EXPECT_EQ(f["skip"], (Json{{"$numberLong", "50"}}));
    EXPECT_EQ(f["limit"], (Json{{"$numberLong", "25"}}));
    // Only the first find carries a projection. The second one's {name: 1} is not JSON and is
    // dropped, where a filter that is not JSON fails the call, as the malformed-text test shows.
    EXPECT_EQ(f.contains("projection"), i == 0);
  }
  EXPECT_EQ(finds[0]["projection"], Json::parse(R"({"name": 1})"));
}

TEST(MongoDriver, RowCapPassesTenAndCountsAllThirty) {
  // With "batch": 7 the 30 documents come as a first reply of 7 and then getMores of 7, 7, 7 and
  // 2.
  MongoStandIn server(R"([{"command": "find", "batch": 7, "documents": )" + Docs(30) + "}]");
  auto d = Connected(server);
  ExecOptions o;
  o.row_cap = 10;
  TextSink sink;
  // row_cap 10 hands the sink only the first 10 documents, but the cursor is still read to its end
  // so that the total can be reported.
  auto s = d->Stream(Context::Background(), "db.c.find()", o, sink);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(sink.rows.size(), 10u);
  EXPECT_EQ(sink.rows[9], R"({"_id":9})");
  EXPECT_TRUE(s.truncated);
  // truncated_at holds the full count, 30, not the cap.
  EXPECT_EQ(s.truncated_at, 30);
  // 30 documents in batches of 7 take one first reply plus four getMores: 7 + 7 + 7 + 7 + 2.
  EXPECT_EQ(server.Commands("getMore").size(), 4u);
  // With no database in the config or in the options, the command goes to "test".
  EXPECT_EQ(server.Commands("find")[0]["$db"], "test");
}

TEST(MongoDriver, SixteenCallsAtOnceCompleteThroughThePool) {
  // "hold": 0.3 makes each find reply wait, so the 16 calls overlap and each needs a client of its
  // own from the pool.
  MongoStandIn server(R"([{"command": "find", "documents": [{"_id": 1}], "hold": 0.3}])");
  auto d = Connected(server);
  std::vector<std::future<QueryResult>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(std::async(std::launch::async,
                               [&] { return d->Execute(Context::Background(), "db.c.find({})"); }));
  for (auto& c : calls) {
    auto r = c.get();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows, (std::vector<Row>{{R"({"_id":1})"}}));
  }
  // Each call sent its own find, and none of them was merged with another or lost.
  EXPECT_EQ(server.Commands("find").size(), 16u);
}

TEST(MongoDriver, MethodsSendTheirCommandsAndShowTheirReplies) {
  // The two find entries differ by collection: "none" gets no documents, and any other collection
  // gets the ObjectId document.
  MongoStandIn server(R"([
      {"command": "insert", "reply": {"n": 2}},
      {"command": "update", "reply": {"n": 3, "nModified": 2}},
      {"command": "delete", "reply": {"n": 4}},
      {"command": "aggregate", "collection": "c", "documents": [{"z": 1, "a": {"y": 1, "x": 2}}]},
      {"command": "find", "collection": "none", "documents": []},
      {"command": "find", "documents": [{"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}}]}])");
  // These calls use "shop" as the database of the connection.
  auto d = Connected(server, "shop");
  struct Case {
    std::string text;
    std::vector<Row> rows;
    int64_t affected;
  };
  // Each case gives the text, the rows shown and rows_affected. insertMany reports the reply's n.
  // updateMany shows Matched from n and Modified from nModified, and counts nModified (2).
  // deleteMany with no argument deletes with an empty filter. aggregate and findOne write their
  // document indented, while find writes it compact.
  const Case cases[] = {
      {R"(db.c.insertMany([{"a": 1}, {"a": 2}]))", {{"Inserted 2 documents"}}, 2},
      {R"(db.c.updateMany({"a": 1}, {"$set": {"b": 1}}))", {{"Matched: 3, Modified: 2"}}, 2},
      {R"(db.c.deleteMany())", {{"Deleted 4 document(s)"}}, 4},
      {R"(db.c.aggregate([{"$match": {}}, 5]))",
       {{"{\n  \"a\": {\n    \"y\": 1,\n    \"x\": 2\n  },\n  \"z\": 1\n}"}},
       1},
      {R"(db.none.findOne({"a": 1}))", {{"null"}}, 0},
      {R"(db.c.findOne({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}}))",
       {{"{\n  \"_id\": \"65a1b2c3d4e5f60718293a4b\"\n}"}},
       1},
      {R"x(db.getCollection("x.deleteMany({})").drop())x",
       {{"Collection 'x.deleteMany({})' dropped"}},
       1},
      {R"(db.c.insertOne({"_id": "k1"}))", {{"Inserted ID: k1"}}, 1},
  };
  for (const auto& c : cases) {
    auto r = d->Execute(Context::Background(), c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.rows, c.rows) << c.text;
    EXPECT_EQ(r.rows_affected, c.affected) << c.text;
  }
  // Two inserts so far: the insertMany and the insertOne with _id "k1".
  auto inserts = server.Commands("insert");
  ASSERT_EQ(inserts.size(), 2u);
  ASSERT_EQ(inserts[0]["documents"].size(), 2u);
  EXPECT_EQ(inserts[0]["documents"][1]["a"], 2);
  auto pipeline = server.Commands("aggregate").at(0)["pipeline"];
  EXPECT_EQ(pipeline, Json::parse(R"([{"$match": {}}])"));
  // drop was sent with the full name taken from the JSON string.
  EXPECT_EQ(server.Commands("drop").at(0)["drop"], "x.deleteMany({})");
  // A deleteMany with no filter sends an empty document as q.
  EXPECT_EQ(server.Commands("delete").at(0)["deletes"][0]["q"], Json::object());

  // insertOne() generates the _id it names.
  auto r = d->Execute(Context::Background(), "db.c.insertOne()");
  ASSERT_EQ(r.error, "");
  std::string row = r.rows->at(0).at(0).get<std::string>();
  auto sent = server.Commands("insert").back()["documents"][0];
  EXPECT_EQ(row, "Inserted ID: ObjectID(\"" + sent["_id"]["$oid"].get<std::string>() + "\")");

  // A database command runs as written and shows its reply indented.
  r = d->Execute(Context::Background(), R"({"ping": 1})");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"{\n  \"ok\": 1\n}"}}));
}

TEST(MongoDriver, MalformedTextsFailWithTheParsersMessageAndSendNothing) {
  MongoStandIn server;
  auto d = Connected(server);
  // Texts the parser refuses, each paired with its full message. For updateOne the message names
  // the expected pair of arguments and then gives the splitter's own message.
  const std::pair<std::string, std::string> cases[] = {
      {"db.users.createIndex({\"a\": 1})",
       "unsupported method: createIndex (supported: find, findOne, insertOne, insertMany, "
       "updateOne, updateMany, deleteOne, deleteMany, countDocuments, aggregate, drop)"},
      {"db.users.updateOne({\"a\": 1})",
       "expected (filter, update): expected two arguments separated by comma"},
      {"db.users.insertMany()", "expected array argument"},
      {"users.find()", "query must start with 'db.' (e.g., db.users.find({}))"},
      {"db.users", "missing parentheses in query"},
      {"db.find()", "expected db.collection.method() format"},
  };
  // The error is compared whole, so any change to these messages must be made here as well.
  for (const auto& [text, want] : cases)
    EXPECT_EQ(d->Execute(Context::Background(), text).error, want);
  // For these texts the message goes on with the JSON parser's own words, so only the start is
  // compared. updateOne marks which of its two arguments failed.
  const std::pair<std::string, std::string> prefixes[] = {
      {"{ping: 1}", "invalid JSON command: "},
      {"db.users.find({a: 1})", "invalid JSON: "},
      {"db.users.insertMany({\"a\": 1})", "invalid JSON array: "},
      {"db.users.updateOne({a}, {})", "invalid filter: invalid JSON: "},
      {"db.users.updateOne({}, {x})", "invalid update: invalid JSON: "},
  };
  for (const auto& [text, prefix] : prefixes)
    EXPECT_EQ(d->Execute(Context::Background(), text).error.rfind(prefix, 0), 0u) << text;
  // Connect pings the server, so a ping is the only command that may have been recorded. Nothing
  // that failed to parse was sent.
  EXPECT_TRUE(server.Commands().empty() ||
              server.Commands("ping").size() == server.Commands().size());
}

TEST(MongoDriver, CountDocumentsHasItsOwnColumn) {
  MongoStandIn server(R"([{"command": "aggregate", "documents": [{"_id": 1, "n": 42}]}])");
  auto d = Connected(server);
  // db.my.logs.countDocuments is read as collection "my.logs" and method countDocuments: the last
  // dotted part before the call is the method.
  auto r = d->Execute(Context::Background(), R"(db.my.logs.countDocuments({}))");
  ASSERT_EQ(r.error, "");
  // countDocuments has its own column, "count" of type "integer", and the row carries the number
  // itself rather than a document.
  EXPECT_EQ(r.columns, (std::vector<Column>{{"count", "integer"}}));
  // The count comes from the n of the aggregate reply's document, here 42.
  EXPECT_EQ(r.rows, (std::vector<Row>{{42}}));
  EXPECT_EQ(server.Commands("aggregate").at(0)["aggregate"], "my.logs");
}

TEST(MongoDriver, RowEditsMatchAHexIdAsObjectIdOrTextAndSayWhenNothingMatched) {
  // "times": 1 makes the first update entry answer only once, so the second UpdateRow gets n 0.
  MongoStandIn server(R"([
      {"command": "update", "times": 1, "reply": {"n": 1, "nModified": 1}},
      {"command": "update", "reply": {"n": 0, "nModified": 0}},
      {"command": "delete", "reply": {"n": 0}}])");
  auto d = Connected(server);
  const std::string hex = "65a1b2c3d4e5f60718293a4b";
  ValueMap keys = {{"_id", hex}};
  // Values with no update operator go under $set, as the first update below shows.
  d->UpdateRow(Context::Background(), "shop", "users", keys, {{"name", "Ann"}, {"n", 2}});
  EXPECT_EQ(ErrorOf([&] {
              // Values made only of $set and $unset are sent as the update itself. The reply's n 0
              // then turns into the "no row matches" error.
              d->UpdateRow(Context::Background(), "shop", "users", keys,
                           {{"$set", {{"a", 1}}}, {"$unset", {{"b", ""}}}});
            }),
            "no row matches the given key");
  EXPECT_EQ(ErrorOf([&] { d->DeleteRow(Context::Background(), "shop", "users", keys); }),
            "no row matches the given key");
  auto updates = server.Commands("update");
  ASSERT_EQ(updates.size(), 2u);
  // A 24-hex _id key is matched with $in against both the ObjectId and the plain string, so a
  // document stored either way can be found.
  Json filter = Json::parse(R"({"_id": {"$in": [{"$oid": ")" + hex + R"("}, ")" + hex + R"("]}})");
  EXPECT_EQ(updates[0]["updates"][0]["q"], filter);
  EXPECT_EQ(updates[0]["updates"][0]["u"], Json::parse(R"({"$set": {"n": 2, "name": "Ann"}})"));
  EXPECT_EQ(updates[1]["updates"][0]["u"],
            Json::parse(R"({"$set": {"a": 1}, "$unset": {"b": ""}})"));
  EXPECT_EQ(server.Commands("delete").at(0)["deletes"][0]["q"], filter);
  // Any other key value is compared as a value, an operator's shape included.
  EXPECT_EQ(
      ErrorOf([&] {
        // A key value shaped like an operator is still compared as a value. {"$ne": ""} goes under
        // $eq and matches only a field equal to that document.
        d->DeleteRow(Context::Background(), "shop", "users", {{"name", {{"$ne", ""}}}, {"n", 2}});
      }),
      "no row matches the given key");
  EXPECT_EQ(server.Commands("delete").at(1)["deletes"][0]["q"],
            Json::parse(R"({"n": {"$eq": 2}, "name": {"$eq": {"$ne": ""}}})"));
}

TEST(MongoDriver, ImportSendsOrderedBatchesOfAHundredAndStopsAtAFailingOne) {
  {
    // Two entries give replies of n 100 twice, then n 50, matching batches of 100, 100 and 50
    // documents.
    MongoStandIn server(R"([{"command": "insert", "times": 2, "reply": {"n": 100}},
                            {"command": "insert", "reply": {"n": 50}}])");
    auto d = Connected(server);
    int i = 0;
    // next is called until it returns false. It fills in 250 records and so ends the import after
    // the 250th.
    int64_t n = d->ImportJSON(Context::Background(), "shop", "users", [&](Json& r) {
      if (i == 250) return false;
      // The $date record is sent as a date; the check of inserts[0] below expects the same $date
      // form.
      r = Json{{"_id", i++}, {"at", {{"$date", "2024-01-02T03:04:05Z"}}}};
      return true;
    });
    // The count returned is the sum of the replies' n: 100 + 100 + 50.
    EXPECT_EQ(n, 250);
    auto inserts = server.Commands("insert");
    ASSERT_EQ(inserts.size(), 3u);
    const size_t sizes[] = {100, 100, 50};
    for (size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(inserts[b]["documents"].size(), sizes[b]);
      // Every batch is ordered, so in a failing batch the server stops at the first bad document.
      EXPECT_EQ(inserts[b]["ordered"], true);
    }
    EXPECT_EQ(inserts[0]["documents"][0],
              Json::parse(R"({"_id": 0, "at": {"$date": "2024-01-02T03:04:05Z"}})"));
  }
  // The first batch is stored whole (n 100). The second reports a write error with n 0, so the
  // failure should report 100 imported in all.
  MongoStandIn server(R"([{"command": "insert", "times": 1, "reply": {"n": 100}},
      {"command": "insert", "reply": {"n": 0, "writeErrors": [{"index": 0, "code": 11000,
       "errmsg": "E11000 duplicate key error collection: shop.users index: _id_ dup key: { _id: 100 }"}]}}])");
  auto d = Connected(server);
  int i = 0;
  try {
    d->ImportJSON(Context::Background(), "shop", "users", [&](Json& r) {
      if (i == 250) return false;
      r = Json{{"_id", i++}};
      return true;
    });
    // Reached only if ImportJSON returned instead of throwing.
    ADD_FAILURE() << "the import did not fail";
  } catch (const ImportFailure& e) {
    EXPECT_EQ(e.imported(), 100);
    // The message of the failure carries the server's errmsg.
    EXPECT_NE(std::string(e.what()).find("E11000 duplicate key error"), std::string::npos)
        << e.what();
  }
  // No third batch follows the failing one.
  EXPECT_EQ(server.Commands("insert").size(), 2u);
}

TEST(MongoDriver, CancelKillsTheCursorOrTheOperation) {
  // A find with 20 documents in batches of 5, a currentOp reply naming opid 77, and a "sleepy"
  // command that is held for 10 seconds under opid 77.
  MongoStandIn server(R"([
      {"command": "find", "batch": 5, "documents": )" +
                      Docs(20) + R"(},
      {"command": "currentOp", "reply": {"inprog": [{"opid": 77}]}},
      {"command": "sleepy", "hold": 10, "opid": 77}])");
  auto d = Connected(server);
  {
    auto [ctx, cancel] = Context::Background().WithCancel();
    TextSink sink;
    // Cancels during the first row, while 15 documents still wait on the server's cursor.
    sink.on_row = cancel;
    auto s = d->Stream(ctx, "db.c.find()", {}, sink);
    EXPECT_EQ(s.error, "context canceled");
    // The cancel made the driver send one killCursors for the open cursor, and the call ended with
    // "context canceled".
    EXPECT_EQ(server.Commands("killCursors").size(), 1u);
  }
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto start = std::chrono::steady_clock::now();
  // The init-capture copies the cancel function into the thread, and the thread is joined before
  // ctx goes out of scope.
  std::thread later([&, cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  TextSink sink;
  // The command is sent while the thread cancels 300 ms later. The driver then finds the operation
  // with currentOp, kills it with killOp, and returns the server's interruption.
  auto s = d->Stream(ctx, R"({"sleepy": 1})", {}, sink);
  later.join();
  EXPECT_EQ(s.error, "operation was interrupted");
  // Well under the 10 s hold, which shows the wait ended through the kill.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  auto kills = server.Commands("killOp");
  ASSERT_EQ(kills.size(), 1u);
  // killOp carries the opid from the currentOp reply as a 64-bit integer.
  EXPECT_EQ(kills[0]["op"], (Json{{"$numberLong", "77"}}));
  auto sent = server.Commands("sleepy").at(0);
  ASSERT_EQ(server.Commands("currentOp").size(), 1u);
  auto ops = server.Commands("currentOp").at(0);
  // currentOp looks for the operation by the comment the driver attached to the command, so only
  // that run's own operation can be killed.
  EXPECT_EQ(ops["$or"][0]["command.comment"], sent["comment"]);
}

TEST(MongoDriver, CatalogueAndAdministration) {
  MongoStandIn server(R"([
      {"command": "listDatabases", "reply": {"databases": [{"name": "shop"}, {"name": "admin"}]}},
      {"command": "listCollections", "documents": [{"name": "b", "type": "collection"},
                                                   {"name": "A", "type": "collection"},
                                                   {"name": "a", "type": "collection"}]},
      {"command": "count", "reply": {"n": 5}},
      {"command": "aggregate", "documents": [{"_id": 1, "n": 5}]},
      {"command": "find", "collection": "none", "documents": []},
      {"command": "listIndexes", "collection": "none", "error": {"code": 26, "errmsg": "ns does not exist"}},
      {"command": "find", "documents": [{"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "a": 1.5},
                                        {"a": "x", "b": {"$numberLong": "3"}}]},
      {"command": "listIndexes", "documents": [{"v": 2, "key": {"_id": 1}, "name": "_id_"},
                                               {"v": 2, "key": {"b": 1, "a": -1}, "name": "b_a", "unique": true}]},
      {"command": "buildInfo", "reply": {"version": "7.0.2", "versionArray": [7, 0, 2, 0]}},
      {"command": "serverStatus", "error": {"code": 13, "errmsg": "not authorized"}},
      {"command": "currentOp", "reply": {"inprog": [{"opid": "s1:5", "op": "query", "ns": "shop.users"}]}}])");
  auto d = Connected(server);
  auto ctx = Context::Background();
  // dbs[0].tables counts the listCollections entries, 3 here.
  auto dbs = d->Databases(ctx);
  ASSERT_EQ(dbs.size(), 2u);
  EXPECT_EQ(dbs[0].name, "shop");
  EXPECT_EQ(dbs[0].tables, 3);
  // Collections come sorted by byte order, so "A" comes before "a" and "b".
  auto tables = d->Tables(ctx, "shop");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].name, "A");
  EXPECT_EQ(tables[1].name, "a");
  EXPECT_EQ(tables[2].name, "b");
  // rows is the count reply's n, and engine is the entry's type.
  EXPECT_EQ(tables[0].rows, 5);
  EXPECT_EQ(tables[0].engine, "collection");

  // Fields are read from a sample of documents; the find is sent with limit 100. Each field seen
  // in any sampled document becomes a column: b appears only in the second document. Its type
  // comes from the BSON value, and _id is marked as the primary key.
  auto s = d->TableStructure(ctx, "shop", "users");
  ASSERT_TRUE(s.columns);
  ASSERT_EQ(s.columns->size(), 3u);
  EXPECT_EQ((*s.columns)[0].name, "_id");
  EXPECT_TRUE((*s.columns)[0].primary_key);
  EXPECT_EQ((*s.columns)[0].type, "bson.ObjectID");
  EXPECT_EQ((*s.columns)[1].type, "double");
  EXPECT_EQ((*s.columns)[2].type, "int64");
  ASSERT_EQ(s.indexes->size(), 2u);
  EXPECT_EQ((*s.indexes)[1].name, "b_a");
  // An index's columns follow its key document's order, b then a, not sorted.
  EXPECT_EQ((*s.indexes)[1].columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE((*s.indexes)[1].unique);
  EXPECT_EQ(server.Commands("find").back()["limit"], (Json{{"$numberLong", "100"}}));
  // For "none", find returns nothing and listIndexes fails with "ns does not exist". The structure
  // then has empty column and index lists rather than an error.
  auto none = d->TableStructure(ctx, "shop", "none");
  EXPECT_EQ(none.columns, std::vector<TableColumn>{});
  EXPECT_EQ(none.indexes, std::vector<Index>{});

  // serverStatus is refused, yet ServerInfo still succeeds. Only uptime stays empty, and the
  // buildInfo fields become variables, with the array written as "[7 0 2 0]".
  auto info = d->ServerInfo(ctx);
  EXPECT_EQ(info.version, "7.0.2");
  EXPECT_EQ(info.uptime, "");
  EXPECT_EQ(info.variables.at("versionArray"), "[7 0 2 0]");
  // The opid "s1:5" is a string, not a number, so the process id is 0. database is the op's ns.
  auto ps = d->Processes(ctx);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].id, 0);
  EXPECT_EQ(ps[0].database, "shop.users");
  d->KillProcess(ctx, 12);
  EXPECT_EQ(server.Commands("killOp").at(0)["op"], (Json{{"$numberLong", "12"}}));
  // A name with a blank goes through the create command unchanged.
  d->CreateCollection(ctx, "shop", "new one");
  EXPECT_EQ(server.Commands("create").at(0)["create"], "new one");
  // A plain name is written as db.<name>.drop(); the database argument plays no part in the text.
  EXPECT_EQ(d->DropTableSQL("any", "logs"), "db.logs.drop()");
  EXPECT_EQ(ErrorOf([&] { d->DropRoutine(ctx, "shop", "f", "FUNCTION"); }), "not supported");
  // Driver does not derive from AccountAdmin, so Require refuses.
  EXPECT_EQ(ErrorOf([&] { d->Require<AccountAdmin>().ListUsers(ctx); }),
            "operation not supported by this driver");
}

TEST(MongoDriver, ConnectToAClosedPortFailsSoonWithoutThePassword) {
  // The socket is bound to a port of the kernel's choosing but never listens. The port is
  // therefore closed, and it stays reserved for this test until close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Reads back the port that bind picked.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  Driver d;
  ConnectionConfig c;
  c.type = kMongoDB;
  c.host = "127.0.0.1";
  c.port = ntohs(sa.sin_port);
  c.username = "ann";
  // A password holding ":" and "@" must be percent-encoded in the URI, and none of it may reach
  // the error text.
  c.password = "s3cr:t@pw";
  auto start = std::chrono::steady_clock::now();
  std::string err = ErrorOf([&] { d.Connect(Context::Background(), c); });
  ::close(fd);
  // Bounded by the driver's 10 second connect and ping limit, with 2 seconds to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  EXPECT_TRUE(err.rfind("mongodb ping failed: ", 0) == 0 ||
              err.rfind("mongodb connect failed: ", 0) == 0)
      << err;
  EXPECT_EQ(err.find("s3cr"), std::string::npos) << err;
  // A failed Connect keeps no pool, so the driver stays disconnected.
  EXPECT_EQ(ErrorOf([&] { d.Ping(Context::Background()); }), "not connected to database");
}

TEST(MongoDriver, SecondConnectAndDumpOfCollections) {
  MongoStandIn server(R"([
      {"command": "listCollections", "documents": [{"name": "a", "type": "collection"},
                                                   {"name": "b", "type": "collection"}]},
      {"command": "listIndexes", "documents": [{"v": 2, "key": {"_id": 1}, "name": "_id_"}]},
      {"command": "aggregate", "documents": [{"_id": 1, "n": 1}]},
      {"command": "find", "documents": [{"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "name": "Ann"}]}])");
  auto d = Connected(server, "shop");
  // A second Connect fails with "already connected" before its mostly empty config is used.
  ConnectionConfig c;
  c.port = server.port();
  EXPECT_EQ(ErrorOf([&] { d->Connect(Context::Background(), c); }), "already connected");
  DumpOptions o;
  o.include_data = o.include_structure = true;
  // Only listed collections are dumped: "a" is left out, and "zz", which does not exist, is
  // skipped without error.
  o.tables = {"b", "zz"};
  std::string text = d->DumpDatabase(Context::Background(), "shop", o)->ReadAll();
  EXPECT_NE(text.find("// MongoDB dump of database: shop\n// Generated: "), std::string::npos);
  // After the header's blank line: b's createCollection, its data with the count from the
  // aggregate (1), and each document as an insertOne in shell form with ObjectId(…). No index
  // section follows, because b has only "_id_".
  EXPECT_EQ(
      text.substr(text.find("\n\n") + 2),
      "// Collection: b\ndb.createCollection(\"b\");\n\n// Data for b (1 documents)\n"
      "db.b.insertOne({\"_id\":ObjectId(\"65a1b2c3d4e5f60718293a4b\"),\"name\":\"Ann\"});\n\n");
  std::vector<Json> records;
  // The export gives the same document as relaxed Extended JSON, with the ObjectId as $oid.
  d->ExportJSON(Context::Background(), "shop", "b", [&](const Json& r) { records.push_back(r); });
  EXPECT_EQ(records, (std::vector<Json>{Json::parse(
                         R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "name": "Ann"})")}));
}

// libmongoc takes names as C strings: a name holding NUL would act on the
// collection, database, index or field named by what comes before it. Every
// such name is refused, and nothing reaches the server.
TEST(MongoDriver, NamesHoldingNulAreRefusedAndNothingIsSent) {
  // "store" gives the server collections that hold documents, so deletes and counts act on them.
  MongoStandIn server(R"([{"store": {"shop": {"keep": [{"_id": 1, "a": 1}],
                                               "keep2": [{"_id": 1}]}}}])");
  auto d = Connected(server, "shop");
  auto ctx = Context::Background();
  // The length is given explicitly so that the NUL and the "x" after it stay in each string; a
  // plain literal would end at the NUL.
  const std::string keep_x("keep\0x", 6), keep2_x("keep2\0x", 7), shop_x("shop\0x", 6);
  const ValueMap id = {{"_id", 1}};
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"DeleteRow", [&] { d->DeleteRow(ctx, "shop", keep_x, id); }},
      {"UpdateRow",
       [&] {
         d->UpdateRow(ctx, "shop", keep_x, id, {{"a", 2}});
       }},
      {"UpdateRow field",
       [&] {
         d->UpdateRow(ctx, "shop", "keep", id, {{std::string("a\0b", 3), 2}});
       }},
      {"UpdateRow key",
       [&] {
         d->UpdateRow(ctx, "shop", "keep", {{std::string("_id\0x", 5), 1}}, {{"a", 2}});
       }},
      {"InsertRow",
       [&] {
         d->InsertRow(ctx, shop_x, "keep", {{"a", 3}});
       }},
      {"DropTableSQL",
       [&] {
         auto r = d->Execute(ctx, d->DropTableSQL("shop", keep2_x), {.database = "shop"});
         if (!r.error.empty()) throw Error(r.error);
       }},
      {"getCollection",
       [&] {
         auto r = d->Execute(ctx, R"(db.getCollection("keep\u0000zz").deleteMany({}))");
         if (!r.error.empty()) throw Error(r.error);
       }},
      {"database",
       [&] {
         // The database given in the options is checked too.
         auto r = d->Execute(ctx, "db.keep.deleteMany({})", {.database = shop_x});
         if (!r.error.empty()) throw Error(r.error);
       }},
      {"CreateIndex",
       [&] { d->CreateIndex(ctx, "shop", "keep", R"({"a": 1})", R"({"name": "i\u0000x"})"); }},
      {"CreateIndex collection", [&] { d->CreateIndex(ctx, "shop", keep_x, R"({"a": 1})", "{}"); }},
      {"DropIndex", [&] { d->DropIndex(ctx, "shop", "keep", std::string("_id_\0x", 7)); }},
      {"CreateCollection", [&] { d->CreateCollection(ctx, "shop", keep_x); }},
      {"DropDatabase", [&] { d->DropDatabase(ctx, shop_x); }},
      {"TableStructure", [&] { d->TableStructure(ctx, "shop", keep_x); }},
      {"ExportJSON", [&] { d->ExportJSON(ctx, "shop", keep_x, [](const Json&) {}); }},
  };
  // Every call fails with kNulInName.
  for (const auto& [what, call] : calls) EXPECT_EQ(ErrorOf(call), kNulInName) << what;
  // None of these commands reached the server, so the refusal happens before anything is sent.
  for (const char* name : {"delete", "update", "insert", "drop", "dropDatabase", "createIndexes",
                           "dropIndexes", "create", "find", "listIndexes"})
    EXPECT_EQ(server.Commands(name).size(), 0u) << name;
  // "keep" and "keep2" still hold their documents: nothing cut at the NUL acted on them.
  EXPECT_EQ(d->Execute(ctx, "db.keep.countDocuments({})").rows, (std::vector<Row>{{1}}));
  EXPECT_EQ(d->Execute(ctx, "db.keep2.countDocuments({})").rows, (std::vector<Row>{{1}}));
}

// One command a run: text after the call (or after a database command's
// document) other than blanks, ";" and comments fails, and nothing runs.
TEST(MongoDriver, TextAfterTheCallFailsAndNothingRuns) {
  // Two stored collections, each of which a second command would change if it ran.
  MongoStandIn server(R"([{"store": {"shop": {"users": [{"_id": 1}], "other": [{"_id": 2}]}}}])");
  auto d = Connected(server, "shop");
  auto ctx = Context::Background();
  const std::pair<std::string, std::string> cases[] = {
      {"db.users.find({}); db.other.drop()", "only one command per run: db.other.drop()"},
      {"db.users.find({}).limit(1)\ndb.other.deleteMany({})",
       "only one command per run: db.other.deleteMany({})"},
      {R"({"ping": 1} {"dropDatabase": 1})", R"(only one command per run: {"dropDatabase": 1})"},
      {R"({"ping": 1}; db.other.drop())", "only one command per run: db.other.drop()"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(d->Execute(ctx, text).error, want) << text;
  // Not even the first command's find went out: the whole text is checked before anything is sent.
  for (const char* name : {"find", "drop", "delete", "dropDatabase"})
    EXPECT_EQ(server.Commands(name).size(), 0u) << name;
  // What may follow still does.
  EXPECT_EQ(d->Execute(ctx, "db.users.find({}) // all\n.limit(5); /* done */").rows,
            (std::vector<Row>{{R"({"_id":1})"}}));
  EXPECT_EQ(d->Execute(ctx, R"({"ping": 1}; // alive?)").error, "");
  // "other" still holds its document.
  EXPECT_EQ(d->Execute(ctx, "db.other.countDocuments({})").rows, (std::vector<Row>{{1}}));
}

// {"a": {"a": … {} …}} as relaxed Extended JSON, levels deep.
std::string NestedJson(int levels) {
  // Writes levels - 1 openings of {"a":, then {}, then levels - 1 closing braces. NestedJson(3) is
  // {"a":{"a":{}}}, 14 characters long.
  std::string out;
  for (int i = 1; i < levels; ++i) out += R"({"a":)";
  out += "{}";
  out += std::string(static_cast<size_t>(levels - 1), '}');
  return out;
}

// A document nested deeper than a server stores is refused with a clear
// error wherever it comes: a find (in its first batch or a later one), an
// aggregate, findOne, a command's reply, the export and the dump.
TEST(MongoDriver, DocumentsNestedPastTheLimitFailWithAClearError) {
  // fine is exactly kMaxNesting levels deep, and deep is one level more.
  const std::string fine = NestedJson(kMaxNesting), deep = NestedJson(kMaxNesting + 1);
  MongoStandIn server(R"([
      {"command": "find", "collection": "fine", "documents": [)" +
                      fine + R"(]},
      {"command": "find", "collection": "deep", "documents": [)" +
                      deep + R"(]},
      {"command": "find", "collection": "later", "batch": 1, "documents": [{"_id": 1}, )" +
                      deep + R"(]},
      {"command": "aggregate", "collection": "deep", "documents": [)" +
                      deep + R"(]},
      {"command": "aggregate", "documents": [{"_id": 1, "n": 1}]},
      {"command": "listCollections", "documents": [{"name": "deep", "type": "collection"}]},
      {"command": "buildInfo", "reply": {"deep": )" +
                      deep + R"(}}])");
  auto d = Connected(server, "shop");
  auto ctx = Context::Background();
  auto r = d->Execute(ctx, "db.fine.find({})");
  ASSERT_EQ(r.error, "");
  // Each level adds {"a": and } (6 characters) and the innermost {} adds 2. With 3 levels that is
  // 6 × 2 + 2 = 14.
  EXPECT_EQ(r.rows->at(0).at(0).get<std::string>().size(), 6u * (kMaxNesting - 1) + 2);
  for (const std::string text : {"db.deep.find({})", "db.later.find({})", "db.deep.findOne({})",
                                 "db.deep.aggregate([])", R"({"buildInfo": 1})"})
    EXPECT_EQ(d->Execute(ctx, text).error, kTooDeep) << text;
  // Only the "later" find asked for a second batch, and the error came from checking that batch.
  EXPECT_EQ(server.Commands("getMore").size(), 1u);
  EXPECT_EQ(ErrorOf([&] { d->ExportJSON(ctx, "shop", "deep", [](const Json&) {}); }), kTooDeep);
  DumpOptions o;
  o.include_data = true;
  // The dump names the collection that failed before giving the nesting error.
  EXPECT_EQ(ErrorOf([&] { d->DumpDatabase(ctx, "shop", o)->ReadAll(); }),
            std::string("dump: read collection deep: ") + kTooDeep);
}

// NaN and ±Infinity come as canonical Extended JSON in every row, and an
// edit that carries them back writes doubles.
TEST(MongoDriver, NonFiniteDoublesShowAsExtendedJsonAndGoBackAsDoubles) {
  // A stored document with NaN, Infinity and -Infinity doubles beside an ordinary string.
  MongoStandIn server(R"([{"store": {"shop": {"m": [{"_id": 1, "n": {"$numberDouble": "NaN"},
      "p": {"$numberDouble": "Infinity"}, "q": {"$numberDouble": "-Infinity"}, "s": "x"}]}}}])");
  auto d = Connected(server, "shop");
  auto ctx = Context::Background();
  const std::string row =
      R"({"_id":1,"n":{"$numberDouble":"NaN"},"p":{"$numberDouble":"Infinity"},)"
      R"("q":{"$numberDouble":"-Infinity"},"s":"x"})";
  // find writes each non-finite double as canonical {"$numberDouble": …} and leaves the rest
  // relaxed.
  EXPECT_EQ(d->Execute(ctx, "db.m.find({})").rows, (std::vector<Row>{{row}}));
  for (const std::string text : {"db.m.findOne({})", "db.m.aggregate([])"}) {
    auto r = d->Execute(ctx, text);
    ASSERT_EQ(r.error, "") << text;
    // findOne and aggregate indent their output, so they are compared as parsed JSON.
    EXPECT_EQ(Json::parse(r.rows->at(0).at(0).get<std::string>()), Json::parse(row)) << text;
  }
  // The edit dialog sends back what it showed.
  d->UpdateRow(ctx, "shop", "m", {{"_id", 1}},
               {{"$set", Json::parse(R"({"n2": {"$numberDouble": "NaN"}, "s": "y"})")}});
  EXPECT_EQ(server.Commands("update").at(0)["updates"][0]["u"]["$set"]["n2"],
            (Json{{"$numberDouble", "NaN"}}));
  std::vector<Json> records;
  d->ExportJSON(ctx, "shop", "m", [&](const Json& r) { records.push_back(r); });
  ASSERT_EQ(records.size(), 1u);
  // The export reads back the NaN that was written along with the stored Infinity, and s holds the
  // updated "y".
  EXPECT_EQ(records[0]["n2"], (Json{{"$numberDouble", "NaN"}}));
  EXPECT_EQ(records[0]["p"], (Json{{"$numberDouble", "Infinity"}}));
  EXPECT_EQ(records[0]["s"], "y");
}

// The mongo shell's constructors of a dump line as relaxed Extended JSON,
// for the ones the test's documents and indexes hold.
std::string ShellToJson(std::string text) {
  // Each pair is a regex and its replacement; $1 is the captured group. Double(x) keeps x as text,
  // since $numberDouble takes a string.
  const std::pair<const char*, const char*> forms[] = {
      {R"re(ObjectId\("([0-9a-f]{24})"\))re", R"({"$oid":"$1"})"},
      {R"re(ISODate\("([^"]*)"\))re", R"({"$date":"$1"})"},
      {R"re(NumberLong\("(-?[0-9]+)"\))re", R"({"$numberLong":"$1"})"},
      {R"re(Double\(([^)]*)\))re", R"({"$numberDouble":"$1"})"},
  };
  // Each form is applied to the whole text in turn, changing every match.
  for (const auto& [from, to] : forms) text = std::regex_replace(text, std::regex(from), to);
  return text;
}

// The dump writes each collection's indexes after its documents; replayed
// into an empty server (createIndex lines as createIndexes commands), they
// give the same listIndexes, and the copy refuses what the source refused.
TEST(MongoDriver, TheDumpsIndexesRebuildTheSourcesIndexes) {
  MongoStandIn source(R"([{"store": {"shop": {
      "users": [{"_id": 1, "email": "a@x", "name": "Ann", "n": {"$numberLong": "5"},
                 "at": {"$date": "2024-01-02T03:04:05Z"}},
                {"_id": 2, "email": "b@x", "name": "Bob", "n": {"$numberLong": "1"}}],
      "plain": [{"_id": 1}]}}}])");
  // The copy's server starts with no collections.
  MongoStandIn copy(R"([{"store": {}}])");
  auto from = Connected(source, "shop");
  auto to = Connected(copy, "shop");
  auto ctx = Context::Background();
  // Five indexes whose options are unique, a name with sparse, expireAfterSeconds, a quoted name
  // with a partial filter that holds a NumberLong, and a collation.
  const std::pair<std::string, std::string> indexes[] = {
      {R"({"email": 1})", R"({"unique": true})"},
      {R"({"name": 1, "n": -1})", R"({"name": "name_n", "sparse": true})"},
      {R"({"at": 1})", R"({"expireAfterSeconds": 3600})"},
      {R"({"n": 1})", R"({"name": "n \"big\"", "unique": true,
                          "partialFilterExpression": {"n": {"$gt": {"$numberLong": "2"}}}})"},
      {R"({"name": 1})", R"({"name": "name_fr", "collation": {"locale": "fr", "strength": 2}})"},
  };
  for (const auto& [keys, options] : indexes)
    from->CreateIndex(ctx, "shop", "users", keys, options);
  const std::string duplicate = R"(db.users.insertOne({"_id": 9, "email": "a@x"}))";
  // The unique email index refuses a second "a@x".
  EXPECT_NE(from->Execute(ctx, duplicate).error.find("E11000 duplicate key error"),
            std::string::npos);

  DumpOptions o;
  o.include_structure = o.include_data = true;
  const std::string dump = from->DumpDatabase(ctx, "shop", o)->ReadAll();
  ASSERT_NE(dump.find("\n// Indexes for users\n"), std::string::npos) << dump;
  // "plain" has only the default "_id_" index, so it gets no index section.
  EXPECT_EQ(dump.find("// Indexes for plain"), std::string::npos) << dump;
  // The index lines come after the collection's documents.
  EXPECT_LT(dump.rfind("db.users.insertOne("), dump.find("db.users.createIndex("));

  // Captures the JSON string in a dump's createCollection line.
  const std::regex create_collection(R"re(^db\.createCollection\((".*")\);$)re");
  int created = 0;
  // Replays the dump one line at a time. The dump ends with a newline, as the other dump test
  // shows.
  for (size_t start = 0; start < dump.size();) {
    size_t end = dump.find('\n', start);
    const std::string line = dump.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    // Blank lines and comment lines carry nothing to run.
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (std::regex_match(line, m, create_collection)) {
      // The captured name is a JSON string and is decoded before use.
      to->CreateCollection(ctx, "shop", Json::parse(m[1].str()).get<std::string>());
      continue;
    }
    // ParseMongoQuery also splits createIndex calls. The method is only refused when the text is
    // executed, as the malformed-text test shows.
    Call call = ParseMongoQuery(line);
    if (call.method == "createIndex") {
      auto [keys, options] = SplitTwoArgs(call.args);
      // The keys and options text may hold shell constructors, such as NumberLong in the partial
      // filter, which ShellToJson turns into Extended JSON for CreateIndex.
      to->CreateIndex(ctx, "shop", call.collection, ShellToJson(keys), ShellToJson(options));
      ++created;
    } else {
      ASSERT_EQ(call.method, "insertOne") << line;
      ASSERT_EQ(to->Execute(ctx, ShellToJson(line)).error, "") << line;
    }
  }
  // One createIndex call for each of the five indexes made above.
  EXPECT_EQ(created, 5);
  for (const char* coll : {"users", "plain"}) {
    const std::string list = std::string(R"({"listIndexes": ")") + coll + R"("})";
    auto want = from->Execute(ctx, list);
    ASSERT_EQ(want.error, "");
    // listIndexes of both collections must be the same on the copy as on the source.
    EXPECT_EQ(to->Execute(ctx, list).rows, want.rows) << coll;
  }
  EXPECT_NE(to->Execute(ctx, duplicate).error.find("E11000 duplicate key error"),
            std::string::npos);
  EXPECT_EQ(to->Execute(ctx, "db.users.find({})").rows,
            from->Execute(ctx, "db.users.find({})").rows);
}

// A connection saved with SSH and port 0 reaches the server's usual port,
// 27017, behind the SSH server: the stand-in listens there on a loopback
// address of the test's own (127.x.y.z), the saved host.
TEST(MongoDriver, SshWithPortZeroForwardsToTheUsualPort) {
  // A temporary $HOME whose known_hosts trusts the test sshd's host key.
  ostrel::testing::TempEnv env;  // $HOME, with the test sshd's host key known
  ostrel::testing::MakeDirs(env.root() + "/home/.ssh");
  ostrel::testing::WriteFileBytes(
      env.root() + "/home/.ssh/known_hosts",
      ostrel::testing::ReadFileBytes(ostrel::testing::Env("OSTREL_TEST_SSH_KNOWN_HOSTS")));
  const unsigned pid = static_cast<unsigned>(::getpid());
  // The second octet is 1 + (pid >> 16) % 254, the third (pid >> 8) & 255 and the fourth 1 + pid %
  // 254. For pid 70000 that gives 127.2.17.151. Each process gets its own address, so port 27017
  // is free on it.
  const std::string host = "127." + std::to_string(1 + (pid >> 16) % 254) + "." +
                           std::to_string((pid >> 8) & 255) + "." + std::to_string(1 + pid % 254);
  MongoStandIn server(R"([{"command": "find", "documents": [{"_id": 1}]}])", host, 27017);
  ASSERT_EQ(server.port(), 27017);
  ConnectionConfig c;
  c.type = kMongoDB;
  c.host = host;
  // Port 0 stands for the usual 27017 at the far end of the SSH forward; the server listens there.
  c.port = 0;
  c.use_ssh = true;
  std::tie(c.ssh_host, c.ssh_port) =
      ostrel::testing::HostPort(ostrel::testing::Env("OSTREL_TEST_SSH"));
  c.ssh_user = ostrel::testing::Env("OSTREL_TEST_SSH_USER");
  c.ssh_key_file = ostrel::testing::Env("OSTREL_TEST_SSH_KEY");
  connection::Route route = connection::OpenRoute(c);
  EXPECT_EQ(route.config.host, "127.0.0.1");
  EXPECT_NE(route.config.port, 0);
  EXPECT_EQ(route.config.tls_server_name, host);
  Driver d;
  d.Connect(Context::Background(), route.config);
  auto r = d.Execute(Context::Background(), "db.c.find({})");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{R"({"_id":1})"}}));
  EXPECT_EQ(server.Commands("find").size(), 1u);
  // Disconnect runs before route goes out of scope.
  d.Disconnect();
}

// ---- against a real server, where OSTREL_TEST_MONGODB names one

// The live server's connection, from OSTREL_TEST_MONGODB and its login
// variables.
ConnectionConfig LiveConfig() {
  ConnectionConfig c;
  c.type = kMongoDB;
  std::tie(c.host, c.port) =
      ostrel::testing::HostPort(ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB"));
  c.username = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_USER");
  c.password = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_PASSWORD");
  c.ca_cert = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_CA");
  // TLS is turned on only when a CA file is given.
  c.use_ssl = !c.ca_cert.empty();
  return c;
}

// A document of every type the export, the import and the dump must keep.
const char* kTypedDocument = R"(db.types.insertOne({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"},
    "at": {"$date": "2024-01-02T03:04:05.123Z"}, "i": 1, "l": {"$numberLong": "5000000000"},
    "d": 2.0, "dec": {"$numberDecimal": "12.50"},
    "bin": {"$binary": {"base64": "AQI=", "subType": "00"}}, "sub": {"z": 1, "a": [1, "x"]}}))";

// Each field's name and $type, by document.
const char* kFieldTypes = R"([{"$project": {"t": {"$map": {"input": {"$objectToArray": "$$ROOT"},
    "in": {"k": "$$this.k", "t": {"$type": "$$this.v"}}}}}}])";

TEST(MongoLive, TypesSurviveAnExportAndImportAndTheEdgeCasesHold) {
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MONGODB"); !why.empty())
    GTEST_SKIP() << why;
  Driver d;
  auto ctx = Context::Background();
  d.Connect(ctx, LiveConfig());
  // The pid in the name keeps concurrent runs apart; the database is dropped at the end.
  const std::string db = "ostrel_live_" + std::to_string(getpid());
  ExecOptions in;
  in.database = db;
  // Records a failed call but returns its result, so the test goes on.
  auto run = [&](const std::string& text) {
    auto r = d.Execute(ctx, text, in);
    EXPECT_EQ(r.error, "") << text;
    return r;
  };
  run(kTypedDocument);
  std::vector<Json> records;
  d.ExportJSON(ctx, db, "types", [&](const Json& r) { records.push_back(r); });
  ASSERT_EQ(records.size(), 1u);
  size_t next = 0;
  // The one exported record goes back into "copy" through the import.
  EXPECT_EQ(d.ImportJSON(ctx, db, "copy",
                         [&](Json& r) {
                           if (next == records.size()) return false;
                           r = records[next++];
                           return true;
                         }),
            1);
  const std::string types = kFieldTypes;
  // Compares each field's $type, so a value that came back with a different BSON type fails here
  // even if it looks the same.
  EXPECT_EQ(run("db.types.aggregate(" + types + ")").rows,
            run("db.copy.aggregate(" + types + ")").rows);
  EXPECT_EQ(run("db.types.find({})").rows, run("db.copy.find({})").rows);
  // Paging: the 51st to 75th documents, the suffixes in either order.
  std::string many = "[";
  for (int i = 0; i < 100; ++i)
    many += (i ? "," : "") + std::string("{\"_id\":") + std::to_string(i) + "}";
  run("db.pages.insertMany(" + many + "])");
  auto page = run("db.pages.find({}).skip(50).limit(25)");
  ASSERT_EQ(page.rows->size(), 25u);
  // skip(50) starts at the 51st document, whose _id is 50.
  EXPECT_EQ(page.rows->front()[0], R"({"_id":50})");
  // The suffixes in the other order give the same page.
  EXPECT_EQ(run("db.pages.find({}).limit(25).skip(50)").rows, page.rows);
  auto s = d.TableStructure(ctx, db, "types");
  ASSERT_FALSE(s.indexes->empty());
  // A collection's first index is the default "_id_".
  EXPECT_EQ((*s.indexes)[0].name, "_id_");
  EXPECT_EQ(d.Execute(ctx, "db.pages.updateOne({\"_id\": 1})", in).error,
            "expected (filter, update): expected two arguments separated by comma");
  EXPECT_EQ(d.Execute(ctx, "db.nothing.findOne({})", in).rows, (std::vector<Row>{{"null"}}));
  EXPECT_EQ(ErrorOf([&] {
              // No document has _id 1000, so the delete matches nothing.
              d.DeleteRow(ctx, db, "pages", {{"_id", 1000}});
            }),
            "no row matches the given key");
  d.DropDatabase(ctx, db);
  d.Disconnect();
}

// The dump run by the MongoDB shell (mongosh, else the older mongo) into an
// empty database gives every field the same $type and value.
TEST(MongoLive, ADumpRestoredByTheMongoShellKeepsTypesAndValues) {
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MONGODB"); !why.empty())
    GTEST_SKIP() << why;
  std::string shell;
  for (const char* name : {"mongosh", "mongo"}) {
    // command -v succeeds only when the shell is on PATH. mongosh is tried first, then mongo.
    if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0) {
      shell = name;
      break;
    }
  }
  if (shell.empty()) GTEST_SKIP() << "no MongoDB shell (mongosh or mongo) is installed";
  Driver d;
  auto ctx = Context::Background();
  const ConnectionConfig live = LiveConfig();
  d.Connect(ctx, live);
  const std::string db = "ostrel_live_dump_" + std::to_string(getpid());
  const std::string restored = db + "_restored";
  auto run = [&](const std::string& database, const std::string& text) {
    auto r = d.Execute(ctx, text, {.database = database});
    EXPECT_EQ(r.error, "") << text;
    return r;
  };
  run(db, kTypedDocument);
  // A name with quotes, dots and parentheses, which the dump can address only through
  // getCollection.
  run(db, R"x(db.getCollection("a \"b\".c(d)").insertMany([{"_id": 1, "x": 3.0}, {"_id": 2}]))x");
  DumpOptions o;
  o.include_structure = o.include_data = true;
  const std::string dump = d.DumpDatabase(ctx, db, o)->ReadAll();

  // The shell connects from a script of its own, so that the password is on
  // no command line, then loads the dump.
  ConnectionConfig target = live;
  target.database = restored;
  std::string uri = BuildMongoURI(target);
  // BuildMongoURI always writes directConnection=true in the query, so a further option is joined
  // with "&".
  if (!live.ca_cert.empty()) uri += "&tlsCAFile=" + live.ca_cert;
  const std::string dir = ::testing::TempDir();
  const std::string dump_file = dir + "ostrel-live-dump.js", init = dir + "ostrel-live-init.js";
  // Both files are written with mode 0600; the script holds the URI, password included.
  files::WriteFile(dump_file, dump, 0600);
  std::string script = "db = connect(";
  // AppendJsonString quotes the URI as a JSON string, which the shell's script reads as a string
  // literal.
  AppendJsonString(script, uri);
  script += ");\nload(";
  AppendJsonString(script, dump_file);
  script += ");\n";
  files::WriteFile(init, script, 0600);
  // --nodb keeps the shell from connecting by itself. The script's connect then makes the restored
  // database db, and load runs the dump against it.
  const int rc = std::system((shell + " --nodb --quiet --norc '" + init + "'").c_str());
  // The script is removed as soon as the shell exits, before any result is checked.
  std::remove(init.c_str());
  std::remove(dump_file.c_str());
  EXPECT_EQ(rc, 0);
  for (const std::string& coll : {std::string("types"), std::string("a \"b\".c(d)")}) {
    // Addressed gives db.types for the plain name and the getCollection form for the other.
    const std::string at = Addressed(coll);
    EXPECT_EQ(run(restored, at + ".aggregate(" + std::string(kFieldTypes) + ")").rows,
              run(db, at + ".aggregate(" + std::string(kFieldTypes) + ")").rows)
        << coll;
    EXPECT_EQ(run(restored, at + ".find({})").rows, run(db, at + ".find({})").rows) << coll;
  }
  d.DropDatabase(ctx, db);
  d.DropDatabase(ctx, restored);
  d.Disconnect();
}

}  // namespace
}  // namespace ostrel::driver::mongodb
