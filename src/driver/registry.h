// Registry — the map from driver type to the factory that makes its drivers.
//
// The only place where the set of supported server kinds is decided. Safe for
// concurrent use: Create and Available share a reader lock, Register takes
// the writer lock. Factories must not call back into the registry.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "driver/driver.h"

namespace ostrel::driver {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds the factory, replacing one registered earlier for the same type.
  void Register(const DriverType& type, DriverFactory factory);
  // A new driver from the type's factory; throws
  // Error("unsupported driver type: <type>") when none is registered.
  std::shared_ptr<Driver> Create(const DriverType& type) const;
  // Every registered type once, in no particular order.
  std::vector<DriverType> Available() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<DriverType, DriverFactory> factories_;  // guarded by mu_
};

}  // namespace ostrel::driver
