// The AI assistant's bound operations against a stand-in service on
// 127.0.0.1: the settings gate, the schema read from a live connection
// (SQLite's Chinook, and fake drivers whose reads fail), transcription, the
// comparison summary's placeholders, and a shut-down during a stalled call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/bindings.h"
#include "base/base64.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/http_stand_in.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::ErrorOf;
using ostrel::testing::FakeDriver;
using ostrel::testing::HttpStandIn;

// The API key that Enable stores. The transcription test finds it in the Authorization header, and
// the stalled-call test checks that the error text does not carry it.
constexpr const char* kKey = "sk-test-SECRET";

// Wraps content as choices[0].message.content, the reply shape these tests use for the "openai"
// provider.
std::string OpenAIReply(const std::string& content) {
  return DumpJson(Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}});
}

class AppAi : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"}, {"", "", "", "", "", ai.Url(), ai.Url()});
    // The factory reads `script` each time a driver is built. A test therefore sets `script`
    // before Open, and drivers built earlier keep their old behaviour.
    app->registry().Register(driver::kMySQL, [this]() -> std::shared_ptr<driver::Driver> {
      auto d = std::make_shared<FakeDriver>(driver::kMySQL);
      if (script) script(*d);
      return d;
    });
    app->Startup(nullptr);
  }
  // Runs after every test body, including the stalled-call test, whose body has already shut the
  // app down.
  void TearDown() override { app->Shutdown(); }

  // Goes through Invoke by operation name with JSON arguments, so argument decoding is exercised
  // along with the method.
  Json Call(const std::string& name, Json args) { return Invoke(*app, name, args); }
  // Returns the thrown error's text. ErrorOf gives "<no error>" when the call throws nothing, so a
  // test expecting an error fails on that text.
  std::string Fails(const std::string& name, Json args) {
    return ErrorOf([&] { Call(name, args); });
  }
  // Sets both gate settings so a test gets past the enabled and key checks; the model is left
  // empty.
  void Enable(const std::string& provider = "openai") {
    Call("SetSetting", {"aiEnabled", "true"});
    Call("SetSetting", {"aiApiKey", kKey});
    Call("SetSetting", {"aiProvider", provider});
    Call("SetSetting", {"aiModel", ""});
  }
  // Stores a connection without connecting it, which is how the "not connected" case is made. The
  // name is the driver type, and the file path is used by SQLite.
  std::string Save(const std::string& type, const std::string& file = "") {
    driver::ConnectionConfig c;
    c.name = type;
    c.type = type;
    c.file_path = file;
    return app->SaveConnection(c);
  }
  std::string Open(const std::string& type, const std::string& file = "") {
    std::string id = Save(type, file);
    app->Connect(id);
    return id;
  }
  // Works on a copy in the temporary root so the test cannot change the shared Chinook file.
  // copy_file throws if the copy already exists, so this can run only once per test.
  std::string Chinook() {
    std::string db = env.root() + "/chinook.sqlite";
    fs::copy_file(OSTREL_CHINOOK_SQLITE, db);
    return Open(driver::kSQLite, db);
  }
  // These two fit the "openai" request shape, where messages[0] is the system prompt and
  // messages[1] the user text. The "anthropic" shape keeps the prompt in "system" and puts the
  // user text at messages[0].
  Json LastUserText() { return ParseJson(ai.Requests().back().body)["messages"][1]["content"]; }
  Json LastSystemPrompt() { return ParseJson(ai.Requests().back().body)["messages"][0]["content"]; }

  testing::TempEnv env;
  HttpStandIn ai;
  // Left empty, the factory's FakeDriver is used as built.
  std::function<void(FakeDriver&)> script;
  std::unique_ptr<App> app;
};

// Each operation is tried disabled, then enabled with no key, then disabled again for the next
// one. No key is ever set, so the second message comes every time.
TEST_F(AppAi, SettingsGateEveryOperationBeforeAnythingIsSent) {
  // This connection id was never saved, yet the gate's message comes first: the settings are
  // checked before the connection is looked up.
  Json query = {"id", "db", "p", "", "", "generate"};
  // Valid base64, so the refusal comes from the gate and not from decoding.
  Json clip = {Base64Encode("abc")};
  Json diff = {Json::array(), Json::array()};
  for (const char* op : {"AIQuery", "TranscribeAudio", "AISummariseDiff"}) {
    Json args = std::string(op) == "AIQuery"           ? query
                : std::string(op) == "TranscribeAudio" ? clip
                                                       : diff;
    EXPECT_EQ(Fails(op, args), "AI is not enabled — turn it on in Settings") << op;
    Call("SetSetting", {"aiEnabled", "true"});
    EXPECT_EQ(Fails(op, args), "AI API key is not configured — add it in Settings") << op;
    Call("SetSetting", {"aiEnabled", "false"});
  }
  // All six refusals happened before any request was sent.
  EXPECT_TRUE(ai.Requests().empty());
}

