// ostrel-serve's front door: the page and the bound operations over HTTP on
// 127.0.0.1, for tests in a real browser and for people who prefer a tab.
//
//   GET  /…              the embedded page's files
//   POST /rpc/<Name>     a bound call: body = JSON array of the arguments,
//                        header X-Ostrel-Token = the token
//   GET  /events?token=  Server-Sent Events, each data line {"name","data"}
//
// Every request must name this server in Host (127.0.0.1:<port> or
// localhost:<port>) and, when it carries an Origin, come from that origin;
// calls and the event stream also need the random token made at each start.
// Events emitted while no page listens are kept until one does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/app.h"
#include "shell/bridge.h"

namespace httplib {
class Server;
}

namespace ostrel::shell {

class HttpFrontDoor : public app::Shell {
 public:
  explicit HttpFrontDoor(app::App& app);
  ~HttpFrontDoor() override;
  HttpFrontDoor(const HttpFrontDoor&) = delete;
  HttpFrontDoor& operator=(const HttpFrontDoor&) = delete;

  // Binds 127.0.0.1 on port (0: a free one) and returns the port. Throws
  // Error when the port cannot be bound.
  int Bind(int port);
  // Serves until Stop; returns once every connection has ended.
  void Run();
  // Safe from any thread and from a signal-watching thread.
  void Stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address to open: http://127.0.0.1:<port>/#token=<token>
  std::string PageUrl() const;

  void Emit(const std::string& name, const Json& args) override;

  // ostrel-serve has no native dialogs: they answer as cancelled, unless the
  // environment names OSTREL_SERVE_DIALOG_ANSWER, a file whose first line is
  // read at each dialog as the chosen path (a missing file is a cancel).
  // With OSTREL_SERVE_DIALOG_LOG set, each dialog appends one line to the
  // file it names: a JSON object of kind ("open" or "save"), title,
  // defaultName and filters (name, patterns). Browser tests use both.
  std::string OpenFileDialog(const app::FileDialogOptions& options) override;
  std::string SaveFileDialog(const app::FileDialogOptions& options) override;

 private:
  struct Subscriber {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
  };
  void Route();
  void Subscribe(const std::shared_ptr<Subscriber>& sub);
  void Unsubscribe(const std::shared_ptr<Subscriber>& sub);
  void Broadcast(const std::string& encoded);

  app::App& app_;
  std::unique_ptr<httplib::Server> server_;
  std::string token_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};

  EventGate gate_;
  std::mutex listen_mu_;  // subscribing and unsubscribing, with the gate's state
  std::mutex subs_mu_;
  std::set<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace ostrel::shell
