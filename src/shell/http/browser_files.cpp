/*
 * Carries files between the app's calls and the page. Open emits a serve:open-file event and
 * blocks its thread until the page uploads a file through Upload and Receive, cancels, or goes
 * away. Save makes an empty private file for the app to write; when the call finishes, the file is
 * offered under a ticket, and the page fetches it through Download and Send. mu_ guards the maps,
 * root_, stopped_ and the fields of each Waiting and Offered, and changed_ wakes blocked dialogs.
 * The thread-local current_call ties Open and Save to the Call built on the same thread.
 */
#include "shell/http/browser_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/hex.h"
#include "base/paths.h"
#include "base/random.h"

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;

// The call running on this thread, if any.
thread_local BrowserFiles::Call* current_call = nullptr;

// How often a waiting dialog looks whether its call's client is still there.
constexpr auto kLookEvery = 200ms;
// The pieces in which files are read and written.
constexpr size_t kPiece = 256 * 1024;

// Reads errno, so it must be called before anything else can change errno.
std::string Reason() { return std::strerror(errno); }

// Errors are dropped through ec, and an empty folder is skipped, so remove_all is never given "".
void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

// Owns a descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes it; false (errno set) when closing reports a failure.
  bool Close() {
    // fd is set to -1 even when closing fails, so the destructor never closes it a second time.
    int rc = ::close(fd);
    fd = -1;
    return rc == 0;
  }
};

// A new file of mode 0600 that is no link; throws Error("create PATH: …").
int CreatePrivate(const std::string& path) {
  // O_EXCL fails if the path already exists and O_NOFOLLOW refuses a final symlink, so the
  // descriptor is always for a newly made 0600 file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("create " + path + ": " + Reason());
  return fd;
}

// write may take only part of the data, so this loops; EINTR retries and any other failure throws
// with the path.
void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("write " + path + ": " + Reason());
    data += n;
    size -= static_cast<size_t>(n);
  }
}

const http::Headers& PlainHeaders() {
  static const http::Headers headers = {{"X-Content-Type-Options", "nosniff"},
                                        {"Cache-Control", "no-store"}};
  return headers;
}

// A body of JSON null with the same nosniff and no-store headers as every other answer here.
http::Plan NullReply() {
  http::Plan plan;
  plan.response.headers = PlainHeaders();
  plan.response.headers.emplace_back("Content-Type", "application/json");
  plan.response.body = "null";
  return plan;
}

// A worker's whole answer of JSON: null, or {"error": text} under status.
void WriteJson(http::Feed& feed, const http::Request& request, int status,
               const std::string& body) {
  http::Headers headers = PlainHeaders();
  headers.emplace_back("Content-Type", "application/json");
  feed.Write(http::ResponseHead(status, headers, body.size(), request.keep_alive) + body);
}

// The attachment's field for a download named name: a plain ASCII name for
// old clients and the exact one in UTF-8 (RFC 6266, RFC 5987).
std::string Disposition(const std::string& name) {
  // Example: for r "1".txt, plain is r _1_.txt and exact is r%20%221%22.txt; a byte 0xC3 becomes _
  // in plain and %C3 in exact, from c >> 4 and c & 15.
  std::string plain, exact;
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : name) {
    plain += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      exact += static_cast<char>(c);
    } else {
      exact += '%';
      exact += digits[c >> 4];
      exact += digits[c & 15];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + exact;
}

}  // namespace

