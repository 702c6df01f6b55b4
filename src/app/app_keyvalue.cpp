// The bound operations only key-value and document stores serve: reading one
// key, running one command from its words, and moving a collection (for
// Redis, a whole database) to and from a JSON file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "base/files.h"
#include "base/time.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

constexpr mode_t kSavedFileMode = 0644;

const std::vector<FileDialogOptions::Filter> kJsonFilters = {{"JSON Files (*.json)", {"*.json"}},
                                                             {"All Files (*.*)", {"*"}}};

// The same value with every object's members sorted by name.
nlohmann::json Sorted(const Json& v);

// A record with its own members sorted by name and every value inside kept
// as it is: a MongoDB document's nested fields keep their stored order.
Json SortedTop(const Json& record) {
  if (!record.is_object()) return record;
  std::vector<std::string> keys;
  for (const auto& [k, e] : record.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = record.at(k);
  return out;
}

nlohmann::json Sorted(const Json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, e] : v.items()) out[k] = Sorted(e);
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(Sorted(e));
    return out;
  }
  return nlohmann::json::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// One record as an element of the export file: indented by two spaces per
// level, one level in; nested objects sorted too unless keep_nested.
std::string ElementText(const Json& record, bool keep_nested) {
  std::string text;
  try {
    text = keep_nested
               ? SortedTop(record).dump(2, ' ', false, Json::error_handler_t::replace)
               : Sorted(record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    throw Wrap("marshal JSON", e);
  }
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

driver::KeyValue App::GetKeyValue(const std::string& id, const std::string& database,
                                  const std::string& key) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  auto& kv = drv->Require<driver::KeyValueStore>();
  return kv.GetKeyValue(ctx_, database, key);
}

driver::QueryResult App::ExecuteRedisCommand(const std::string& id, const std::string& database,
                                             const std::vector<std::string>& words) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  auto& kv = drv->Require<driver::KeyValueStore>();
  if (words.empty()) throw Error("empty command");
  driver::QueryResult r = kv.RunCommand(ctx_, database, words);
  store::QueryHistoryEntry entry;
  entry.connection_id = id;
  // One line that the query tab runs again as the same command, whatever
  // bytes its words hold.
  entry.query = kv.CommandLine(words);
  entry.duration = r.duration / 1'000'000;
  entry.row_count = r.rows ? static_cast<int64_t>(r.rows->size()) : 0;
  for (const auto& row : r.rows.value_or(std::vector<driver::Row>{}))
    if (row.size() == 2 && row[1].is_string() &&
        row[1].get<std::string>().rfind("(error) ", 0) == 0 && entry.error.empty())
      entry.error = row[1].get<std::string>().substr(8);
  try {
    store_->AddQueryHistory(entry);
  } catch (const std::exception&) {
    // The history is a convenience; the command's own outcome stands.
  }
  return r;
}

void App::CreateCollection(const std::string& id, const std::string& database,
                           const std::string& name) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  drv->Require<driver::CollectionCreator>().CreateCollection(ctx_, database, name);
}

void App::CreateIndex(const std::string& id, const std::string& database,
                      const std::string& collection, const std::string& keys_json,
                      const std::string& options_json) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  drv->Require<driver::CollectionCreator>().CreateIndex(ctx_, database, collection, keys_json,
                                                        options_json);
}

void App::DropIndex(const std::string& id, const std::string& database,
                    const std::string& collection, const std::string& name) {
  Call call(*this);
  auto drv = ActiveDriver(id);
  drv->Require<driver::CollectionCreator>().DropIndex(ctx_, database, collection, name);
}

void App::ExportCollectionJSON(const std::string& id, const std::string& database,
                               const std::string& collection) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  auto& exporter = drv->Require<driver::JSONExporter>("this driver does not support JSON export");
  // Records go to a file of our own as they arrive, so that a database of
  // any size costs disk, not memory; the dialog shows once it is complete.
  // A document's nested fields keep their stored order.
  const bool keep_nested = exporter.KeepsNestedOrder();
  files::TempFile file;
  bool first = true;
  file.Write("[");
  exporter.ExportJSON(ctx_, database, collection, [&](const Json& record) {
    file.Write(first ? "\n" : ",\n");
    file.Write(ElementText(record, keep_nested));
    first = false;
  });
  file.Write(first ? "]" : "\n]");
  drv.reset();

  FileDialogOptions o;
  o.title = "Export to JSON";
  o.default_name = (collection.empty() ? database : collection) + ".json";
  o.filters = kJsonFilters;
  o.create_folders = true;
  const std::string path = shell_ ? shell_->SaveFileDialog(o) : "";
  if (path.empty()) return;
  file.MoveTo(path, kSavedFileMode);
}

int64_t App::ImportJSONToCollection(const std::string& id, const std::string& database,
                                    const std::string& collection) {
  Call call(*this);
  auto drv = ActiveDriver(id, kNotConnectedShort);
  auto& exporter = drv->Require<driver::JSONExporter>("this driver does not support JSON import");
  FileDialogOptions o;
  o.title = "Import JSON File";
  o.filters = kJsonFilters;
  const std::string path = shell_ ? shell_->OpenFileDialog(o) : "";
  if (path.empty()) return 0;

  auto open = [&]() {
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*in) throw Error("read file: open " + path + ": " + std::strerror(errno));
    return JsonArrayReader([in, path](std::string& out, size_t max) {
      size_t old = out.size();
      out.resize(old + max);
      in->read(out.data() + old, static_cast<std::streamsize>(max));
      out.resize(old + static_cast<size_t>(in->gcount()));
      if (in->bad()) throw Error("read file: " + path + ": " + std::strerror(errno));
      return in->gcount() > 0;
    });
  };
  const char* kNotArray = "invalid JSON: file must contain a JSON array of objects";
  // First the whole file is checked, so that a malformed file changes nothing.
  int64_t count = 0;
  {
    JsonArrayReader check = open();
    Json record;
    try {
      while (check.Next(record)) {
        if (!record.is_object()) throw Error(kNotArray);
        ++count;
      }
    } catch (const Error& e) {
      if (std::string(e.what()).rfind("read file: ", 0) == 0) throw;
      throw Error(kNotArray);
    }
  }
  if (count == 0) throw Error("JSON file contains no records");
  JsonArrayReader records = open();
  return exporter.ImportJSON(ctx_, database, collection,
                             [&](Json& record) { return records.Next(record); });
}

}  // namespace ostrel::app
