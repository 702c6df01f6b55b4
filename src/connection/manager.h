// connection::Manager — the saved connections and the map of active drivers.
//
// Saved connections live in the store's connections table; their password
// and SSH password are kept protected at rest (base/secret.h) and handed
// back in clear. One the key file does not open (missing, replaced or
// damaged) is never handed out as a password nor sealed again: Get refuses
// with "stored password cannot be decrypted: …", Save refuses it handed back. Every operation that
// acts on a live connection finds its driver here. A connection saved with SSH reaches its server
// through a tunnel the manager opens (connection/route.h) before the driver connects and closes
// after the driver disconnects or fails to connect, whatever the driver. Active drivers are
// shared-owned: a call still inside a driver keeps it alive while Disconnect runs. The map is
// guarded by a reader-writer lock held only around the map access, never while a driver connects,
// pings, disconnects or runs. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "driver/records.h"
#include "driver/registry.h"
#include "ssh/tunnel.h"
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
  // A password that is already a sealed value is kept as it is when the key
  // opens it. Throws Error("failed to save connection: …"), e.g. with "stored
  // password cannot be decrypted: …" for a sealed value the key does not open,
  // or "key file <path> is missing: …" when a new key would be needed while
  // stored values were sealed with the lost one.
  std::string Save(const ConnectionConfig& config);
  // Every saved connection, favourites first, then by name (byte order);
  // nullopt when there is none. NULLs in nullable columns read as empty. A
  // password the key does not open stays its sealed stored text (Save refuses
  // it back) unless strict, where it throws Get's error.
  std::optional<std::vector<Connection>> List(bool strict = false);
  // One saved connection; throws Error("connection not found: <id>") or
  // Error("stored password cannot be decrypted: …").
  Connection Get(const std::string& id);
  // Closes the connection when open (ignoring the driver's error) and deletes
  // it with its history. Throws the store's error.
  void Delete(const std::string& id);

  // Opens the saved connection (through its tunnel, when it has SSH) and
  // keeps its driver; succeeds at once when it is open. The driver connects
  // under ctx. Throws Get's error, Error("failed to create driver: …") or
  // Error("failed to connect: …"), which holds "failed to create SSH tunnel:
  // …" when the tunnel failed and the context's error when ctx ended first.
  // Two concurrent calls for one id end with one active driver.
  void Connect(const Context& ctx, const std::string& id);
  // Closes an open connection and then its tunnel; does nothing when it is
  // not open. The id is no longer active afterwards and the tunnel closed
  // even when the driver's Disconnect throws, which is then rethrown.
  void Disconnect(const std::string& id);
  // The active driver of an open connection, or null. The caller shares
  // ownership, so the driver stays valid after a concurrent Disconnect.
  std::shared_ptr<driver::Driver> GetDriver(const std::string& id) const;
  bool IsConnected(const std::string& id) const;
  // Connects (through a tunnel, as Connect does), pings and disconnects a
  // throw-away driver under ctx; nothing is kept. Throws Error("unsupported
  // driver: …"), Error("connection failed: …") or Error("ping failed: …").
  void TestConnection(const Context& ctx, const ConnectionConfig& config);
  // Closes every open connection, ignoring each driver's error.
  void DisconnectAll();

 private:
  // An open connection: its driver and, when it has SSH, the tunnel it uses.
  struct Active {
    std::shared_ptr<driver::Driver> driver;
    std::shared_ptr<ssh::Tunnel> tunnel;
  };
  // Connects drv under ctx through the route of config (the tunnel closed
  // again when the driver fails). Throws OpenRoute's or the driver's error.
  static Active Open(const Context& ctx, std::shared_ptr<driver::Driver> drv,
                     const ConnectionConfig& config);
  // Disconnects the driver, then closes the tunnel (also when Disconnect
  // throws, which is rethrown).
  static void Close(const Active& active);
  // The stored form of a password for Save; may_create_key is worked out at
  // the first need and kept for the other password of the same save.
  std::string Seal(const std::string& value, std::optional<bool>& may_create_key);

  store::Store& store_;
  driver::Registry& registry_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Active> active_;  // guarded by mu_
};

}  // namespace ostrel::connection