// Three failures before sending: an unknown id, a saved but unconnected one, and a driver whose
// table list throws. The driver's text is kept after the "failed to load tables: " prefix.
TEST_F(AppAi, ConnectionAndCatalogueFailures) {
  Enable();
  EXPECT_EQ(Fails("AIQuery", {"nope-1", "db", "p", "", "", "generate"}),
            "connection not found: nope-1");
  std::string saved = Save(driver::kMySQL);
  EXPECT_EQ(Fails("AIQuery", {saved, "db", "p", "", "", "generate"}), "not connected");

  // Set before Open, so only the next driver throws on Tables.
  script = [](FakeDriver& d) {
    d.on_call = [](const FakeDriver::Call& c) {
      if (c.op == "Tables") throw Error("access denied");
    };
  };
  std::string denied = Open(driver::kMySQL);
  EXPECT_EQ(Fails("AIQuery", {denied, "db", "p", "", "", "generate"}),
            "failed to load tables: access denied");
  EXPECT_TRUE(ai.Requests().empty());

  // One of two structure reads fails: the schema holds the other table.
  script = [](FakeDriver& d) {
    driver::Table broken, kept;
    broken.name = "broken";
    kept.name = "kept";
    d.tables = {broken, kept};
    driver::TableColumn id;
    id.name = "id";
    id.type = "int";
    d.structures["kept"].columns = std::vector<driver::TableColumn>{id};
    // The second argument is compared with the table name, so only the read of "broken" throws.
    d.on_call = [](const FakeDriver::Call& c) {
      if (c.op == "TableStructure" && c.args.at(1) == "broken") throw Error("no access");
    };
  };
  std::string half = Open(driver::kMySQL);
  // The reply is written in placeholders. With "broken" left out, "kept" is table_1 and its first
  // column, id, is col_1_1, so the app must give back "SELECT id FROM kept".
  ai.Reply(200, OpenAIReply("SELECT col_1_1 FROM table_1"));
  Json answer = Call("AIQuery", {half, "shop", "rows of kept in shop", "", "", "generate"});
  // The reply has no explanation part, so the explanation is empty.
  EXPECT_EQ(answer, (Json{{"query", "SELECT id FROM kept"}, {"explanation", ""}}));
  std::string system = LastSystemPrompt();
  EXPECT_NE(system.find("for a mysql database.\n"), std::string::npos);
  // The schema block lists only table_1 with its one column and type; the failed table gets no
  // entry.
  EXPECT_NE(system.find("\n\nAvailable tables and columns:\n- table_1 (col_1_1 int)\n\nRules:"),
            std::string::npos)
      << system;
  // "kept" becomes table_1 and "shop" becomes a name starting with db_. Only those 22 characters
  // are pinned, not the rest of the database placeholder.
  EXPECT_EQ(LastUserText().get<std::string>().substr(0, 22), "rows of table_1 in db_");
}

