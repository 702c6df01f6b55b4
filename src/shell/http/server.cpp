#include "shell/http/server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/error.h"
#include "base/random.h"
#include "shell/assets.h"

namespace ostrel::shell {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void SendError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(DumpJson(Json{{"error", text}}), "application/json");
}

// Appends one line to the file OSTREL_SERVE_DIALOG_LOG names, when set: the
// dialog's kind, title, proposed name and filters as a JSON object, so that
// a test can tell which dialogs opened (and that none did).
void LogDialog(const char* kind, const app::FileDialogOptions& o) {
  const char* file = std::getenv("OSTREL_SERVE_DIALOG_LOG");
  if (file == nullptr || *file == '\0') return;
  Json filters = Json::array();
  for (const auto& f : o.filters) filters.push_back({{"name", f.name}, {"patterns", f.patterns}});
  std::string line = DumpJson(Json{{"kind", kind},
                                   {"title", o.title},
                                   {"defaultName", o.default_name},
                                   {"filters", filters}}) +
                     "\n";
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::ofstream(file, std::ios::app | std::ios::binary) << line;
}

// The test answer of a dialog, or "" (cancelled) when none is set.
std::string DialogAnswer(const char* kind, const app::FileDialogOptions& o) {
  LogDialog(kind, o);
  const char* file = std::getenv("OSTREL_SERVE_DIALOG_ANSWER");
  if (file == nullptr || *file == '\0') return "";
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  return line;
}

}  // namespace

std::string HttpFrontDoor::OpenFileDialog(const app::FileDialogOptions& o) {
  return DialogAnswer("open", o);
}
std::string HttpFrontDoor::SaveFileDialog(const app::FileDialogOptions& o) {
  return DialogAnswer("save", o);
}

HttpFrontDoor::HttpFrontDoor(app::App& app)
    : app_(app),
      server_(std::make_unique<httplib::Server>()),
      token_(Hex(RandomBytes(32))),
      gate_([this](const std::string& encoded) { Broadcast(encoded); }) {
  // One pool thread per open connection (event streams stay open), calls
  // answered without Nagle delay, and long keep-alive for the page's calls.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(10000);
  Route();
}

HttpFrontDoor::~HttpFrontDoor() { Stop(); }

int HttpFrontDoor::Bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw Error("cannot bind 127.0.0.1 on a free port");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      throw Error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  return port_;
}

void HttpFrontDoor::Run() { server_->listen_after_bind(); }

void HttpFrontDoor::Stop() {
  stopping_ = true;
  {
    std::lock_guard lock(subs_mu_);
    for (const auto& sub : subs_) sub->cv.notify_all();
  }
  server_->stop();
}

std::string HttpFrontDoor::PageUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

void HttpFrontDoor::Emit(const std::string& name, const Json& args) { gate_.Publish(name, args); }

void HttpFrontDoor::Broadcast(const std::string& encoded) {
  std::lock_guard lock(subs_mu_);
  for (const auto& sub : subs_) {
    std::lock_guard sub_lock(sub->mu);
    sub->queue.push_back(encoded);
    sub->cv.notify_all();
  }
}

void HttpFrontDoor::Subscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard listen(listen_mu_);
  size_t count;
  {
    std::lock_guard lock(subs_mu_);
    subs_.insert(sub);
    count = subs_.size();
  }
  if (count == 1) gate_.SetListening(true);
}

void HttpFrontDoor::Unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard listen(listen_mu_);
  size_t count;
  {
    std::lock_guard lock(subs_mu_);
    subs_.erase(sub);
    count = subs_.size();
  }
  if (count == 0) gate_.SetListening(false);
}

void HttpFrontDoor::Route() {
  // Host and Origin: only pages of this very server, never another site
  // that resolves a name to 127.0.0.1 or posts to it from a browser.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Answers travel over loopback only, where compressing costs far more than
    // it saves: brotli at the library's quality takes seconds on a large query
    // result. The library compresses whenever the browser offers an encoding,
    // so the offer is dropped here; the request object is the server's own,
    // handed to this handler as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      SendError(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
        SendError(res, 403, "forbidden origin");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/rpc/([A-Za-z0-9_]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!SameSecret(req.get_header_value("X-Ostrel-Token"), token_)) {
                    SendError(res, 401, "missing or wrong token");
                    return;
                  }
                  CallReply reply = AnswerCall(app_, req.matches[1], req.body);
                  res.status = reply.status;
                  res.set_content(reply.body, "application/json");
                });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!SameSecret(req.get_param_value("token"), token_)) {
      SendError(res, 401, "missing or wrong token");
      return;
    }
    auto sub = std::make_shared<Subscriber>();
    res.set_header("X-Accel-Buffering", "no");
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            // Subscribed once the stream is open, so kept events come first.
            *first = false;
            static const std::string hello = ": ready\n\n";
            if (!sink.write(hello.data(), hello.size())) return false;
            Subscribe(sub);
          }
          std::string out;
          {
            std::unique_lock lock(sub->mu);
            sub->cv.wait_for(lock, std::chrono::seconds(1),
                             [&] { return !sub->queue.empty() || stopping_.load(); });
            if (stopping_) {
              sink.done();
              return false;
            }
            if (sub->queue.empty()) out = ": keep-alive\n\n";
            while (!sub->queue.empty()) {
              out += "data: " + sub->queue.front() + "\n\n";
              sub->queue.pop_front();
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) { Unsubscribe(sub); });
  });

  server_->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = FindAsset(req.path);
    if (!asset) {
      SendError(res, 404, "not found");
      return;
    }
    res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(asset->mime).c_str());
  });
}

}  // namespace ostrel::shell
