// settings::Service — the program's configuration: flat text keys with text
// values, read with built-in defaults and written through to the store.
//
// "aiApiKey" is kept encrypted at rest (base/secret.h). Stateless apart from
// the store, so any number of calls may run at once.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace ostrel::settings {

// The defaults table, in its order.
const std::vector<std::pair<std::string, std::string>>& Defaults();

class Service {
 public:
  explicit Service(store::Store& store) : store_(store) {}

  // The stored value when one can be read and is not empty; else the key's
  // default; else "". Throws only for a stored secret the key file does not
  // open: Error("stored AI key cannot be decrypted: the key file has changed
  // or is damaged").
  std::string Get(const std::string& key) const;
  // Stores the value (insert or replace). Throws Error("setting key is empty"),
  // the undecryptable error for a sealed secret handed back that the key does
  // not open, Protect's error ("key file <path> is missing: …" when sealed
  // values are stored but the key is gone) or the store's error.
  void Set(const std::string& key, const std::string& value);
  // Every key of the defaults table, and no other, with what Get gives for
  // it; a secret the key does not open gives its default.
  std::map<std::string, std::string> GetAll() const;

 private:
  // "" when absent or unreadable; throws for an undecryptable secret.
  std::string Stored(const std::string& key) const;
  store::Store& store_;
};

}  // namespace ostrel::settings