TEST_F(AppAi, ChinookGoesOutAsPlaceholdersAndComesBackInItsNames) {
  Enable("anthropic");
  std::string id = Chinook();
  Json tables = Call("GetTables", {id, "main"});
  ASSERT_EQ(tables.size(), 11u);
  // The "anthropic" reply shape, content[0].text, holds the query and then a "-- Explanation:"
  // line. The app splits the two and maps the placeholders back: col_1_2 is the first table's
  // second column, and table_11 is the last of the eleven tables.
  ai.Reply(200, DumpJson(Json{{"content", Json::array({{{"type", "text"},
                                                        {"text",
                                                         "SELECT col_1_2 FROM table_1\n"
                                                         "-- Explanation: table_11 too."}}})}}));
  Json answer = Call("AIQuery", {id, "main", "every Album of every Artist", "", "", "generate"});

  // Placeholder numbers follow GetTables order, so table_1 is tables[0] and table_11 is
  // tables[10].
  std::string first = tables[0]["name"], last = tables[10]["name"];
  Json first_columns = Call("GetTableStructure", {id, "main", first})["columns"];
  EXPECT_EQ(
      answer,
      (Json{{"query", "SELECT " + first_columns[1]["name"].get<std::string>() + " FROM " + first},
            {"explanation", last + " too."}}));

  std::string body = ai.Requests().back().body;
  Json sent = ParseJson(body);
  std::string system = sent["system"];
  // For each table, the system prompt must hold "- table_<t+1> (" and then col_<t+1>_<c+1> with
  // the real type for each column. The whole body must hold no real table or column name. For t =
  // 0, c = 1 the column is written col_1_2.
  for (size_t t = 0; t < tables.size(); ++t) {
    std::string name = tables[t]["name"];
    Json columns = Call("GetTableStructure", {id, "main", name})["columns"];
    std::string line = "- table_" + std::to_string(t + 1) + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      EXPECT_EQ(body.find(columns[c]["name"].get<std::string>()), std::string::npos)
          << columns[c]["name"];
      line += (c ? ", " : "") + ("col_" + std::to_string(t + 1) + "_" + std::to_string(c + 1)) +
              " " + columns[c]["type"].get<std::string>();
    }
    EXPECT_NE(system.find(line + ")\n"), std::string::npos) << line;
    EXPECT_EQ(body.find(name), std::string::npos) << name;
  }
  // The prompt's "Album" and "Artist" went out as table_1 and table_2, so those are the first two
  // tables listed.
  EXPECT_EQ(sent["messages"][0]["content"], "every table_1 of every table_2");
}

