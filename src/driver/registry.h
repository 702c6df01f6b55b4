// Registry — the map from driver type to what the program has for it: the
// factory that makes its drivers, and the dialect those drivers speak.
//
// The only place where the set of supported server kinds is decided; a layer
// above the drivers that needs a type's SQL rules without a driver at hand
// finds its dialect here. Safe for concurrent use: Create, DialectOf and
// Available share a reader lock, Register takes the writer lock. Factories
// must not call back into the registry.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "driver/dialect.h"
#include "driver/driver.h"

namespace ostrel::driver {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds the type's factory and dialect (null for a type whose commands are
  // not SQL), replacing both as registered earlier for the same type. The
  // dialect must outlive the registry.
  void Register(const DriverType& type, DriverFactory factory, const Dialect* dialect = nullptr);
  // A new driver from the type's factory; throws
  // Error("unsupported driver type: <type>") when none is registered.
  std::shared_ptr<Driver> Create(const DriverType& type) const;
  // The type's dialect; null for a type without SQL or with no registration.
  const Dialect* DialectOf(const DriverType& type) const;
  // Every registered type once, in no particular order.
  std::vector<DriverType> Available() const;

 private:
  struct Kind {
    DriverFactory factory;
    const Dialect* dialect = nullptr;
  };
  mutable std::shared_mutex mu_;
  std::map<DriverType, Kind> kinds_;  // guarded by mu_
};

}  // namespace ostrel::driver
