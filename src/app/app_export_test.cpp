// The operations that save files: the SQL dump, files the page makes, and
// the connection list's export and import, with a test shell that answers
// the dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "app/app.h"
#include "app/bindings.h"
#include "base/files.h"
#include "base/input.h"
#include "support/dialog_shell.h"
#include "support/errors.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using testing::DialogShell;
using testing::ErrorOf;
using testing::FakeDriver;
using testing::FileMode;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A reader that hands out some text and then breaks off.
class BrokenReader : public driver::TextReader {
 public:
  bool Read(std::string& out, size_t) override {
    if (sent_) throw Error("connection reset");
    out += "-- the first part\n";
    sent_ = true;
    return true;
  }

 private:
  bool sent_ = false;
};

// A fake whose dump can fail at the start or midway.
class DumpDriver : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  std::unique_ptr<driver::TextReader> DumpDatabase(const Context& ctx, const std::string& database,
                                                   const driver::DumpOptions& options) override {
    auto reader = FakeDriver::DumpDatabase(ctx, database, options);
    if (fail == "start") throw Error("access denied");
    if (fail == "midway") return std::make_unique<BrokenReader>();
    return reader;
  }
  std::string fail;
};

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

class ExportOps : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = env.root() + "/tmp";
    out = env.root() + "/out";
    testing::MakeDirs(tmp);
    testing::MakeDirs(out);
    env.Set("TMPDIR", tmp);
    Start();
  }
  void TearDown() override { app->Shutdown(); }

  void Start() {
    app = App::NewApp({"v1", "stable"});
    app->registry().Register("mysql", [this]() -> std::shared_ptr<driver::Driver> {
      auto d = std::make_shared<DumpDriver>("mysql");
      d->dump_text = dump_text;
      d->fail = dump_fail;
      fake = d;
      return d;
    });
    app->Startup(&shell);
  }

  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }
  std::string Open(const std::string& type, const std::string& file = "") {
    driver::ConnectionConfig c;
    c.name = type;
    c.type = type;
    c.file_path = file;
    std::string id = app->SaveConnection(c);
    app->Connect(id);
    return id;
  }
  std::string Chinook() {
    std::string db = env.root() + "/chinook.sqlite";
    fs::copy_file(OSTREL_CHINOOK_SQLITE, db);
    return db;
  }
  const FileDialogOptions& OnlyDialog() {
    EXPECT_EQ(shell.seen.size(), 1u);
    return shell.seen.back().second;
  }

  testing::TempEnv env;
  Umask mask{077};
  DialogShell shell;
  std::unique_ptr<App> app;
  std::string tmp, out;
  std::string dump_text = "-- dump\n";
  std::string dump_fail;
  std::shared_ptr<DumpDriver> fake;
};

// The lines of a dump but its time of making.
std::string Timeless(const std::string& dump) {
  return std::regex_replace(dump, std::regex("-- Generated: [^\n]*\n"), "");
}

