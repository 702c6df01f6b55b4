// The collection operations of App on a MongoDB connection, against the
// wire-protocol stand-in: creating a collection, and a collection to a JSON
// file and back through the file dialogs.
#include <gtest/gtest.h>

#include <tuple>

#include "app/app.h"
#include "app/bindings.h"
#include "support/dialog_shell.h"
#include "support/errors.h"
#include "support/mongo_stand_in.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using testing::DialogShell;
using testing::ErrorOf;
using testing::FileMode;
using testing::MongoStandIn;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The test server answers by these rules, matched by command and, where given, collection. A rule
// gives an error, documents to return, or a reply. The users record mixes Extended JSON types with
// a nested document whose keys are not in sorted order.
const char* kRules = R"([
    {"command": "create", "collection": "taken",
     "error": {"code": 48, "errmsg": "Collection shop.taken already exists."}},
    {"command": "find", "collection": "broken", "error": {"code": 13, "errmsg": "not authorized on shop"}},
    {"command": "find", "collection": "users", "documents": [
      {"name": "Ann", "_id": {"$oid": "65a1b2c3d4e5f60718293a4b"},
       "at": {"$date": "2024-01-02T03:04:05Z"}, "n": {"$numberLong": "5"}, "d": 2.0,
       "sub": {"z": 1, "a": 2}}]},
    {"command": "insert", "reply": {"n": 2}}])";

// SetUp saves a mongodb connection pointing at the test server's port, connects it, and keeps its
// id for every call.
class MongoOps : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1", "stable"});
    // Dialogs go to the DialogShell, which records each request in seen and returns answer.
    app->Startup(&shell);
    driver::ConnectionConfig c;
    c.name = "mongo";
    c.type = "mongodb";
    c.host = "127.0.0.1";
    c.port = server.port();
    id = app->SaveConnection(c);
    app->Connect(id);
  }
  void TearDown() override { app->Shutdown(); }
  Json Call(const std::string& name, Json args) { return Invoke(*app, name, args); }

  testing::TempEnv env;
  // Declared before app, so the server is already listening when SetUp reads its port.
  MongoStandIn server{kRules};
  DialogShell shell;
  std::unique_ptr<App> app;
  std::string id;
};

TEST_F(MongoOps, CreateCollectionPassesTheServersAnswer) {
  Call("CreateCollection", {id, "shop", "users"});
  // Commands(name) lists the commands the server received under that name, in order. Each one
  // carries its target collection and $db.
  EXPECT_EQ(server.Commands("create").at(0)["create"], "users");
  EXPECT_EQ(server.Commands("create").at(0)["$db"], "shop");
  // The server's errmsg becomes the call's error text unchanged.
  EXPECT_EQ(ErrorOf([&] {
              Call("CreateCollection", {id, "shop", "taken"});
            }),
            "Collection shop.taken already exists.");
  // An id that names no open connection fails with this text.
  EXPECT_EQ(ErrorOf([&] {
              Call("CreateCollection", {"nope", "shop", "x"});
            }),
            "not connected to database");
}

