#include "settings/settings.h"

#include "base/secret.h"

namespace ostrel::settings {
namespace {

constexpr const char* kSecretKeys[] = {"aiApiKey"};

bool IsSecret(const std::string& key) {
  for (const char* k : kSecretKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& Defaults() {
  static const std::vector<std::pair<std::string, std::string>> defaults = {
      {"theme", "dark"},
      {"pageSize", "100"},
      {"fontSize", "14"},
      {"wordWrap", "false"},
      {"autoComplete", "true"},
      {"aiEnabled", "false"},
      {"aiProvider", "openai"},
      {"aiApiKey", ""},
      {"aiModel", "gpt-4o-mini"},
      {"machineId", ""},
      {"betaLatestVersion", ""},
      {"betaDownloadURL", ""},
      {"betaStableSeenVersion", ""},
      {"betaStableDownloadURL", ""},
      {"secureMode", "false"},
      {"secureTimeout", "0"},
      {"secureLostFocus", "false"},
      {"securePassword", ""},
      {"ostrelSshIntegration", "false"},
      {"schemaLayout", "database"},
  };
  return defaults;
}

std::string Service::Stored(const std::string& key) const {
  try {
    std::string value = store_.GetSetting(key);
    return IsSecret(key) ? secret::Unprotect(value) : value;
  } catch (const std::exception&) {
    return "";
  }
}

std::string Service::Get(const std::string& key) const {
  std::string value = Stored(key);
  if (!value.empty()) return value;
  for (const auto& [k, v] : Defaults()) {
    if (k == key) return v;
  }
  return "";
}

void Service::Set(const std::string& key, const std::string& value) {
  store_.SetSetting(key, IsSecret(key) ? secret::Protect(value) : value);
}

std::map<std::string, std::string> Service::GetAll() const {
  std::map<std::string, std::string> all;
  for (const auto& [key, value] : Defaults()) {
    std::string stored = Stored(key);
    all[key] = stored.empty() ? value : stored;
  }
  return all;
}

}  // namespace ostrel::settings