std::string SafeFileName(const std::string& proposed, const std::string& fallback) {
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept;
  // "dir/a.txt" gives "a.txt", and a trailing slash leaves an empty name.
  std::string name = proposed.substr(proposed.rfind('/') + 1);
  std::string out;
  for (unsigned char c : name) {
    // Drops control bytes and DEL but keeps bytes of 0x80 and up, so UTF-8 names survive.
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  constexpr size_t kMaxName = 200;
  if (out.size() > kMaxName) {
    size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  // "." and ".." would name the folder itself or its parent.
  if (out.empty() || out == "." || out == "..") return fallback;
  return out;
}

// An open dialog, from its event to the page's answer.
struct BrowserFiles::Waiting {
  // kWaiting until an upload starts or the page cancels, kReceiving while Receive runs, kDone
  // after success, failure or cancel.
  enum class State { kWaiting, kReceiving, kDone };
  // An outliving upload is never added to the call's uploads_, so it stays until the root is
  // removed.
  bool outlives = false;
  State state = State::kWaiting;  // guarded by mu_, as the rest
  bool abandoned = false;         // the dialog stopped waiting: an upload is removed
  std::string folder;             // the upload's, once whole
  std::string path;               // "" with kDone: cancelled
  std::string error;
};

// A saved file waiting for its download.
struct BrowserFiles::Offered {
  std::string folder;
  std::string name;
  std::chrono::steady_clock::time_point until;
  bool sending = false;  // guarded by mu_
};

BrowserFiles::BrowserFiles(EmitFn emit) : emit_(std::move(emit)) {}

// Removing the root also removes outliving files and downloads still on offer.
BrowserFiles::~BrowserFiles() { RemoveFolder(root_); }

BrowserFiles::Call::Call(BrowserFiles& files, std::string page, const http::Feed& feed)
    : files_(files), page_(std::move(page)), feed_(feed), outer_(current_call) {
  current_call = this;
}

BrowserFiles::Call::~Call() {
  current_call = outer_;
  for (const auto& folder : uploads_) RemoveFolder(folder);
  // Only saves that Finish never handled are still listed here.
  for (const auto& save : saves_) {
    if (!save.outlives) RemoveFolder(save.folder);
  }
}

// Clearing saves_ keeps the destructor from removing folders that were just offered.
void BrowserFiles::Call::Finish(bool ok) {
  for (const auto& save : saves_) {
    if (save.outlives) continue;  // stays in the private folder
    if (ok) {
      files_.Offer(page_, save.folder, save.name);
    } else {
      RemoveFolder(save.folder);
    }
  }
  saves_.clear();
}

// The root is made once, lazily, under mu_; later folders are ROOT/1, ROOT/2 and so on, each of
// mode 0700.
std::string BrowserFiles::NewFolder() {
  std::lock_guard lock(mu_);
  if (root_.empty()) {
    std::string pattern = paths::TempDir() + "/ostrel-serve-XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then holds the made
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw Error("cannot make a private folder in " + paths::TempDir() + ": " + Reason());
    }
    root_ = pattern;
  }
  std::string folder = root_ + "/" + std::to_string(++next_folder_);
  if (::mkdir(folder.c_str(), 0700) != 0) throw Error("mkdir " + folder + ": " + Reason());
  return folder;
}

std::string BrowserFiles::Open(const app::FileDialogOptions& o) {
  Call* call = current_call;
  // Outside a call, or without a page, Open answers "" as if cancelled.
  if (call == nullptr || call->page_.empty()) return "";
  auto waiting = std::make_shared<Waiting>();
  waiting->outlives = o.outlives_call;
  const std::string ticket = HexEncode(RandomBytes(16));
  {
    std::lock_guard lock(mu_);
    if (stopped_) return "";
    // Throws instead of queueing once kMaxWaiting dialogs are open.
    if (waiting_.size() >= kMaxWaiting) throw Error("too many file dialogs are open at once");
    waiting_[ticket] = waiting;
  }
  Json filters = Json::array();
  for (const auto& f : o.filters) filters.push_back({{"name", f.name}, {"patterns", f.patterns}});
  // Emitted without mu_ held.
  emit_("serve:open-file",
        Json::array({Json{
            {"page", call->page_}, {"ticket", ticket}, {"title", o.title}, {"filters", filters}}}));

  // Wakes on changed_, and also every kLookEvery to look at the feed.
  std::unique_lock lock(mu_);
  while (waiting->state != Waiting::State::kDone && !stopped_) {
    // A page that went (closed, reloaded) answers no more; an upload that
    // has begun ends on its own, whole or cut off.
    if (waiting->state == Waiting::State::kWaiting &&
        (call->feed_.gone() || call->feed_.peer_closed())) {
      break;
    }
    changed_.wait_for(lock, kLookEvery);
  }
  // Erased under mu_, so no later Upload or Cancel can find the ticket.
  waiting_.erase(ticket);
  if (waiting->state != Waiting::State::kDone) {
    // Set under mu_; Receive then removes the upload instead of handing it over.
    waiting->abandoned = true;
    return "";
  }
  // A failed upload is rethrown on the calling thread.
  if (!waiting->error.empty()) throw Error(waiting->error);
  if (waiting->path.empty()) return "";
  if (!waiting->outlives) call->uploads_.push_back(waiting->folder);
  return waiting->path;
}

std::string BrowserFiles::Save(const app::FileDialogOptions& o) {
  Call* call = current_call;
  if (call == nullptr || call->page_.empty()) return "";
  {
    std::lock_guard lock(mu_);
    if (stopped_) return "";
  }
  // Falls back to "download" when the proposed name is unusable.
  const std::string name = SafeFileName(o.default_name, "download");
  const std::string folder = NewFolder();
  const std::string path = folder + "/" + name;
  try {
    // Made here with its mode, which saving over it keeps (base/files.h).
    Fd file{CreatePrivate(path)};
    // A failure that close reports is treated as a failed save.
    if (!file.Close()) throw Error("close " + path + ": " + Reason());
  } catch (...) {
    RemoveFolder(folder);
    throw;
  }
  // Recorded so that Finish offers it, or Finish or the destructor removes it.
  call->saves_.push_back({folder, name, o.outlives_call});
  return path;
}

void BrowserFiles::Offer(const std::string& page, const std::string& folder,
                         const std::string& name) {
  const std::string ticket = HexEncode(RandomBytes(16));
  {
    std::lock_guard lock(mu_);
    // Expired offers are swept only here and in Download.
    DropExpired();
    auto offered = std::make_shared<Offered>();
    offered->folder = folder;
    offered->name = name;
    offered->until = std::chrono::steady_clock::now() + kDownloadWait;
    offered_[ticket] = std::move(offered);
  }
  emit_("serve:download", Json::array({Json{{"page", page}, {"ticket", ticket}, {"name", name}}}));
}

void BrowserFiles::DropExpired() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = offered_.begin(); it != offered_.end();) {
    // An offer being sent is kept past its time, so its file is not removed under Send.
    if (!it->second->sending && it->second->until <= now) {
      RemoveFolder(it->second->folder);
      it = offered_.erase(it);
    } else {
      ++it;
    }
  }
}

