// ostrel-serve's front door: the page and the bound operations over HTTP on
// 127.0.0.1, for tests in a real browser and for people who prefer a tab.
//
//   GET  /…              the embedded page's files
//   POST /rpc/<Name>     a bound call: body = JSON array of the arguments,
//                        header X-Ostrel-Token = the token
//   GET  /events?token=  Server-Sent Events, each data line {"name","data"}
//   POST /upload/<ticket>, DELETE /upload/<ticket>
//                        a file picked for an open dialog, or its cancel
//                        (with the token); GET /download/<ticket>: a saved
//                        file (browser_files.h)
//
// Every request must name this server in Host (127.0.0.1:<port> or
// localhost:<port>) and, when it carries an Origin, come from that origin;
// calls and the event stream also need the random token made at each start.
// Events emitted while no page listens are kept until one does.
//
// Host, Origin and the token are checked from the request line and header
// fields, before any byte of a body is read; a call's body is capped at
// kMaxCallBody (kMaxSaveBody for the two operations that save a file). Calls run on the server's
// workers and their answers are sent as they are written; event streams hold no worker
// (http_server.h).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/app.h"
#include "shell/bridge.h"
#include "shell/http/browser_files.h"
#include "shell/http/http_server.h"

namespace ostrel::shell {

class HttpFrontDoor : public app::Shell {
 public:
  explicit HttpFrontDoor(app::App& app, http::Limits limits = {});
  ~HttpFrontDoor() override;
  HttpFrontDoor(const HttpFrontDoor&) = delete;
  HttpFrontDoor& operator=(const HttpFrontDoor&) = delete;

  // Binds 127.0.0.1 on port (0: a free one) and returns the port. Throws
  // Error when the port cannot be bound, e.g. when another process listens
  // on it ("… address already in use").
  int Bind(int port);
  // Serves until Stop; returns once every connection has ended.
  void Run();
  // Safe from any thread and from a signal-watching thread.
  void Stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address to open: http://127.0.0.1:<port>/#token=<token>
  std::string PageUrl() const;
  // The largest body of a bound call, far above any real argument list.
  static constexpr size_t kMaxCallBody = 64u << 20;
  // SaveFileAs and SaveBinaryFileAs carry a whole file the page made (the
  // JSON export of a 1,000,000-row result is about 300 MB): their cap. Their
  // bodies are read as they arrive, straight into a temporary file.
  static constexpr size_t kMaxSaveBody = 1u << 30;

  void Emit(const std::string& name, const Json& args) override;

  // ostrel-serve has no native dialogs: the page that made the call answers
  // them with the browser's picker and downloads (browser_files.h). When the
  // environment names OSTREL_SERVE_DIALOG_ANSWER, that file's first line is
  // read at each dialog as the chosen path instead (a missing file is a
  // cancel). With OSTREL_SERVE_DIALOG_LOG set, each dialog appends one line
  // to the file it names: a JSON object of kind ("open" or "save"), title,
  // defaultName and filters (name, patterns). Browser tests use both.
  std::string OpenFileDialog(const app::FileDialogOptions& options) override;
  std::string SaveFileDialog(const app::FileDialogOptions& options) override;
  // Ends the dialogs that wait for the page as cancelled, and cancels later
  // ones, so that the calls in flight can end (before App::Shutdown).
  void StopDialogs();

 private:
  http::Plan Route(const http::Request& request);
  void Subscribe(const std::shared_ptr<http::Feed>& stream);
  void Unsubscribe(const std::shared_ptr<http::Feed>& stream);
  void Broadcast(const std::string& encoded);

  app::App& app_;
  std::string token_;
  int port_ = 0;

  EventGate gate_;
  std::mutex listen_mu_;  // subscribing and unsubscribing, with the gate's state
  std::mutex subs_mu_;
  std::set<std::shared_ptr<http::Feed>> subs_;  // guarded by subs_mu_
  BrowserFiles files_;
  std::unique_ptr<http::HttpServer> server_;  // last: its workers end before the rest
};

}  // namespace ostrel::shell
