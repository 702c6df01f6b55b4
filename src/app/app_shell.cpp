// App's bound operations that reach the operating system through the window
// shell: file dialogs and showing an HTML document in the default browser;
// and the window's own needs of App (the update message of the menu).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/bindings.h"
#include "app/launch.h"
#include "base/build_info.h"
#include "base/paths.h"
#include "base/random.h"

namespace ostrel::app {

// A shell without native dialogs answers as if the user cancelled.
void Shell::MessageDialog(const std::string&, const std::string&) {}
void Shell::OpenURL(const std::string&) {}
std::string Shell::OpenFileDialog(const FileDialogOptions&) { return ""; }
std::string Shell::SaveFileDialog(const FileDialogOptions&) { return ""; }

namespace {

// "All Files" matches every file, also those without an extension.
FileDialogOptions::Filter AllFiles() { return {"All Files (*.*)", {"*"}}; }

FileDialogOptions SQLiteDialog(std::string title) {
  FileDialogOptions o;
  o.title = std::move(title);
  o.filters = {{"SQLite Databases (*.db, *.sqlite, *.sqlite3)", {"*.db", "*.sqlite", "*.sqlite3"}},
               AllFiles()};
  return o;
}

}  // namespace

std::string App::BrowseSQLiteFile() {
  Call call(*this);
  if (!shell_) return "";
  FileDialogOptions o = SQLiteDialog("Select SQLite Database");
  o.outlives_call = true;  // the connection opens the file
  return shell_->OpenFileDialog(o);
}

std::string App::CreateSQLiteFile() {
  Call call(*this);
  if (!shell_) return "";
  FileDialogOptions o = SQLiteDialog("Create New SQLite Database");
  o.default_name = "database.db";
  o.create_folders = true;
  o.outlives_call = true;  // the connection makes the file
  return shell_->SaveFileDialog(o);
}

std::string App::BrowseCertFile() {
  Call call(*this);
  if (!shell_) return "";
  FileDialogOptions o;
  o.title = "Select Certificate/Key File";
  o.show_hidden = true;
  o.outlives_call = true;  // the connection reads the file
  return shell_->OpenFileDialog(o);
}

void App::OpenHTMLInBrowser(const std::string& name, const std::string& html) {
  Call call(*this);
  if (name.find('/') != std::string::npos) {
    throw Error("failed to create temp file: pattern contains path separator");
  }
  if (name.find('\0') != std::string::npos) {
    throw Error("failed to create temp file: pattern contains NUL");
  }
  const std::string dir = paths::TempDir();
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    std::string bytes = RandomBytes(4);
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof n);
    path = dir + "/" + name + "-" + std::to_string(n) + ".html";
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
      throw Error("failed to create temp file: open " + path + ": " + std::strerror(errno));
    }
  }
  if (fd < 0) throw Error("failed to create temp file: open " + path + ": file exists");
  {
    // The browser reads the file after this call returns; it goes at shut-down.
    std::lock_guard lock(temp_mu_);
    temp_files_.push_back(path);
  }
  size_t done = 0;
  while (done < html.size()) {
    ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw Error("failed to write temp file: write " + path + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    throw Error("failed to write temp file: close " + path + ": " + std::strerror(errno));
  }
  OpenWithSystemHandler(path);
}

std::string App::CheckForUpdatesMessage() {
  Call call(*this);
  try {
    beta_->CheckUpdate(ctx_, settings_->Get("machineId"));
  } catch (const std::exception& e) {
    return std::string("The update check failed: ") + e.what();
  }
  beta::BetaInfo info = beta_->Info();
  if (info.stable_available) {
    return "Version " + info.stable_version + " is now available.\n\nVisit " +
           build::DownloadUrl() + " to download the latest release.";
  }
  if (info.update_required) return "A new beta build " + info.latest_version + " is available.";
  return "OstrelDB is up to date.";
}

}  // namespace ostrel::app
