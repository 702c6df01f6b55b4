// RecordingShell — a window shell for tests of App that records what App
// sends it: each event as "<name> <JSON of its argument>", each message dialog
// as "<title>|<message>", each URL opened. Safe to use from several threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace ostrel::testing {

class RecordingShell : public app::Shell {
 public:
  void Emit(const std::string& name, const Json& args) override {
    std::lock_guard lock(mu_);
    events_.push_back(name + " " + DumpJson(args));
    cv_.notify_all();
  }
  void MessageDialog(const std::string& title, const std::string& message) override {
    std::lock_guard lock(mu_);
    dialogs_.push_back(title + "|" + message);
  }
  void OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
  }

  // Waits until event has been emitted or timeout passed; true when it was.
  bool WaitFor(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> dialogs() {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;   // guarded by mu_
  std::vector<std::string> dialogs_;  // guarded by mu_
  std::vector<std::string> urls_;     // guarded by mu_
};

}  // namespace ostrel::testing