TEST_F(ExportOps, DatabaseDumpOfChinookIsTheDriversDumpAfterTheDialog) {
  const std::string db = Chinook();
  std::string id = Open("sqlite", db);
  const std::string target = out + "/chinook.sql";
  WriteFileBytes(target, "an older, owner-only file");
  ::chmod(target.c_str(), 0600);
  shell.answer = target;
  // The dialog shows only once the whole dump sits in one temporary file.
  uintmax_t spooled = 0;
  shell.on_dialog = [&] {
    std::vector<fs::path> files(fs::directory_iterator(tmp), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    spooled = fs::file_size(files[0]);
    EXPECT_EQ(FileMode(files[0]), 0600);
  };
  EXPECT_TRUE(
      Call("ExportDatabase", {id, "chinook", {{"includeData", true}, {"includeStructure", true}}})
          .is_null());

  const auto& o = OnlyDialog();
  EXPECT_EQ(shell.seen[0].first, "save");
  EXPECT_EQ(o.title, "Export Database");
  EXPECT_EQ(o.default_name, "chinook.sql");
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "SQL Files (*.sql)");
  EXPECT_EQ(o.filters[0].patterns, std::vector<std::string>{"*.sql"});
  EXPECT_EQ(o.filters[1].name, "All Files (*.*)");
  EXPECT_TRUE(o.create_folders);

  // The same text as the driver's own dump, byte for byte but the time.
  auto drv = app->registry().Create("sqlite");
  driver::ConnectionConfig c;
  c.type = "sqlite";
  c.file_path = db;
  drv->Connect(Context::Background(), c);
  driver::DumpOptions all;
  all.include_data = all.include_structure = true;
  std::string expected = drv->DumpDatabase(Context::Background(), "chinook", all)->ReadAll();
  drv->Disconnect();
  std::string written = ReadFileBytes(target);
  EXPECT_GT(written.size(), 1000000u);
  EXPECT_EQ(Timeless(written), Timeless(expected));
  EXPECT_EQ(spooled, written.size());
  EXPECT_EQ(FileMode(target), 0600) << "an old file's mode is never widened";
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ExportOps, DatabaseDumpPassesItsOptionsAndCopiesEveryByte) {
  // More than one read's worth, with every byte value.
  dump_text.clear();
  for (int i = 0; i < 700000; ++i) dump_text += char(i % 256);
  std::string id = Open("mysql");
  shell.answer = out + "/sales.sql";
  Call("ExportDatabase",
       {id,
        "sales",
        {{"tables", {"orders", "sales.orders"}}, {"includeData", true}, {"addDropTable", true}}});
  EXPECT_EQ(ReadFileBytes(out + "/sales.sql"), dump_text);
  EXPECT_EQ(OnlyDialog().default_name, "sales.sql");
  auto calls = fake->calls();
  auto dump = std::find_if(calls.begin(), calls.end(),
                           [](const FakeDriver::Call& c) { return c.op == "DumpDatabase"; });
  ASSERT_NE(dump, calls.end());
  EXPECT_EQ(
      dump->args,
      (std::vector<std::string>{
          "sales", R"({"tables":["orders","sales.orders"],"includeData":true,)"
                   R"("includeStructure":false,"addDropTable":true,"addCreateDatabase":false})"}));
}

TEST_F(ExportOps, DatabaseDumpFailuresLeaveNoFileBehind) {
  struct Case {
    std::string name;
    std::string fail;    // of the dump: "", "start", "midway"
    std::string answer;  // of the dialog; "fail" makes it fail
    std::string error;   // "" : success
    bool dialog;
  };
  const std::string missing = out + "/no/such/folder/x.sql";
  for (const Case& c : std::vector<Case>{
           {"cancelled dialog", "", "", "", true},
           {"dialog fails", "", "fail", "dialog failed", true},
           {"driver refuses", "start", "", "dump failed: access denied", false},
           {"dump breaks off", "midway", "", "read dump: connection reset", false},
           {"folder missing", "", missing, "open " + missing + ": No such file or directory", true},
       }) {
    SCOPED_TRACE(c.name);
    app->Shutdown();
    dump_fail = c.fail;
    shell.seen.clear();
    shell.fail = c.answer == "fail";
    shell.answer = shell.fail ? "" : c.answer;
    Start();
    std::string id = Open("mysql");
    std::string error = ErrorOf([&] { Call("ExportDatabase", {id, "db", Json::object()}); });
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
    EXPECT_EQ(shell.seen.size(), c.dialog ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 0);
  }
  shell.fail = false;
  EXPECT_EQ(ErrorOf([&] {
              Call("ExportDatabase", {"nope", "db", Json::object()});
            }),
            "not connected");
}