http::Plan BrowserFiles::Upload(const http::Request& request, const std::string& ticket) {
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(ticket);
    // Unknown, already taken and cancelled tickets get the same 404.
    if (it == waiting_.end() || it->second->state != Waiting::State::kWaiting) {
      return http::ErrorPlan(404, "no file dialog waits for this upload");
    }
    // Checked before the state changes, so an oversized upload leaves the dialog waiting.
    if (request.content_length > kMaxUpload) return http::ErrorPlan(413, "request body too large");
    waiting = it->second;
    // Taken now, so that a second upload for it is refused.
    waiting->state = Waiting::State::kReceiving;
  }
  http::Plan plan;
  plan.kind = http::Plan::Kind::kWork;
  plan.body_limit = kMaxUpload;
  plan.stream_body = true;
  // The shared_ptr keeps the Waiting alive even after Open has erased its ticket.
  plan.work = [this, waiting](http::Request& call, http::Feed& feed) {
    Receive(waiting, call, feed);
  };
  return plan;
}

void BrowserFiles::Receive(const std::shared_ptr<Waiting>& waiting, http::Request& request,
                           http::Feed& feed) {
  std::string name;
  if (const std::string* given = request.Header("x-ostrel-file-name")) {
    // A name that fails to decode is cleared, so it becomes "upload".
    if (!http::PercentDecode(*given, false, name)) name.clear();
  }
  name = SafeFileName(name, "upload");
  std::string folder, path, error;
  try {
    folder = NewFolder();
    path = folder + "/" + name;
    Fd file{CreatePrivate(path)};
    std::vector<char> buffer(kPiece);
    // Reads until Read returns 0.
    while (size_t n = request.body_stream->Read(buffer.data(), buffer.size())) {
      WriteAll(file.fd, buffer.data(), n, path);
    }
    if (!file.Close()) throw Error("close " + path + ": " + Reason());
  } catch (const std::exception& e) {
    error = std::string("upload failed: ") + e.what();
    // Gone before the dialog says it failed.
    RemoveFolder(folder);
    folder.clear();
  }
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    // When Open has given up, nothing is handed over and kept stays false.
    if (!waiting->abandoned) {
      if (error.empty()) {
        waiting->folder = folder;
        waiting->path = path;
        kept = true;
      } else {
        waiting->error = error;
      }
    }
    // kDone is set even for an abandoned dialog, and Open no longer reads it then.
    waiting->state = Waiting::State::kDone;
  }
  changed_.notify_all();
  // Runs without mu_ held; an empty folder is skipped.
  if (!kept) RemoveFolder(folder);
  // 500 with the error, 410 when the dialog stopped waiting, else 200 with null.
  if (!error.empty()) {
    WriteJson(feed, request, 500, DumpJson(Json{{"error", error}}));
  } else if (!kept) {
    WriteJson(feed, request, 410, DumpJson(Json{{"error", "the file dialog is no longer open"}}));
  } else {
    WriteJson(feed, request, 200, "null");
  }
}

