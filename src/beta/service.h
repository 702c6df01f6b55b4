// beta::Service — the update check against the maker's web service.
//
// Remembers the answer in the settings. Safe for concurrent use.
#pragma once

#include <string>

#include "settings/settings.h"

namespace ostrel::beta {

class Service {
 public:
  Service(settings::Service& settings, std::string version, std::string channel)
      : settings_(settings), version_(std::move(version)), channel_(std::move(channel)) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The channel is exactly "beta".
  bool IsBeta() const { return channel_ == "beta"; }
  const std::string& version() const { return version_; }
  const std::string& channel() const { return channel_; }

  // Asks the maker's service whether a newer build exists and remembers the
  // answer in the settings. Throws Error when the exchange fails.
  void CheckUpdate(const std::string& machine_id);

 private:
  settings::Service& settings_;
  std::string version_;
  std::string channel_;
};

}  // namespace ostrel::beta