TEST_F(MongoOps, ACollectionToAJsonFileAndBack) {
  const std::string file = env.root() + "/out.json";
  // The save dialog will return this path.
  shell.answer = file;
  Call("ExportCollectionJSON", {id, "shop", "users"});
  // The export opens exactly one dialog: a save, with its title and a default name built from the
  // collection.
  ASSERT_EQ(shell.seen.size(), 1u);
  EXPECT_EQ(shell.seen[0].first, "save");
  EXPECT_EQ(shell.seen[0].second.title, "Export to JSON");
  EXPECT_EQ(shell.seen[0].second.default_name, "users.json");
  // The written file must have mode 0644.
  EXPECT_EQ(FileMode(file), 0644);
  // The top level sorted, nested documents in their stored order; the types
  // as relaxed Extended JSON.
  EXPECT_EQ(ReadFileBytes(file), R"([
  {
    "_id": {
      "$oid": "65a1b2c3d4e5f60718293a4b"
    },
    "at": {
      "$date": "2024-01-02T03:04:05Z"
    },
    "d": 2.0,
    "n": {
      "$numberLong": "5"
    },
    "name": "Ann",
    "sub": {
      "z": 1,
      "a": 2
    }
  }
])");
  // An export that breaks off saves nothing.
  const std::string other = env.root() + "/broken.json";
  // A new path, so the check below sees whether the failed export left anything behind.
  shell.answer = other;
  EXPECT_EQ(ErrorOf([&] {
              Call("ExportCollectionJSON", {id, "shop", "broken"});
            }),
            "not authorized on shop");
  // The find failed, and no file exists at the chosen path afterwards.
  EXPECT_FALSE(std::filesystem::exists(other));

  // The file back, with a plain JSON record beside it.
  std::string text = ReadFileBytes(file);
  // The file ends with the closing brace of Ann's record and then "]", so the new object goes in
  // as a second array element.
  text.insert(text.rfind('}') + 1, R"(, {"plain": 1, "x": 1.5})");
  WriteFileBytes(file, text);
  shell.answer = file;
  // The call returns 2 for the two records.
  EXPECT_EQ(Call("ImportJSONToCollection", {id, "shop", "copy"}), 2);
  EXPECT_EQ(shell.seen.back().first, "open");
  EXPECT_EQ(shell.seen.back().second.title, "Import JSON File");
  // Both records travel in a single insert command.
  auto inserts = server.Commands("insert");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]["insert"], "copy");
  EXPECT_EQ(inserts[0]["$db"], "shop");
  ASSERT_EQ(inserts[0]["documents"].size(), 2u);
  // The exported Extended JSON comes back as the same field values Ann was exported with.
  EXPECT_EQ(inserts[0]["documents"][0], Json::parse(R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"},
                            "at": {"$date": "2024-01-02T03:04:05Z"}, "d": 2.0,
                            "n": {"$numberLong": "5"}, "name": "Ann", "sub": {"z": 1, "a": 2}})"));
  Json plain = inserts[0]["documents"][1];
  // The record without an _id gets one on the way in, so it is removed before comparing.
  plain.erase("_id");  // the client library gives it one
  EXPECT_EQ(plain, Json::parse(R"({"plain": 1, "x": 1.5})"));
}

TEST_F(MongoOps, ImportRefusesBadFilesBeforeAnyWrite) {
  const std::string file = env.root() + "/in.json";
  shell.answer = file;
  // The cases are a top-level object instead of an array, an array holding a non-object, and an
  // empty array.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"a": 1})", "invalid JSON: file must contain a JSON array of objects"},
      {R"([{"a": 1}, 3])", "invalid JSON: file must contain a JSON array of objects"},
      {"[]", "JSON file contains no records"},
  };
  for (const auto& [content, error] : bad) {
    WriteFileBytes(file, content);
    EXPECT_EQ(ErrorOf([&] { Call("ImportJSONToCollection", {id, "shop", "users"}); }), error);
  }
  // Across all three refused files, no insert command reached the server.
  EXPECT_TRUE(server.Commands("insert").empty());
  // An empty answer acts as a cancelled dialog: the import returns 0 without an error.
  shell.answer = "";
  EXPECT_EQ(Call("ImportJSONToCollection", {id, "shop", "users"}), 0);
}

