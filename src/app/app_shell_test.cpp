/*
 * Tests App's shell-bound operations the way the page reaches them, through Invoke, and also by
 * direct calls. DialogShell records each dialog request as a pair of kind and options, then
 * returns its preset answer or fails. The OpenHTML fixture adds two things: a private TMPDIR, and
 * a URL handler script whose argument is written to an "opened" file that Opened() polls for.
 * Every test starts a new App on the shell in SetUp and shuts it down in TearDown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "support/dialog_shell.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

using testing::DialogShell;

// TempEnv is declared before the shell and the app, so it is destroyed after them. The environment
// and folders it set up outlive the App's shut-down.
class ShellOps : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1", "stable"});
    app->Startup(&shell);
  }
  void TearDown() override { app->Shutdown(); }
  testing::TempEnv env;
  DialogShell shell;
  std::unique_ptr<App> app;
};

// All three operations hand the shell's answer back unchanged. shell.seen keeps one entry per
// dialog in call order, so the indices below follow the three Invokes.
TEST_F(ShellOps, DialogsAskTheShellWithTheirOptions) {
  shell.answer = "/data/chinook.db";
  EXPECT_EQ(Invoke(*app, "BrowseSQLiteFile", Json::array()), "/data/chinook.db");
  EXPECT_EQ(Invoke(*app, "CreateSQLiteFile", Json::array()), "/data/chinook.db");
  EXPECT_EQ(Invoke(*app, "BrowseCertFile", Json::array()), "/data/chinook.db");
  ASSERT_EQ(shell.seen.size(), 3u);

  const auto& [k0, open] = shell.seen[0];
  EXPECT_EQ(k0, "open");
  EXPECT_EQ(open.title, "Select SQLite Database");
  EXPECT_EQ(open.default_name, "");
  ASSERT_EQ(open.filters.size(), 2u);
  EXPECT_EQ(open.filters[0].name, "SQLite Databases (*.db, *.sqlite, *.sqlite3)");
  EXPECT_EQ(open.filters[0].patterns, (std::vector<std::string>{"*.db", "*.sqlite", "*.sqlite3"}));
  EXPECT_EQ(open.filters[1].name, "All Files (*.*)");
  // Every file, also one without an extension.
  EXPECT_EQ(open.filters[1].patterns, (std::vector<std::string>{"*"}));
  EXPECT_FALSE(open.create_folders);

  const auto& [k1, save] = shell.seen[1];
  EXPECT_EQ(k1, "save");
  EXPECT_EQ(save.title, "Create New SQLite Database");
  EXPECT_EQ(save.default_name, "database.db");
  EXPECT_EQ(save.filters.size(), 2u);
  EXPECT_TRUE(save.create_folders);
  // Choosing a path in the save dialog makes no file: CreateSQLiteFile only returns the chosen
  // path.
  EXPECT_FALSE(fs::exists("/data/chinook.db"));

  const auto& [k2, cert] = shell.seen[2];
  EXPECT_EQ(k2, "open");
  EXPECT_EQ(cert.title, "Select Certificate/Key File");
  // The certificate dialog sets no filters, so every file is offered, hidden ones included.
  EXPECT_TRUE(cert.filters.empty());
  EXPECT_TRUE(cert.show_hidden);
}

// An empty answer is a cancel and comes back as "". With fail set, the dialog's Error reaches the
// caller with its message unchanged. The inner try checks that message and rethrows, so
// EXPECT_THROW still sees the Error type.
TEST_F(ShellOps, CancelGivesEmptyTextAndFailureGivesTheShellsError) {
  shell.answer = "";
  EXPECT_EQ(Invoke(*app, "BrowseSQLiteFile", Json::array()), "");
  shell.fail = true;
  EXPECT_THROW(
      {
        try {
          Invoke(*app, "BrowseCertFile", Json::array());
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "dialog failed");
          throw;
        }
      },
      Error);
}

class OpenHTML : public ShellOps {
 protected:
  void SetUp() override {
    ShellOps::SetUp();
    // TMPDIR is set after the app has started. The files this fixture expects must appear in tmp,
    // so the temp folder is expected to be looked up when OpenHTMLInBrowser runs.
    tmp = env.root() + "/tmp";
    fs::create_directories(tmp);
    env.Set("TMPDIR", tmp);
    // A stand-in URL handler that records the path it was started on.
    opener = env.root() + "/opener.sh";
    // The script writes to opened.tmp and then renames it to opened. Opened() therefore sees
    // either no file or the whole path, never a partly written one.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > " << env.root()
                          << "/opened.tmp && mv " << env.root() << "/opened.tmp " << env.root()
                          << "/opened\n";
    // owner_all includes the execute bit, which the script needs to be started.
    fs::permissions(opener, fs::perms::owner_all);
    env.Set("OSTREL_URL_OPENER", opener);
  }
  std::string Opened() {
    // Polls at most 200 times 20 ms, about 4 s, then reads whatever is there.
    for (int i = 0; i < 200 && !fs::exists(env.root() + "/opened"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testing::ReadFileBytes(env.root() + "/opened");
  }
  std::string tmp, opener;
};

TEST_F(OpenHTML, WritesAnOwnerOnlyFileAndStartsTheHandlerOnIt) {
  EXPECT_TRUE(Invoke(*app, "OpenHTMLInBrowser", Json::array({"report", "<p>hi</p>"})).is_null());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tmp)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // The number in the name is a decimal unsigned 32-bit value, so only digits can follow
  // "report-".
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(report-[0-9]+\.html)")))
      << files[0];
  EXPECT_EQ(testing::ReadFileBytes(files[0]), "<p>hi</p>");
  // The file is created with mode 0600. Masking with 0777 drops the file-type bits before the
  // comparison.
  EXPECT_EQ(testing::FileMode(files[0]) & 0777, 0600);
  EXPECT_EQ(Opened(), files[0].string());
}

TEST_F(OpenHTML, TheFilesAreRemovedAtShutDown) {
  for (const char* name : {"one", "two"}) app->OpenHTMLInBrowser(name, "<p>x</p>");
  Opened();
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(tmp)) count += e.path().extension() == ".html";
  EXPECT_EQ(count, 2u);
  testing::WriteFileBytes(tmp + "/someone-else.html", "kept");
  app->Shutdown();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"someone-else.html"});
}

TEST_F(OpenHTML, NameWithSeparatorOrNulFailsAndStartsNothing) {
  // "../x" is rejected for its '/'. The three-argument string keeps the embedded NUL, which a
  // plain literal would cut off.
  for (std::string name : {std::string("a/b"), std::string("../x"), std::string("a\0b", 3)}) {
    try {
      Invoke(*app, "OpenHTMLInBrowser", Json::array({name, "<p>"}));
      ADD_FAILURE() << "no error for " << name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("failed to create temp file: ", 0), 0u) << e.what();
    }
  }
  // The names are checked before any file is created, so tmp stays empty. The 100 ms wait leaves
  // time for a handler to start, had one been started.
  EXPECT_TRUE(fs::is_empty(tmp));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(env.root() + "/opened"));
}

TEST_F(OpenHTML, UnwritableTempFolderFailsToCreate) {
  fs::remove_all(tmp);
  // With a regular file where the folder should be, open fails with an errno other than EEXIST.
  // That error is thrown at once rather than retried with another number.
  testing::WriteFileBytes(tmp, "a file where the folder should be");
  try {
    app->OpenHTMLInBrowser("report", "x");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to create temp file: ", 0), 0u) << e.what();
  }
}

TEST_F(OpenHTML, MissingHandlerIsReported) {
  env.Set("OSTREL_URL_OPENER", env.root() + "/no-such-program");
  // A handler that cannot be started reaches a direct caller as an Error.
  EXPECT_THROW(app->OpenHTMLInBrowser("report", "x"), Error);
}

TEST_F(OpenHTML, WrongArgumentTypeRejectsBeforeRunning) {
  // The argument types are checked before the body runs, so a number in place of the name creates
  // no file.
  EXPECT_THROW(Invoke(*app, "OpenHTMLInBrowser", Json::array({42, "<p>"})), Error);
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace ostrel::app
