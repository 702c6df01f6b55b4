// The key-value operations of App against the real Redis server: reading a
// key, one command from its words, the table drop, and a whole database to
// a JSON file and back. Databases 10 and 11 of the plain server are this
// file's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <tuple>

#include "app/app.h"
#include "app/bindings.h"
#include "support/dialog_shell.h"
#include "support/errors.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using testing::DialogShell;
using testing::Env;
using testing::ErrorOf;
using testing::FileMode;
using testing::HostPort;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class KeyValueOps : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1", "stable"});
    app->Startup(&shell);
    driver::ConnectionConfig c;
    c.name = "redis";
    c.type = "redis";
    std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_REDIS"));
    c.password = Env("OSTREL_TEST_REDIS_PASSWORD");
    id = app->SaveConnection(c);
    app->Connect(id);
    // ctest runs the tests of this file at once, against one server: each
    // test empties and uses two databases of its own.
    static const std::map<std::string, std::pair<std::string, std::string>> kDatabases = {
        {"GetKeyValueAndCommandsFromWords", {"10", "11"}},
        {"ADatabaseRoundTripsThroughAJsonFile", {"12", "13"}},
        {"ImportRefusesBadFilesBeforeAnyWriteAndNamesAFailedKey", {"14", "15"}},
    };
    std::tie(A, B) = kDatabases.at(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const std::string& db : {A, B}) Run(db, {"FLUSHDB"});
  }
  void TearDown() override {
    for (const std::string& db : {A, B}) Run(db, {"FLUSHDB"});
    app->Shutdown();
  }
  Json Call(const std::string& name, Json args) { return Invoke(*app, name, args); }
  // The value cells of a command's rows.
  std::vector<std::string> Run(const std::string& db, const std::vector<std::string>& words) {
    Json r = Call("ExecuteRedisCommand", {id, db, words});
    std::vector<std::string> out;
    for (const auto& row : r["rows"]) out.push_back(row[1].get<std::string>());
    return out;
  }

  testing::TempEnv env;
  DialogShell shell;
  std::unique_ptr<App> app;
  std::string id;
  std::string A, B;  // the test's two databases
};

TEST_F(KeyValueOps, GetKeyValueAndCommandsFromWords) {
  const std::string key = "user \"1\"\nFLUSHALL";
  EXPECT_EQ(Run("db" + A, {"HSET", key, "name", "Ann", "age", "42"}),
            std::vector<std::string>{"(integer) 2"});
  Run(A, {"EXPIRE", key, "90"});
  Json kv = Call("GetKeyValue", {id, "db" + A, key});
  EXPECT_EQ(kv["keyType"], "hash");
  EXPECT_GE(kv["ttl"].get<int64_t>(), 88);
  EXPECT_EQ(kv["value"], (Json{{"age", "42"}, {"name", "Ann"}}));
  Json none = Call("GetKeyValue", {id, "db" + B, key});
  EXPECT_EQ(none, (Json{{"keyType", "none"}, {"ttl", -2}, {"value", nullptr}}));
  // The history shows the command on one line, its words quoted with their
  // control bytes escaped, which the query tab runs again as the same
  // command.
  Json history = Call("GetQueryHistory", {id, 1});
  EXPECT_EQ(history[0]["query"], "EXPIRE \"user \\\"1\\\"\\nFLUSHALL\" \"90\"");
  Run(B, {"SET", "sentinel", "kept"});
  Run(B, {"EXPIRE", "k\nFLUSHDB\n", "100"});
  Json again = Call("GetQueryHistory", {id, 1})[0]["query"];
  EXPECT_EQ(Call("ExecuteQuery", {id, B, again, 0})["rows"],
            Json::parse(R"([["EXPIRE", "(integer) 0"]])"));
  EXPECT_EQ(Run(B, {"GET", "sentinel"}), std::vector<std::string>{"kept"});
  // A refusal is a row, as in the query tab.
  EXPECT_EQ(Run(A, {"LPUSH", key, "x"}),
            std::vector<std::string>{
                "(error) WRONGTYPE Operation against a key holding the wrong kind of value"});
  // The drop deletes the key from its name, in its database only.
  Run(B, {"SET", key, "stays"});
  Call("DropTable", {id, A, key});
  EXPECT_EQ(Call("GetKeyValue", {id, A, key})["keyType"], "none");
  EXPECT_EQ(Call("GetKeyValue", {id, B, key})["value"], "stays");
  EXPECT_EQ(ErrorOf([&] { Call("DropTable", {id, A, key}); }), "no row matches the given key");
  // The cascading drop as well: by name, never as command text.
  const std::string victim = "x\nFLUSHDB";
  Run(A, {"SET", victim, "1"});
  Run(A, {"SET", "sentinel", "kept"});
  Call("DropTableCascade", {id, A, victim});
  EXPECT_EQ(Call("GetKeyValue", {id, A, victim})["keyType"], "none");
  EXPECT_EQ(Run(A, {"GET", "sentinel"}), std::vector<std::string>{"kept"});

  // A key whose name is not UTF-8 is listed under a name the page sends
  // back unchanged, apart from the key its bytes would be replaced by.
  Run(A, {"SET", "\"bin\\xffkey\"", "binary"});
  Run(A, {"SET", "bin\xef\xbf\xbdkey", "replaced"});
  std::vector<std::string> listed;
  for (const auto& t : Call("GetTables", {id, A}))
    if (t["name"].get<std::string>().find("key") != std::string::npos) listed.push_back(t["name"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"\"bin\\xffkey\"", "bin\xef\xbf\xbdkey"}));
  EXPECT_EQ(Call("GetKeyValue", {id, A, listed[0]})["value"], "binary");
  Call("DropTable", {id, A, listed[0]});
  EXPECT_EQ(Call("GetKeyValue", {id, A, listed[0]})["keyType"], "none");
  EXPECT_EQ(Call("GetKeyValue", {id, A, listed[1]})["value"], "replaced");
  // The history writes the bytes the command took, as the query tab reads
  // them back.
  EXPECT_EQ(Call("GetQueryHistory", {id, 2})[1]["query"], "SET \"bin\\xffkey\" \"binary\"");
  EXPECT_EQ(ErrorOf([&] { Call("GetKeyValue", {"nope", "0", "k"}); }), "not connected to database");
  EXPECT_EQ(ErrorOf([&] { Call("ExportCollectionJSON", {"nope", "0", ""}); }), "not connected");
}