// Indexes through the collection capability, against the stand-in keeping
// documents: the keys reach the server in the order typed with the options
// beside them, a name holding quotes drops that index alone, keys that are
// not a JSON object send nothing; a driver without the capability says so.
TEST(MongoIndexes, CreateAndDropThroughTheCollectionCapability) {
  testing::TempEnv env;
  // This server is seeded with one document in shop.users rather than answer rules, so it keeps
  // real index state.
  MongoStandIn server(R"([{"store": {"shop": {"users": [{"_id": 1, "a": 1, "b": 2}]}}}])");
  DialogShell shell;
  auto app = App::NewApp({"v1", "stable"});
  app->Startup(&shell);
  driver::ConnectionConfig c;
  c.name = "mongo";
  c.type = "mongodb";
  c.host = "127.0.0.1";
  c.port = server.port();
  std::string id = app->SaveConnection(c);
  app->Connect(id);
  auto call = [&](const std::string& name, Json args) { return Invoke(*app, name, args); };
  // Lists index names in the order GetTableStructure reports them.
  auto names = [&] {
    std::vector<std::string> out;
    Json s = call("GetTableStructure", {id, "shop", "users"});
    for (const auto& i : s["indexes"]) out.push_back(i["name"].get<std::string>());
    return out;
  };

  // Keys and options arrive as JSON text. With no name given, the name is built from each field
  // and direction joined by underscores, so b:1 with a:-1 becomes "b_1_a_-1".
  call("CreateIndex", {id, "shop", "users", R"({"b":1,"a":-1})", R"({"unique":true})"});
  const std::string quoted = "by \"a\" ')";
  // A name given in the options is used as written, quotes and parenthesis included.
  call("CreateIndex", {id, "shop", "users", R"({"a":1})", Json{{"name", quoted}}.dump()});
  auto sent = server.Commands("createIndexes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["createIndexes"], "users");
  EXPECT_EQ(sent[0]["$db"], "shop");
  // Compared in order: the key's fields as typed.
  EXPECT_EQ(sent[0]["indexes"],
            Json::parse(R"([{"key": {"b": 1, "a": -1}, "name": "b_1_a_-1", "unique": true}])"));
  EXPECT_EQ(sent[1]["indexes"][0]["name"], quoted);
  // The server's own "_id_" index comes first, followed by the two created here.
  EXPECT_EQ(names(), (std::vector<std::string>{"_id_", "b_1_a_-1", quoted}));

  // Dropping by the quoted name removes only that index.
  call("DropIndex", {id, "shop", "users", quoted});
  EXPECT_EQ(server.Commands("dropIndexes").at(0)["index"], quoted);
  EXPECT_EQ(names(), (std::vector<std::string>{"_id_", "b_1_a_-1"}));
  // A second drop gets the server's error, with the name in brackets.
  EXPECT_EQ(ErrorOf([&] {
              call("DropIndex", {id, "shop", "users", quoted});
            }),
            "index not found with name [" + quoted + "]");

  // The keys are, in turn, unquoted JSON, an array and an empty object; the last case has valid
  // keys but options that are not JSON. Every case must fail.
  const std::pair<std::string, std::string> bad[] = {
      {"{b: 1}", "{}"}, {"[1]", "{}"}, {"{}", "{}"}, {R"({"a": 1})", "unique"}};
  for (const auto& [keys, options] : bad) {
    EXPECT_EQ(ErrorOf([&] {
                // rfind with position 0 checks that the error starts with the "invalid JSON: "
                // prefix.
                call("CreateIndex", {id, "shop", "users", keys, options});
              }).rfind("invalid JSON: ", 0),
              0u)
        << keys << " " << options;
  }
  // The count is still 2, so none of the refused calls sent a command.
  EXPECT_EQ(server.Commands("createIndexes").size(), 2u);

  // The sqlite driver lacks the collection capability, so both index calls are refused.
  driver::ConnectionConfig lite;
  lite.name = "lite";
  lite.type = "sqlite";
  lite.file_path = env.root() + "/lite.sqlite";
  std::string other = app->SaveConnection(lite);
  app->Connect(other);
  EXPECT_EQ(ErrorOf([&] {
              call("CreateIndex", {other, "", "t", R"({"a":1})", "{}"});
            }),
            "operation not supported by this driver");
  EXPECT_EQ(ErrorOf([&] {
              call("DropIndex", {other, "", "t", "i"});
            }),
            "operation not supported by this driver");
  // Without a fixture, the test shuts the App down itself.
  app->Shutdown();
}

}  // namespace
}  // namespace ostrel::app
