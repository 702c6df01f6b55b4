#include "connection/manager.h"

#include <mutex>

#include "base/random.h"
#include "base/secret.h"
#include "connection/route.h"

namespace ostrel::connection {
namespace {

// A stored password in clear. One that carries the protection mark but does
// not open throws the undecryptable error when strict; otherwise it stays the
// stored text, which Save recognises and refuses, so it is never sealed again.
std::string OpenSecret(const std::string& stored, bool strict) {
  try {
    return secret::Unprotect(stored);
  } catch (const Error& e) {
    if (strict || !e.Is(ErrorKind::kUndecryptable)) throw;
    return stored;
  }
}

// The saved connection with its password and SSH password in clear (see
// OpenSecret).
Connection OpenSecrets(Connection c, bool strict) {
  c.password = OpenSecret(c.password, strict);
  c.ssh_password = OpenSecret(c.ssh_password, strict);
  return c;
}

}  // namespace

std::string Manager::Seal(const std::string& value, std::optional<bool>& may_create_key) {
  if (secret::IsProtected(value)) {
    // A sealed value handed back (e.g. a record of the list saved again): it
    // is kept as it is when the key opens it, and refused when it does not,
    // since sealing it again would bury the password for good.
    secret::Unprotect(value);
    return value;
  }
  if (value.empty()) return "";
  // A new key is made only while nothing stored needs the old one.
  if (!may_create_key) may_create_key = !store_.HoldsValueWithPrefix(std::string(secret::kPrefix));
  return secret::Protect(value, *may_create_key);
}

std::string Manager::Save(const ConnectionConfig& config) {
  ConnectionConfig c = config;
  if (c.id.empty()) c.id = NewUuid();
  try {
    std::optional<bool> may_create_key;
    c.password = Seal(c.password, may_create_key);
    c.ssh_password = Seal(c.ssh_password, may_create_key);
    store_.SaveConnection(c);
  } catch (const std::exception& e) {
    throw Wrap("failed to save connection", e);
  }
  return c.id;
}

std::optional<std::vector<Connection>> Manager::List(bool strict) {
  std::optional<std::vector<Connection>> list = store_.ListConnections();
  if (list) {
    for (Connection& c : *list) c = OpenSecrets(std::move(c), strict);
  }
  return list;
}

Connection Manager::Get(const std::string& id) {
  std::optional<Connection> found = store_.GetConnection(id);
  if (!found) throw Error("connection not found: " + id);
  return OpenSecrets(std::move(*found), true);
}

void Manager::Delete(const std::string& id) {
  try {
    Disconnect(id);
  } catch (const std::exception&) {
  }
  store_.DeleteConnection(id);
}

void Manager::Connect(const Context& ctx, const std::string& id) {
  if (IsConnected(id)) return;
  Connection saved = Get(id);
  std::shared_ptr<driver::Driver> drv;
  try {
    drv = registry_.Create(saved.type);
  } catch (const std::exception& e) {
    throw Wrap("failed to create driver", e);
  }
  Active active;
  try {
    active = Open(ctx, drv, saved);
  } catch (const std::exception& e) {
    throw Wrap("failed to connect", e);
  }
  bool kept;
  {
    std::unique_lock lock(mu_);
    kept = active_.emplace(id, active).second;
  }
  if (!kept) {
    // Another Connect for this id won the race; its driver and tunnel stay.
    try {
      Close(active);
    } catch (const std::exception&) {
    }
  }
}

Manager::Active Manager::Open(const Context& ctx, std::shared_ptr<driver::Driver> drv,
                              const ConnectionConfig& config) {
  Route route = OpenRoute(config);
  try {
    drv->Connect(ctx, route.config);
  } catch (...) {
    if (route.tunnel) route.tunnel->Close();
    throw;
  }
  return {std::move(drv), std::move(route.tunnel)};
}

void Manager::Close(const Active& active) {
  try {
    active.driver->Disconnect();
  } catch (...) {
    if (active.tunnel) active.tunnel->Close();
    throw;
  }
  if (active.tunnel) active.tunnel->Close();
}

void Manager::Disconnect(const std::string& id) {
  Active active;
  {
    std::unique_lock lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return;
    active = std::move(it->second);
    active_.erase(it);
  }
  Close(active);
}

std::shared_ptr<driver::Driver> Manager::GetDriver(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second.driver;
}

bool Manager::IsConnected(const std::string& id) const { return GetDriver(id) != nullptr; }

void Manager::TestConnection(const Context& ctx, const ConnectionConfig& config) {
  std::shared_ptr<driver::Driver> drv;
  try {
    drv = registry_.Create(config.type);
  } catch (const std::exception& e) {
    throw Wrap("unsupported driver", e);
  }
  Active active;
  try {
    active = Open(ctx, drv, config);
  } catch (const std::exception& e) {
    throw Wrap("connection failed", e);
  }
  std::optional<Error> ping_error;
  try {
    drv->Ping(ctx);
  } catch (const std::exception& e) {
    ping_error = Wrap("ping failed", e);
  }
  try {
    Close(active);
  } catch (const std::exception&) {
  }
  if (ping_error) throw *ping_error;
}

void Manager::DisconnectAll() {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, active] : active_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    try {
      Disconnect(id);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace ostrel::connection
