// ai::Service — the AI assistant's client for the OpenAI and Anthropic services.
//
// Holds its own HTTP settings; safe for concurrent use.
#pragma once

#include <chrono>

namespace ostrel::ai {

class Service {
 public:
  explicit Service(std::chrono::seconds http_timeout) : http_timeout_(http_timeout) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::chrono::seconds http_timeout() const { return http_timeout_; }

 private:
  std::chrono::seconds http_timeout_;
};

}  // namespace ostrel::ai