TEST_F(AppAi, Transcription) {
  Enable("anthropic");
  // With the "anthropic" provider, transcription is refused before any request is made.
  EXPECT_EQ(Fails("TranscribeAudio", {Base64Encode("abc")}),
            "Voice transcription requires an OpenAI API key — switch provider to OpenAI in "
            "Settings");
  EXPECT_TRUE(ai.Requests().empty());
  Call("SetSetting", {"aiProvider", "openai"});
  // Bad base64 is refused before sending. Only the fixed prefix is compared, because the decoder's
  // detail follows it.
  EXPECT_EQ(Fails("TranscribeAudio", {"not base64!"}).substr(0, 20), "invalid audio data: ");
  EXPECT_TRUE(ai.Requests().empty());

  // The length is given because the bytes include a zero, where the char-pointer constructor would
  // stop.
  const std::string clip("\x1a\x45\xdf\xa3\x00\xff\r\n", 8);
  // The service's text has spaces around it; the returned text is trimmed.
  ai.Reply(200, R"({"text":" show all albums "})");
  EXPECT_EQ(Call("TranscribeAudio", {Base64Encode(clip)}), "show all albums");
  ASSERT_EQ(ai.Requests().size(), 1u);
  auto parts = ai.Requests()[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  // The file part carries the decoded bytes unchanged, under a fixed file name and a generic
  // content type.
  EXPECT_EQ(parts[0],
            (HttpStandIn::Part{"file", "recording.webm", "application/octet-stream", clip}));
  EXPECT_EQ(ai.Requests()[0].Header("Authorization"), "Bearer sk-test-SECRET");
}

// The fixed opening of the summary's user text; every section follows it.
const std::string kHead =
    "The following differences were found when comparing the SOURCE database against the "
    "TARGET database.\n"
    "\"missing\" means the object exists in source but NOT in target (it will be created on "
    "target).\n"
    "\"extra\" means the object exists in target but NOT in source.\n"
    "\"modified\" means the object exists in both but they differ.\n\n";

TEST_F(AppAi, SummaryNamesNoObjectAndTheReplyComesBackInTheNames) {
  Enable();
  Json diffs = Json::array({{{"objectType", "table"},
                             {"objectName", "orders"},
                             {"parentName", ""},
                             {"diffType", "missing"},
                             {"sourceDef", "CREATE TABLE orders"}},
                            {{"objectType", "column"},
                             {"objectName", "total"},
                             {"parentName", "orders"},
                             {"diffType", "modified"}},
                            {{"objectType", "index"},
                             {"objectName", "idx_total"},
                             {"parentName", "orders"},
                             {"diffType", "extra"}},
                            {{"objectType", "foreignKey"},
                             {"objectName", "fk_customer"},
                             {"parentName", "orders"},
                             {"diffType", "missing"}}});
  Json data = Json::array({{{"tableName", "customers"},
                            {"sourceRows", 9},
                            {"toInsert", 1},
                            {"toUpdate", 0},
                            {"toDelete", 0}}});
  // Placeholders are numbered per kind of object. orders is table_1, and customers, seen only in
  // the data changes, is table_2. total, idx_total and fk_customer become col_1, index_1 and fk_1,
  // and the reply's placeholders are mapped back the same way.
  ai.Reply(200, OpenAIReply("table_1 is created and table_2 gains a row; col_1 changes."));
  EXPECT_EQ(Call("AISummariseDiff", {diffs, data}),
            "orders is created and customers gains a row; total changes.");
  std::string body = ai.Requests().back().body;
  // Child objects are written parent.child, and each diffType gets its own phrase. Each data entry
  // gives its three counts, while sourceRows is not sent.
  EXPECT_EQ(LastUserText(),
            kHead +
                "Schema differences:\n"
                "  table table_1: does not exist on target — will be created\n"
                "  column table_1.col_1: exists on both but differs — will be altered\n"
                "  index table_1.index_1: exists only on target, not in source\n"
                "  foreignKey table_1.fk_1: does not exist on target — will be created\n"
                "\nData changes (rows):\n"
                "  table_2: 1 rows to insert, 0 rows to update, 0 rows to delete on target\n");
  // No real name appears anywhere in the body, sourceDef included.
  for (const char* name : {"orders", "customers", "total", "idx_total", "fk_customer"}) {
    EXPECT_EQ(body.find(name), std::string::npos) << name;
  }

  ai.Reply(200, OpenAIReply("Nothing changes."));
  // An empty schema list drops that section. A data entry with only tableName still opens the data
  // section but adds no line.
  EXPECT_EQ(Call("AISummariseDiff", {Json::array(), Json::array({{{"tableName", "t"}}})}),
            "Nothing changes.");
  EXPECT_EQ(LastUserText(), kHead + "\nData changes (rows):\n");
  // Null arguments leave only the fixed opening; only what was sent is checked here.
  Call("AISummariseDiff", {nullptr, nullptr});
  EXPECT_EQ(LastUserText(), kHead);
}

TEST_F(AppAi, ShutdownDoesNotWaitForAStalledService) {
  Enable();
  ai.stall_ms = 30000;
  std::string error;
  // The call runs on its own thread because it blocks until the stalled request ends.
  std::thread caller([&] { error = Fails("AISummariseDiff", {Json::array(), Json::array()}); });
  while (ai.Requests().empty()) std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  app->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  caller.join();
  // The call ends with the request-failure prefix, and its text carries no part of the key.
  EXPECT_EQ(error.substr(0, 20), "API request failed: ");
  EXPECT_EQ(error.find(kKey), std::string::npos);
}

// The environment's addresses replace the build's; plain http only to 127.0.0.1.
TEST(AppAiAddresses, AnEnvironmentAddressOtherThan127001IsRefusedBeforeSending) {
  testing::TempEnv env;
  // The maker's addresses of the build's start-up check: a closed port.
  for (const char* name :
       {"OSTREL_SERVICE_URL", "OSTREL_SERVICE_DEV_URL", "OSTREL_SITE_URL", "OSTREL_SITE_DEV_URL"}) {
    env.Set(name, "http://127.0.0.1:9");
  }
  HttpStandIn ai;
  for (const std::string& base : {"http://localhost:" + std::to_string(ai.port()), ai.Url()}) {
    env.Set("OSTREL_OPENAI_URL", base);
    env.Set("OSTREL_ANTHROPIC_URL", base);
    // A new App for each base, built after the variables are set.
    auto app = App::NewApp();
    app->Startup(nullptr);
    for (const char* provider : {"openai", "anthropic"}) {
      Invoke(*app, "SetSetting", {"aiEnabled", "true"});
      Invoke(*app, "SetSetting", {"aiApiKey", kKey});
      Invoke(*app, "SetSetting", {"aiProvider", provider});
      std::string error = ErrorOf([&] {
        Invoke(*app, "AISummariseDiff", {Json::array(), Json::array()});
      });
      if (base == ai.Url()) {
        EXPECT_EQ(error, "no response from AI");  // the stand-in's "{}"
      } else {
        EXPECT_EQ(error,
                  "failed to create request: plain http is allowed only to 127.0.0.1: localhost");
      }
    }
    app->Shutdown();
  }
  // Only the two calls to 127.0.0.1 arrived.
  ASSERT_EQ(ai.Requests().size(), 2u);
  EXPECT_EQ(ai.Requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(ai.Requests()[1].path, "/v1/messages");
}

}  // namespace
}  // namespace ostrel::app