http::Plan BrowserFiles::Cancel(const std::string& ticket) {
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(ticket);
    if (it == waiting_.end() || it->second->state != Waiting::State::kWaiting) {
      return http::ErrorPlan(404, "no file dialog waits for this upload");
    }
    // kDone with no path and no error makes Open return "".
    it->second->state = Waiting::State::kDone;  // no path: cancelled
  }
  changed_.notify_all();
  return NullReply();
}

http::Plan BrowserFiles::Download(const std::string& ticket) {
  std::shared_ptr<Offered> offered;
  {
    std::lock_guard lock(mu_);
    DropExpired();
    auto it = offered_.find(ticket);
    if (it == offered_.end()) return http::ErrorPlan(404, "no such download");
    // Only one send of an offer runs at a time.
    if (it->second->sending) return http::ErrorPlan(409, "the download is already being sent");
    offered = it->second;
    offered->sending = true;
  }
  http::Plan plan;
  plan.kind = http::Plan::Kind::kWork;
  // The connection ends with the file, so that a file cut short by a failed
  // read shows as cut, not as the start of another answer.
  plan.close_after = true;
  // The ticket is captured so a whole send can erase its offer.
  plan.work = [this, ticket, offered](http::Request& call, http::Feed& feed) {
    Send(ticket, offered, call, feed);
  };
  return plan;
}

void BrowserFiles::Send(const std::string& ticket, const std::shared_ptr<Offered>& offered,
                        const http::Request& request, http::Feed& feed) {
  const std::string path = offered->folder + "/" + offered->name;
  bool whole = false;
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    WriteJson(feed, request, 500, DumpJson(Json{{"error", "open " + path + ": " + Reason()}}));
  } else {
    http::Headers headers = PlainHeaders();
    headers.emplace_back("Content-Type", "application/octet-stream");
    headers.emplace_back("Content-Disposition", Disposition(offered->name));
    // The size from fstat at open is promised as the length.
    const size_t size = static_cast<size_t>(st.st_size);
    bool going = feed.Write(http::ResponseHead(200, headers, size, request.keep_alive));
    size_t sent = 0;
    while (going && sent < size) {
      // Pieces are the smaller of kPiece and what remains: a 600 KiB file goes as 256, 256 and 88
      // KiB.
      std::string piece(std::min(kPiece, size - sent), '\0');
      ssize_t n = ::read(file.fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the length is promised: the client sees the answer cut short
      piece.resize(static_cast<size_t>(n));
      sent += piece.size();
      going = feed.Write(std::move(piece));
    }
    // Whole only when every write succeeded and every promised byte was read.
    whole = going && sent == size;
  }
  {
    std::lock_guard lock(mu_);
    // Unless whole, the offer stays for another try until it expires.
    offered->sending = false;
    if (whole) offered_.erase(ticket);
  }
  if (whole) RemoveFolder(offered->folder);
}

// Sets stopped_ and wakes every Open; a dialog not yet done returns "" and is marked abandoned,
// and later Opens and Saves return "".
void BrowserFiles::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace ostrel::shell
