// connection::Manager — the saved connections and the map of active drivers.
//
// Saved connections live in the store's connections table; their password
// and SSH password are kept protected at rest (base/secret.h) and handed
// back in clear. Every operation that acts on a live connection finds its
// driver here. Active drivers are shared-owned: a call still inside a driver
// keeps it alive while Disconnect runs. The map is guarded by a reader-writer
// lock held only around the map access, never while a driver connects, pings,
// disconnects or runs. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "driver/records.h"
#include "driver/registry.h"
#include "store/store.h"

namespace ostrel::connection {

using driver::Connection;
using driver::ConnectionConfig;

class Manager {
 public:
  Manager(store::Store& store, driver::Registry& registry) : store_(store), registry_(registry) {}
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Inserts the connection, or replaces every stored value of an existing id
  // but its creation time. An empty id gets a new UUID. Returns the id.
  // Throws Error("failed to save connection: …").
  std::string Save(const ConnectionConfig& config);
  // Every saved connection, favourites first, then by name (byte order);
  // nullopt when there is none. NULLs in nullable columns read as empty.
  std::optional<std::vector<Connection>> List();
  // One saved connection; throws Error("connection not found: <id>").
  Connection Get(const std::string& id);
  // Closes the connection when open (ignoring the driver's error) and deletes
  // it with its history. Throws the store's error.
  void Delete(const std::string& id);

  // Opens the saved connection and keeps its driver; succeeds at once when it
  // is open. Throws Get's error, Error("failed to create driver: …") or
  // Error("failed to connect: …"). Two concurrent calls for one id end with
  // one active driver.
  void Connect(const std::string& id);
  // Closes an open connection; does nothing when it is not open. The id is no
  // longer active afterwards even when the driver's Disconnect throws, which
  // is then rethrown.
  void Disconnect(const std::string& id);
  // The active driver of an open connection, or null. The caller shares
  // ownership, so the driver stays valid after a concurrent Disconnect.
  std::shared_ptr<driver::Driver> GetDriver(const std::string& id) const;
  bool IsConnected(const std::string& id) const;
  // Connects, pings and disconnects a throw-away driver; nothing is kept.
  // Throws Error("unsupported driver: …"), Error("connection failed: …") or
  // Error("ping failed: …").
  void TestConnection(const ConnectionConfig& config);
  // Closes every open connection, ignoring each driver's error.
  void DisconnectAll();

 private:
  store::Store& store_;
  driver::Registry& registry_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<driver::Driver>> active_;
};

}  // namespace ostrel::connection
