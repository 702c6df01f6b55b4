// A stand-in web service on 127.0.0.1 (cpp-httplib) for the tests of the
// HTTP client and of what talks to the maker's service: it records every
// request (method, path, headers, body bytes) and answers as the test
// scripted it — a status with a body, a stall, a redirect, or a large body.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class HttpStandIn {
 public:
  struct Request {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  HttpStandIn() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.method, req.path, req.headers, req.body});
      }
      if (stall_ms > 0) {
        for (int waited = 0; waited < stall_ms && !stopping_; waited += 10) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      std::lock_guard lock(mu_);
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, content_type_);
    };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpStandIn() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // The next replies: status, body and content type; a Location header when set.
  void Reply(int status, std::string body, std::string content_type = "application/json",
             std::string location = "") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
    location_ = std::move(location);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Milliseconds each request waits before it is answered (ends early when the
  // stand-in stops).
  std::atomic<int> stall_ms{0};

 private:
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::string location_;
  std::atomic<bool> stopping_{false};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ostrel::testing
