// The file dialogs of ostrel-serve, answered through the browser tab whose
// call opened them. A browser shows no path and takes none, so the files
// travel as bytes and live in a private folder of this server (mode 0700,
// in the temporary folder), each file (mode 0600) in a folder of its own:
//
// - an open dialog sends the page the event "serve:open-file"
//   {page, ticket, title, filters}; the page picks a file with the browser's
//   picker and uploads it (POST /upload/<ticket>), or says it was cancelled
//   (DELETE /upload/<ticket>). The body is written to the file as it
//   arrives, never held whole; the dialog then answers with the file's path,
//   named here after the browser's name for it. The operation reads the file
//   and it is removed when the call ends, unless the dialog's path outlives
//   the call (FileDialogOptions::outlives_call): such a file stays until the
//   server stops.
// - a save dialog answers with the path of a new empty file named after the
//   proposed name; once the call has succeeded the page gets the event
//   "serve:download" {page, ticket, name} and downloads the file
//   (GET /download/<ticket>), which is removed once sent whole, or
//   kDownloadWait after it was offered, or when the server stops. A failed
//   call's file is removed at once; one that outlives the call is kept, and
//   not offered (nothing is in it yet).
//
// A dialog belongs to the page named by the call's X-Ostrel-Page field
// (the events carry it, so that other tabs leave it alone); a call without
// one (no page made it) gets every dialog cancelled. An open dialog waits
// until the page answers, the call's client goes, or Stop. The tickets are
// 128 random bits, handed out only over the token-protected event stream;
// the front door checks Host, Origin and (for uploads) the token first.
// Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "shell/http/http_server.h"

namespace ostrel::shell {

class BrowserFiles {
 public:
  using EmitFn = std::function<void(const std::string& name, const Json& args)>;
  // The largest upload: far beyond any file picked for this program (a SQL
  // dump of some gigabytes); the disk is the real bound.
  static constexpr size_t kMaxUpload = size_t(1) << 40;
  // Open dialogs waiting at once; one more fails.
  static constexpr size_t kMaxWaiting = 16;
  // How long a saved file waits for its download.
  static constexpr std::chrono::minutes kDownloadWait{10};

  explicit BrowserFiles(EmitFn emit);
  // Removes the private folder and everything in it.
  ~BrowserFiles();
  BrowserFiles(const BrowserFiles&) = delete;
  BrowserFiles& operator=(const BrowserFiles&) = delete;

  // The call running on this thread, for the dialogs it opens: which page
  // made it, and the feed of its answer (to notice that its client went).
  // Lives on the worker's stack for the call's span.
  class Call {
   public:
    Call(BrowserFiles& files, std::string page, const http::Feed& feed);
    // Removes the files of the call's open dialogs (those that do not
    // outlive it), and the saves Finish did not take.
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // The call was answered: with ok, its saved files are offered for
    // download; otherwise they are removed.
    void Finish(bool ok);

   private:
    friend class BrowserFiles;
    BrowserFiles& files_;
    const std::string page_;
    const http::Feed& feed_;
    Call* outer_;
    std::vector<std::string> uploads_;  // folders removed at the end
    struct Save {
      std::string folder;
      std::string name;
      bool outlives;
    };
    std::vector<Save> saves_;
  };

  // The shell's dialogs for the call on this thread. Open blocks until the
  // page answers: the uploaded file's path, or "" when the user cancelled,
  // the call has no page, its client went, or after Stop. Throws Error
  // ("upload failed: …") when the upload broke off, and when kMaxWaiting
  // dialogs already wait. Save returns the new file's path ("" without a
  // page or after Stop); throws Error when the file cannot be made.
  std::string Open(const app::FileDialogOptions& options);
  std::string Save(const app::FileDialogOptions& options);

  // The front door's routes, decided on the loop thread from the request's
  // head (Host, Origin and the token already checked): the upload of
  // ticket's file, its cancel, the download of a saved file. An unknown
  // ticket, or one already answered, gets 404 before any body is read.
  http::Plan Upload(const http::Request& request, const std::string& ticket);
  http::Plan Cancel(const std::string& ticket);
  http::Plan Download(const std::string& ticket);

  // Ends every waiting dialog as cancelled and cancels those opened later.
  void Stop();

 private:
  struct Waiting;
  struct Offered;

  // A new folder of its own in the private folder (made on first need);
  // throws Error.
  std::string NewFolder();
  void Receive(const std::shared_ptr<Waiting>& waiting, http::Request& request, http::Feed& feed);
  void Send(const std::string& ticket, const std::shared_ptr<Offered>& offered,
            const http::Request& request, http::Feed& feed);
  void Offer(const std::string& page, const std::string& folder, const std::string& name);
  void DropExpired();  // mu_ held

  const EmitFn emit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string root_;          // guarded by mu_: the private folder, "" until made
  uint64_t next_folder_ = 0;  // guarded by mu_
  bool stopped_ = false;      // guarded by mu_
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;  // guarded by mu_, by ticket
  std::map<std::string, std::shared_ptr<Offered>> offered_;  // guarded by mu_, by ticket
};

// The base name a file of the private folder takes after the name the page
// or the dialog proposes: the part after the last '/', without control
// characters, at most 200 bytes (cut at a character's start); fallback when
// nothing usable is left ("", ".", "..").
std::string SafeFileName(const std::string& proposed, const std::string& fallback);

}  // namespace ostrel::shell