TEST_F(ExportOps, SavedFilesAreWrittenWholeWithModeRwRR) {
  struct Case {
    std::string op, name, filter, pattern, content, bytes;
  };
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  for (const Case& c : std::vector<Case>{
           {"SaveFileAs", "result.csv", "CSV Files (*.csv)", "*.csv", "id,note\n1,\"a, b\"",
            "id,note\n1,\"a, b\""},
           {"SaveFileAs", "données.json", "JSON Files (*.json)", "*.json", "[]", "[]"},
           {"SaveBinaryFileAs", "diagram.png", "PNG Files (*.png)", "*.png",
            "iVBORw0KGgoA/w==", png},
           {"SaveBinaryFileAs", "empty.bin", "All", "*", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    shell.seen.clear();
    const std::string target = out + "/" + c.name;
    WriteFileBytes(target, "old content that is longer than the new");
    ::chmod(target.c_str(), 0600);
    shell.answer = target;
    EXPECT_TRUE(Call(c.op, {c.name, c.filter, c.pattern, c.content}).is_null());
    EXPECT_EQ(ReadFileBytes(target), c.bytes);
    EXPECT_EQ(FileMode(target), 0600) << "an old file's mode is never widened";
    const auto& o = OnlyDialog();
    EXPECT_EQ(shell.seen[0].first, "save");
    EXPECT_EQ(o.title, "Export Data");
    EXPECT_EQ(o.default_name, c.name);
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].name, c.filter);
    EXPECT_EQ(o.filters[0].patterns, std::vector<std::string>{c.pattern});
    EXPECT_TRUE(o.create_folders);
    // A new file gets the mode of saved files.
    const std::string fresh = out + "/new " + c.name;
    shell.answer = fresh;
    EXPECT_TRUE(Call(c.op, {c.name, c.filter, c.pattern, c.content}).is_null());
    EXPECT_EQ(ReadFileBytes(fresh), c.bytes);
    EXPECT_EQ(FileMode(fresh), 0644);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 8);
}

// Text, then the end of the connection it came on.
class CutInput : public StringInput {
 public:
  using StringInput::StringInput;
  size_t Read(char* buffer, size_t max) override {
    size_t n = StringInput::Read(buffer, max);
    if (n == 0) throw Error("the request was cut off before its end");
    return n;
  }
};

TEST_F(ExportOps, SavesReadFromTheBodyAsItArrivesWriteWhatTheCallWouldAndFailWithoutAFile) {
  const std::string text = "id,note\n" + std::string(3 << 20, 'x') + "\n\"é\"";
  const std::string body = DumpJson(Json::array({"r.csv", "CSV Files (*.csv)", "*.csv", text}));
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::string binary = R"j(["d.png","PNG Files (*.png)","*.png","iVBORw0KGgoA/w=="])j";
  const struct {
    std::string body;
    bool binary;
    std::string bytes;
  } saves[] = {{body, false, text}, {binary, true, png}};
  for (const auto& c : saves) {
    shell.seen.clear();
    const std::string target = out + "/streamed";
    shell.answer = target;
    StringInput in(c.body, 100000);
    app->SaveFileFrom(c.binary, in);
    EXPECT_TRUE(ReadFileBytes(target) == c.bytes);
    EXPECT_EQ(FileMode(target), 0644);
    const auto& o = OnlyDialog();
    EXPECT_EQ(o.title, "Export Data");
    EXPECT_EQ(o.default_name, c.binary ? "d.png" : "r.csv");
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].name, c.binary ? "PNG Files (*.png)" : "CSV Files (*.csv)");
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  fs::remove(out + "/streamed");

  // A body that fails shows no dialog and leaves no file, not even a
  // temporary one, whatever of its content was already written.
  shell.seen.clear();
  shell.answer = out + "/failed";
  for (const auto& [what, error] : std::vector<std::pair<std::string, std::string>>{
           {"cut", "the request was cut off before its end"},
           {"malformed", "invalid JSON: an invalid escape at byte 4194320"},
           {"not base64", "failed to decode content: illegal base64 data at input byte 4194300"},
       }) {
    SCOPED_TRACE(what);
    std::string content = std::string(4 << 20, 'A');
    if (what == "cut") {
      const std::string half = body.substr(0, body.size() / 2);
      CutInput in(half, 65536);
      EXPECT_EQ(ErrorOf([&] { app->SaveFileFrom(false, in); }), error);
    } else if (what == "malformed") {
      std::string bad = R"(["a","b","c",")" + content + R"(\q"])";
      StringInput in(bad, 65536);
      EXPECT_EQ(ErrorOf([&] { app->SaveFileFrom(false, in); }), error);
    } else {
      content[4194300] = '*';
      std::string bad = R"(["a","b","c",")" + content + R"("])";
      StringInput in(bad, 65536);
      EXPECT_EQ(ErrorOf([&] { app->SaveFileFrom(true, in); }), error);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  EXPECT_TRUE(shell.seen.empty());
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportOps, SavedFilesCancelFailAndRefuseBadBase64BeforeAnyDialog) {
  shell.answer = "";
  EXPECT_TRUE(Call("SaveFileAs", {"a.csv", "CSV", "*.csv", "x"}).is_null());
  shell.fail = true;
  EXPECT_EQ(ErrorOf([&] {
              Call("SaveBinaryFileAs", {"a.png", "PNG", "*.png", "eA=="});
            }),
            "dialog failed");
  EXPECT_EQ(shell.seen.size(), 2u);
  shell.fail = false;
  shell.seen.clear();
  shell.answer = out + "/x.png";
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"@@@", "illegal base64 data at input byte 0"},
           {"eA", "illegal base64 data at input byte 2"},
           {"eA==\n", "illegal base64 data at input byte 2"},
       }) {
    EXPECT_EQ(ErrorOf([&] {
                Call("SaveBinaryFileAs", {"x.png", "PNG Files (*.png)", "*.png", text});
              }),
              "failed to decode content: " + error);
  }
  EXPECT_TRUE(shell.seen.empty());
  EXPECT_TRUE(fs::is_empty(out));
}

