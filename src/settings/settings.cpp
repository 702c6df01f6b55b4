#include "settings/settings.h"

#include "base/error.h"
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
  std::string value;
  try {
    value = store_.GetSetting(key);
  } catch (const std::exception&) {
    return "";
  }
  return IsSecret(key) ? secret::Unprotect(value, "AI key") : value;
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
  if (key.empty()) throw Error("setting key is empty");
  if (!IsSecret(key)) {
    store_.SetSetting(key, value);
    return;
  }
  std::string sealed = value;
  if (secret::IsProtected(value)) {
    // A sealed value handed back is kept when the key opens it and refused
    // when it does not: sealing it again would lose the real key for good.
    secret::Unprotect(value, "AI key");
  } else if (!value.empty()) {
    sealed = secret::Protect(value, !store_.HoldsValueWithPrefix(std::string(secret::kPrefix)));
  }
  store_.SetSetting(key, sealed);
}

std::map<std::string, std::string> Service::GetAll() const {
  std::map<std::string, std::string> all;
  for (const auto& [key, value] : Defaults()) {
    std::string stored;
    try {
      stored = Stored(key);
    } catch (const std::exception&) {
      // A secret the key does not open is left out of the map (its default
      // shows); Get names the fault, and the page writes a key only when the
      // user changes it, so the stored value stays.
    }
    all[key] = stored.empty() ? value : stored;
  }
  return all;
}

}  // namespace ostrel::settings
