#include "driver/registry.h"

#include <mutex>

namespace ostrel::driver {

void Registry::Register(const DriverType& type, DriverFactory factory, const Dialect* dialect) {
  std::unique_lock lock(mu_);
  kinds_[type] = Kind{std::move(factory), dialect};
}

std::shared_ptr<Driver> Registry::Create(const DriverType& type) const {
  std::shared_lock lock(mu_);
  auto it = kinds_.find(type);
  if (it == kinds_.end()) throw Error("unsupported driver type: " + type);
  return it->second.factory();
}

const Dialect* Registry::DialectOf(const DriverType& type) const {
  std::shared_lock lock(mu_);
  auto it = kinds_.find(type);
  return it == kinds_.end() ? nullptr : it->second.dialect;
}

std::vector<DriverType> Registry::Available() const {
  std::shared_lock lock(mu_);
  std::vector<DriverType> types;
  types.reserve(kinds_.size());
  for (const auto& [type, kind] : kinds_) types.push_back(type);
  return types;
}

}  // namespace ostrel::driver
