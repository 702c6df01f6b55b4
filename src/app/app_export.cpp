// The bound operations that end in a file the user chooses: the SQL dump of
// a database, files the page makes (text or Base64 bytes), and the export
// and import of the saved connections.
#include <memory>

#include "app/app.h"
#include "app/save_body.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/random.h"
#include "base/time.h"

namespace ostrel::app {

namespace {

// Saved files other than the connection export: owner writes, all read.
constexpr mode_t kSavedFileMode = 0644;
// The connection export holds readable passwords: the owner's alone.
constexpr mode_t kConnectionFileMode = 0600;

const FileDialogOptions::Filter kConnectionFilter = {"Ostrel Connection Export (*.json)",
                                                     {"*.json"}};

// The connection export file: version, time of export, the configurations.
constexpr int64_t kExportVersion = 1;

}  // namespace

void App::ExportDatabase(const std::string& id, const std::string& database,
                         const driver::DumpOptions& options) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  std::unique_ptr<driver::TextReader> dump;
  try {
    dump = drv->DumpDatabase(ctx_, database, options);
  } catch (const std::exception& e) {
    throw Wrap("dump failed", e);
  }
  // The dump goes to a file of our own as it arrives, so that its size costs
  // disk, not memory; the dialog shows only once it is complete.
  std::unique_ptr<files::TempFile> file;
  try {
    file = std::make_unique<files::TempFile>();
    std::string chunk;
    while (dump->Read(chunk, 1 << 18)) {
      file->Write(chunk);
      chunk.clear();
    }
  } catch (const std::exception& e) {
    throw Wrap("read dump", e);
  }
  dump.reset();
  drv.reset();

  FileDialogOptions o;
  o.title = "Export Database";
  o.default_name = database + ".sql";
  o.filters = {{"SQL Files (*.sql)", {"*.sql"}}, {"All Files (*.*)", {"*"}}};
  o.create_folders = true;
  const std::string path = shell_ ? shell_->SaveFileDialog(o) : "";
  if (path.empty()) return;
  file->MoveTo(path, kSavedFileMode);
}

void App::SaveFileAs(const std::string& default_name, const std::string& filter_name,
                     const std::string& filter_pattern, const std::string& content) {
  Call call(*this);
  FileDialogOptions o;
  o.title = "Export Data";
  o.default_name = default_name;
  o.filters = {{filter_name, {filter_pattern}}};
  o.create_folders = true;
  const std::string path = shell_ ? shell_->SaveFileDialog(o) : "";
  if (path.empty()) return;
  files::WriteFile(path, content, kSavedFileMode);
}

void App::SaveBinaryFileAs(const std::string& default_name, const std::string& filter_name,
                           const std::string& filter_pattern, const std::string& base64_content) {
  std::string bytes;
  try {
    bytes = Base64Decode(base64_content);
  } catch (const std::exception& e) {
    throw Wrap("failed to decode content", e);
  }
  SaveFileAs(default_name, filter_name, filter_pattern, bytes);
}

void App::SaveFileFrom(bool binary, Input& body) {
  Call call(*this);
  files::TempFile file;
  class ToFile : public Output {
   public:
    explicit ToFile(files::TempFile& file) : file_(file) {}
    bool Write(std::string_view bytes) override {
      file_.Write(bytes);
      return true;
    }

   private:
    files::TempFile& file_;
  } out(file);
  SaveArguments args = ReadSaveBody(body, binary, out);
  FileDialogOptions o;
  o.title = "Export Data";
  o.default_name = args.default_name;
  o.filters = {{args.filter_name, {args.filter_pattern}}};
  o.create_folders = true;
  const std::string path = shell_ ? shell_->SaveFileDialog(o) : "";
  if (path.empty()) return;
  file.MoveTo(path, kSavedFileMode);
}

void App::ExportConnections() {
  Call call(*this);
  // Readable passwords or none: a password the key does not open fails it.
  auto list = conn_mgr_->List(true);
  if (!list || list->empty()) throw Error("no connections to export");
  Json connections = Json::array();
  for (const auto& c : *list) {
    // The configuration only: the store's creation and update times stay.
    connections.push_back(Json(static_cast<const driver::ConnectionConfig&>(c)));
  }
  Json record = Json::object();
  record["version"] = kExportVersion;
  record["exportedAt"] = Time::Now().FormatLocal();
  record["connections"] = std::move(connections);
  std::string text;
  try {
    text = record.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    throw Wrap("marshal export", e);
  }

  FileDialogOptions o;
  o.title = "Export Connections";
  o.default_name = "ostrel-connections.json";
  o.filters = {kConnectionFilter};
  const std::string path = shell_ ? shell_->SaveFileDialog(o) : "";
  if (path.empty()) return;
  files::WriteFile(path, text, kConnectionFileMode);
}

int64_t App::ImportConnections() {
  Call call(*this);
  FileDialogOptions o;
  o.title = "Import Connections";
  o.filters = {kConnectionFilter};
  std::string path;
  try {
    path = shell_ ? shell_->OpenFileDialog(o) : "";
  } catch (const std::exception&) {
    return 0;
  }
  if (path.empty()) return 0;

  std::string text;
  try {
    text = files::ReadFile(path);
  } catch (const std::exception& e) {
    throw Wrap("read file", e);
  }
  int64_t version = 0;
  std::vector<driver::ConnectionConfig> configs;
  try {
    Json record = ParseJson(text);
    if (!record.is_null() && !record.is_object()) {
      throw Error(std::string("the file holds ") + (record.is_array() ? "an " : "a ") +
                  record.type_name() + ", not an object");
    }
    if (record.is_object()) {
      json_field::Read(record, "version", version);
      json_field::Read(record, "connections", configs);
    }
  } catch (const std::exception& e) {
    throw Wrap("invalid export file", e);
  }
  if (version != kExportVersion) {
    throw Error("unsupported export version " + std::to_string(version));
  }
  int64_t saved = 0;
  for (auto& c : configs) {
    // A new id every time: importing a file twice gives two copies.
    c.id = NewUuid();
    try {
      conn_mgr_->Save(c);
      ++saved;
    } catch (const std::exception&) {
      // This one is skipped; the others go on.
    }
  }
  return saved;
}

}  // namespace ostrel::app
