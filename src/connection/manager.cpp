#include "connection/manager.h"

#include <mutex>

namespace ostrel::connection {

std::shared_ptr<driver::Driver> Manager::GetDriver(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second;
}

bool Manager::IsConnected(const std::string& id) const { return GetDriver(id) != nullptr; }

void Manager::Disconnect(const std::string& id) {
  std::shared_ptr<driver::Driver> drv;
  {
    std::unique_lock lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end()) throw Error("connection not active: " + id);
    drv = std::move(it->second);
    active_.erase(it);
  }
  drv->Disconnect();
}

void Manager::DisconnectAll() {
  std::map<std::string, std::shared_ptr<driver::Driver>> all;
  {
    std::unique_lock lock(mu_);
    all.swap(active_);
  }
  for (auto& [id, drv] : all) {
    try {
      drv->Disconnect();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace ostrel::connection
