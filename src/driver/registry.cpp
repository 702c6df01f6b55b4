#include "driver/registry.h"

#include <mutex>

namespace ostrel::driver {

void Registry::Register(const DriverType& type, DriverFactory factory) {
  std::unique_lock lock(mu_);
  factories_[type] = std::move(factory);
}

std::shared_ptr<Driver> Registry::Create(const DriverType& type) const {
  std::shared_lock lock(mu_);
  auto it = factories_.find(type);
  if (it == factories_.end()) throw Error("unsupported driver type: " + type);
  return it->second();
}

std::vector<DriverType> Registry::Available() const {
  std::shared_lock lock(mu_);
  std::vector<DriverType> types;
  types.reserve(factories_.size());
  for (const auto& [type, factory] : factories_) types.push_back(type);
  return types;
}

}  // namespace ostrel::driver