// --- the connection list's export and import -------------------------------

driver::ConnectionConfig Local() {
  driver::ConnectionConfig c;
  c.name = "local file";
  c.type = "sqlite";
  c.file_path = "/data/app.db";
  return c;
}

driver::ConnectionConfig Remote() {
  driver::ConnectionConfig c;
  c.name = "shop";
  c.type = "mysql";
  c.host = "db.example";
  c.port = 3306;
  c.username = "app";
  c.password = "s3cret pw";
  c.database = "shop";
  c.use_ssh = true;
  c.ssh_host = "bastion";
  c.ssh_port = 22;
  c.ssh_user = "ops";
  c.ssh_password = "ssh pw";
  c.color = "#ff0000";
  c.group = "work";
  c.sort_order = 2;
  c.options = std::map<std::string, std::string>{{"charset", "utf8mb4"}};
  return c;
}

TEST_F(ExportOps, ConnectionExportWritesTheFileFormatOwnerOnly) {
  EXPECT_EQ(ErrorOf([&] { Call("ExportConnections"); }), "no connections to export");
  EXPECT_TRUE(shell.seen.empty());

  std::string local_id = app->SaveConnection(Local());
  std::string remote_id = app->SaveConnection(Remote());
  const std::string target = out + "/ostrel-connections.json";
  WriteFileBytes(target, "{}");
  ::chmod(target.c_str(), 0644);
  shell.answer = target;
  env.Set("TZ", "CET-1");
  ::tzset();
  EXPECT_TRUE(Call("ExportConnections").is_null());
  env.Set("TZ", std::nullopt);
  ::tzset();

  const auto& o = OnlyDialog();
  EXPECT_EQ(shell.seen[0].first, "save");
  EXPECT_EQ(o.title, "Export Connections");
  EXPECT_EQ(o.default_name, "ostrel-connections.json");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Ostrel Connection Export (*.json)");
  EXPECT_EQ(o.filters[0].patterns, std::vector<std::string>{"*.json"});
  EXPECT_FALSE(o.create_folders);

  EXPECT_EQ(FileMode(target), 0600);
  std::string text = ReadFileBytes(target);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex(R"re(^\{\n  "version": 1,\n  "exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)re"
                 R"re(\.\d*[1-9]\+01:00",\n  "connections": \[\n    \{\n      "id": ")re")))
      << text;
  EXPECT_NE(text.back(), '\n');
  // Listed as the connection manager lists them: by name ("local file", "shop").
  Json file = Json::parse(text);
  ASSERT_EQ(file["connections"].size(), 2u);
  Json local = file["connections"][0], remote = file["connections"][1];
  EXPECT_EQ(local,
            Json::parse(R"({"id":")" + local_id +
                        R"(","name":"local file","type":"sqlite","filePath":"/data/app.db"})"));
  EXPECT_EQ(remote["id"], remote_id);
  EXPECT_EQ(remote["password"], "s3cret pw");
  EXPECT_EQ(remote["sshPassword"], "ssh pw");
  std::vector<std::string> keys;
  for (auto& [k, v] : remote.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "type", "host", "port", "username", "password",
                                      "database", "useSSH", "sshHost", "sshPort", "sshUser",
                                      "sshPassword", "color", "group", "sortOrder", "options"}));

  // Cancel writes nothing; a failing dialog is an error, not a success.
  fs::remove(target);
  shell.answer = "";
  EXPECT_TRUE(Call("ExportConnections").is_null());
  EXPECT_FALSE(fs::exists(target));
  shell.fail = true;
  EXPECT_EQ(ErrorOf([&] { Call("ExportConnections"); }), "dialog failed");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ExportOps, ConnectionImportIntoAFreshFolderGivesNewCopiesWithWorkingPasswords) {
  app->SaveConnection(Local());
  std::string remote_id = app->SaveConnection(Remote());
  const std::string file = out + "/moved.json";
  shell.answer = file;
  Call("ExportConnections");

  // Another installation: a new configuration folder and a new key.
  app->Shutdown();
  env.Set("XDG_CONFIG_HOME", env.root() + "/other-config");
  env.Set("XDG_DATA_HOME", env.root() + "/other-data");
  Start();
  shell.seen.clear();
  EXPECT_EQ(Call("ImportConnections"), 2);
  const auto& o = OnlyDialog();
  EXPECT_EQ(shell.seen[0].first, "open");
  EXPECT_EQ(o.title, "Import Connections");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Ostrel Connection Export (*.json)");

  auto list = app->ListConnections();
  ASSERT_TRUE(list && list->size() == 2u);
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  driver::ConnectionConfig got = (*list)[1];
  EXPECT_TRUE(std::regex_match(got.id, uuid4)) << got.id;
  EXPECT_NE(got.id, remote_id);
  got.id = "";
  driver::ConnectionConfig want = Remote();
  EXPECT_EQ(got, want);
  // Stored encrypted in the new store.
  const std::string store = env.root() + "/other-config/Ostrel/ostrel.db";
  std::string raw = ReadFileBytes(store) + ReadFileBytes(store + "-wal");
  EXPECT_NE(raw.find("bastion"), std::string::npos);
  EXPECT_EQ(raw.find("s3cret pw"), std::string::npos);
  EXPECT_EQ(raw.find("ssh pw"), std::string::npos);

  // The same file again: two more, beside the first.
  EXPECT_EQ(Call("ImportConnections"), 2);
  list = app->ListConnections();
  ASSERT_EQ(list->size(), 4u);
  std::set<std::string> ids;
  for (const auto& c : *list) ids.insert(c.id);
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(ExportOps, ConnectionImportRefusesOtherFilesAndVersions) {
  struct Case {
    std::string name, text;
    std::string result;  // a count, or the error's text or its start
  };
  const std::string file = out + "/in.json";
  for (const Case& c : std::vector<Case>{
           {"version 2", R"({"version": 2, "connections": []})", "unsupported export version 2"},
           {"no version", R"({"connections": [{"name": "x"}]})", "unsupported export version 0"},
           {"null", "null", "unsupported export version 0"},
           {"an array", "[]", "invalid export file: the file holds an array, not an object"},
           {"a text", R"("hi")", "invalid export file: the file holds a string, not an object"},
           {"not JSON", "{", "invalid export file: invalid JSON: "},
           {"version of the wrong type", R"({"version": "1"})", "invalid export file: "},
           {"connections not a list", R"({"version": 1, "connections": {}})",
            "invalid export file: "},
           {"no connections", R"({"version": 1, "connections": []})", "0"},
           {"unknown keys and missing ones", R"({"version": 1, "by": "me", "connections":
              [{"name": "bare", "type": "sqlite", "extra": true}]})",
            "1"},
       }) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(file, c.text);
    shell.answer = file;
    std::string got;
    try {
      got = std::to_string(Call("ImportConnections").get<int64_t>());
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
    if (c.result.back() == ' ') {
      EXPECT_GT(got.size(), c.result.size()) << "with the decoder's text";
    }
  }
  auto list = app->ListConnections();
  ASSERT_TRUE(list && list->size() == 1u);
  EXPECT_EQ((*list)[0].name, "bare");
  EXPECT_EQ((*list)[0].host, "");

  shell.answer = out + "/missing.json";
  EXPECT_EQ(ErrorOf([&] { Call("ImportConnections"); }),
            "read file: open " + out + "/missing.json: No such file or directory");
  // A cancelled or failing dialog imports nothing and is no error.
  shell.answer = "";
  EXPECT_EQ(Call("ImportConnections"), 0);
  shell.fail = true;
  EXPECT_EQ(Call("ImportConnections"), 0);
}

}  // namespace
}  // namespace ostrel::app
