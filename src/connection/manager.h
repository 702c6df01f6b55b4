// connection::Manager — the saved connections and the map of active drivers.
//
// Every operation that acts on a live connection finds its driver here.
// Active drivers are shared-owned: a call still inside a driver keeps it
// alive while Disconnect runs. The map is guarded by a reader-writer lock
// held only around the map access, never while a driver connects,
// disconnects or runs. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "driver/registry.h"
#include "store/store.h"

namespace ostrel::connection {

class Manager {
 public:
  Manager(store::Store& store, driver::Registry& registry) : store_(store), registry_(registry) {}
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The active driver of an open connection, or null.
  std::shared_ptr<driver::Driver> GetDriver(const std::string& id) const;
  bool IsConnected(const std::string& id) const;
  // Closes an open connection; throws Error("connection not active: <id>")
  // when it is not open, or the driver's error after removing it.
  void Disconnect(const std::string& id);
  // Closes every open connection, ignoring each driver's error.
  void DisconnectAll();

 private:
  store::Store& store_;
  driver::Registry& registry_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<driver::Driver>> active_;
};

}  // namespace ostrel::connection