TEST_F(KeyValueOps, ADatabaseRoundTripsThroughAJsonFile) {
  const std::string binary("\xff\x00\xfe bytes", 9);
  Run(A, {"SET", "s", "text"});
  Run(A, {"EXPIRE", "s", "500"});
  Run(A, {"SET", "bin", binary});
  Run(A, {"HSET", "h", "f 1", "v\n1", "g", "2"});
  Run(A, {"RPUSH", "l", "a", "b", "a"});
  Run(A, {"SADD", "set", "m1", "m2"});
  Run(A, {"ZADD", "z", "1000000", "alice", "2.5", "bob"});
  Run(A, {"EXPIRE", "z", "1000"});
  const std::string file = env.root() + "/db" + A + ".json";
  shell.answer = file;
  Call("ExportCollectionJSON", {id, "db" + A, ""});
  ASSERT_EQ(shell.seen.size(), 1u);
  EXPECT_EQ(shell.seen[0].second.title, "Export to JSON");
  EXPECT_EQ(shell.seen[0].second.default_name, "db" + A + ".json");
  EXPECT_EQ(FileMode(file), 0644);
  std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.rfind("[\n  {\n    \"key\": ", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  Json records = Json::parse(text);
  ASSERT_EQ(records.size(), 6u);
  for (const auto& r : records) {
    if (r["key"] == "h") {
      EXPECT_EQ(r.dump(), R"({"key":"h","type":"hash","value":{"f 1":"v\n1","g":"2"}})");
    }
    if (r["key"] == "z") {
      EXPECT_EQ(
          r["value"],
          Json::parse(R"([{"member":"bob","score":2.5},{"member":"alice","score":1000000.0}])"));
      EXPECT_GT(r["ttl"].get<int64_t>(), 990);
    }
    if (r["key"] == "bin") {
      EXPECT_TRUE(r["value"].contains("base64"));
    }
  }

  // Into an empty database, twice: the second import changes nothing.
  for (int round = 0; round < 2; ++round) {
    shell.answer = file;
    EXPECT_EQ(Call("ImportJSONToCollection", {id, B, ""}), 6);
    for (const std::string key : {"s", "bin", "h", "l", "set", "z"}) {
      SCOPED_TRACE(key);
      Json a = Call("GetKeyValue", {id, A, key});
      Json b = Call("GetKeyValue", {id, B, key});
      EXPECT_EQ(a["keyType"], b["keyType"]);
      if (key == "set") {
        auto sorted = [](Json v) {
          std::sort(v.begin(), v.end());
          return v;
        };
        EXPECT_EQ(sorted(a["value"]), sorted(b["value"]));
      } else {
        EXPECT_EQ(a["value"], b["value"]);
      }
      EXPECT_NEAR(a["ttl"].get<double>(), b["ttl"].get<double>(), 2);
    }
  }
  EXPECT_EQ(Run(B, {"GET", "bin"}), std::vector<std::string>{binary});
}

TEST_F(KeyValueOps, ImportRefusesBadFilesBeforeAnyWriteAndNamesAFailedKey) {
  const std::string file = env.root() + "/in.json";
  shell.answer = file;
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"key":"a","type":"string","value":"x"})",
       "invalid JSON: file must contain a JSON array of objects"},
      {R"([{"key":"a","type":"string","value":"x"}, 3])",
       "invalid JSON: file must contain a JSON array of objects"},
      {R"([{"key":"a","type":"string","value":"x"}, {"key":)",
       "invalid JSON: file must contain a JSON array of objects"},
      {"[]", "JSON file contains no records"},
  };
  for (const auto& [content, error] : bad) {
    WriteFileBytes(file, content);
    EXPECT_EQ(ErrorOf([&] { Call("ImportJSONToCollection", {id, B, ""}); }), error) << content;
    EXPECT_EQ(Run(B, {"DBSIZE"}), std::vector<std::string>{"(integer) 0"});
  }
  // A write the server refuses: the count and the key.
  WriteFileBytes(file, R"([{"key":"ok","type":"string","value":"1"},
    {"key":"bad \"one\"","type":"string","value":"2","ttl":1e30},
    {"type":"string","value":"no key"}])");
  std::string err = ErrorOf([&] { Call("ImportJSONToCollection", {id, B, ""}); });
  EXPECT_EQ(err.rfind("imported 1 of 2 records; first failure at key \"bad \\\"one\\\"\": ERR ", 0),
            0u)
      << err;
  EXPECT_EQ(Run(B, {"GET", "ok"}), std::vector<std::string>{"1"});
  // A cancelled dialog imports nothing and is no failure.
  shell.answer = "";
  EXPECT_EQ(Call("ImportJSONToCollection", {id, B, ""}), 0);
}

}  // namespace
}  // namespace ostrel::app
