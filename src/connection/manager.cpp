#include "connection/manager.h"

#include <mutex>

#include "base/random.h"
#include "base/secret.h"
#include "base/time.h"
#include "connection/route.h"

namespace ostrel::connection {
namespace {

constexpr const char* kColumns =
    "SELECT id, name, driver_type, host, port, username, COALESCE(password, ''), "
    "database_name, file_path, use_ssl, ca_cert, client_cert, client_key, use_ssh, ssh_host, "
    "ssh_port, ssh_user, COALESCE(ssh_password, ''), ssh_key_file, color, group_name, favorite, "
    "options, created_at, updated_at, sort_order\n";

// A stored time; NULL or an empty text reads as the zero time.
Time ReadTime(const store::RowReader& row, int i) {
  std::string text = row.Text(i);
  if (text.empty()) return Time{};
  auto t = Time::Parse(text);
  if (!t) throw Error("invalid stored time: " + text);
  return *t;
}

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

// One row of kColumns. Nullable columns that hold NULL read as empty (the
// reader gives "" and 0 for NULL), so one odd row does not hide the others.
Connection ReadConnection(const store::RowReader& row, bool strict) {
  Connection c;
  c.id = row.Text(0);
  c.name = row.Text(1);
  c.type = row.Text(2);
  c.host = row.Text(3);
  c.port = static_cast<int>(row.Int(4));
  c.username = row.Text(5);
  c.password = OpenSecret(row.Text(6), strict);
  c.database = row.Text(7);
  c.file_path = row.Text(8);
  c.use_ssl = row.Int(9) != 0;
  c.ca_cert = row.Text(10);
  c.client_cert = row.Text(11);
  c.client_key = row.Text(12);
  c.use_ssh = row.Int(13) != 0;
  c.ssh_host = row.Text(14);
  c.ssh_port = static_cast<int>(row.Int(15));
  c.ssh_user = row.Text(16);
  c.ssh_password = OpenSecret(row.Text(17), strict);
  c.ssh_key_file = row.Text(18);
  c.color = row.Text(19);
  c.group = row.Text(20);
  c.favorite = row.Int(21) != 0;
  std::string options = row.Text(22);
  if (!options.empty()) {
    try {
      Json j = ParseJson(options);
      if (j.is_object()) {
        std::map<std::string, std::string> map;
        for (auto it = j.begin(); it != j.end(); ++it) {
          if (!it.value().is_string()) throw Error("options value is not text");
          map[it.key()] = it.value().get<std::string>();
        }
        c.options = std::move(map);
      } else if (!j.is_null()) {
        throw Error("options are not an object");
      }
    } catch (const std::exception&) {
      c.options.reset();  // undecodable options leave the map absent
    }
  }
  c.created_at = ReadTime(row, 23);
  c.updated_at = ReadTime(row, 24);
  c.sort_order = static_cast<int>(row.Int(25));
  return c;
}

std::string OptionsText(const std::optional<std::map<std::string, std::string>>& options) {
  if (!options) return "null";
  try {
    Json j = Json::object();
    for (const auto& [k, v] : *options) j[k] = v;
    return j.dump();  // throws on invalid UTF-8
  } catch (const std::exception&) {
    return "{}";
  }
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
    std::string options = OptionsText(c.options);
    std::string now = Time::Now().FormatSql();
    std::optional<bool> may_create_key;
    std::string password = Seal(c.password, may_create_key);
    std::string ssh_password = Seal(c.ssh_password, may_create_key);
    std::vector<store::SqlValue> values = {c.name,
                                           c.type,
                                           c.host,
                                           int64_t(c.port),
                                           c.username,
                                           password,
                                           c.database,
                                           c.file_path,
                                           int64_t(c.use_ssl),
                                           c.ca_cert,
                                           c.client_cert,
                                           c.client_key,
                                           int64_t(c.use_ssh),
                                           c.ssh_host,
                                           int64_t(c.ssh_port),
                                           c.ssh_user,
                                           ssh_password,
                                           c.ssh_key_file,
                                           c.color,
                                           c.group,
                                           int64_t(c.favorite),
                                           options};
    std::vector<store::SqlValue> params;
    params.push_back(c.id);
    params.insert(params.end(), values.begin(), values.end());
    params.push_back(now);
    params.push_back(now);
    params.push_back(int64_t(c.sort_order));
    params.insert(params.end(), values.begin(), values.end());
    params.push_back(now);
    params.push_back(int64_t(c.sort_order));
    store_.DB().Exec(
        "INSERT INTO connections (id, name, driver_type, host, port, username, password, "
        "database_name, file_path, use_ssl, ca_cert, client_cert, client_key, use_ssh, ssh_host, "
        "ssh_port, ssh_user, ssh_password, ssh_key_file, color, group_name, favorite, options, "
        "created_at, updated_at, sort_order)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT(id) DO UPDATE SET name = ?, driver_type = ?, host = ?, port = ?, "
        "username = ?, password = ?, database_name = ?, file_path = ?, use_ssl = ?, ca_cert = ?, "
        "client_cert = ?, client_key = ?, use_ssh = ?, ssh_host = ?, ssh_port = ?, ssh_user = ?, "
        "ssh_password = ?, ssh_key_file = ?, color = ?, group_name = ?, favorite = ?, "
        "options = ?, updated_at = ?, sort_order = ?",
        params);
  } catch (const std::exception& e) {
    throw Wrap("failed to save connection", e);
  }
  return c.id;
}

std::optional<std::vector<Connection>> Manager::List(bool strict) {
  std::optional<std::vector<Connection>> list;
  store_.DB().Query(std::string(kColumns) + "FROM connections ORDER BY favorite DESC, name ASC", {},
                    [&](const store::RowReader& row) {
                      if (!list) list.emplace();
                      list->push_back(ReadConnection(row, strict));
                    });
  return list;
}

Connection Manager::Get(const std::string& id) {
  std::optional<Connection> found;
  store_.DB().Query(std::string(kColumns) + "FROM connections WHERE id = ?", {id},
                    [&](const store::RowReader& row) { found = ReadConnection(row, true); });
  if (!found) throw Error("connection not found: " + id);
  return *found;
}

void Manager::Delete(const std::string& id) {
  try {
    Disconnect(id);
  } catch (const std::exception&) {
  }
  store_.DB().Exec("DELETE FROM connections WHERE id = ?", {id});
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
