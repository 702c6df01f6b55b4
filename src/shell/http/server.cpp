#include "shell/http/server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/random.h"
#include "shell/answer_blocks.h"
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

// Every answer carries these; errors are {"error": text} like a call's.
const http::Headers& CommonHeaders() {
  static const http::Headers headers = {{"X-Content-Type-Options", "nosniff"},
                                        {"Cache-Control", "no-store"}};
  return headers;
}

http::Plan Reply(int status, std::string_view content_type, std::string body) {
  http::Plan plan;
  plan.response.status = status;
  plan.response.headers = CommonHeaders();
  plan.response.headers.emplace_back("Content-Type", content_type);
  plan.response.body = std::move(body);
  return plan;
}

// The page's name for itself on a call (X-Ostrel-Page): letters, digits,
// '-' and '_', at most 64; anything else names no page.
std::string PageOf(const http::Request& request) {
  const std::string* page = request.Header("x-ostrel-page");
  if (page == nullptr || page->empty() || page->size() > 64) return "";
  for (char c : *page) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return "";
  }
  return *page;
}

// A transfer's ticket in a path: 32 lower-case hex digits.
bool IsTicket(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// The request field by which the page asks for a big answer in blocks, and
// the answer's field that says it comes so.
constexpr const char* kBlocksField = "x-ostrel-blocks";
constexpr const char* kBlocksHeader = "X-Ostrel-Blocks";
// Blocks of about this many bytes of the answer.
constexpr size_t kBlockBytes = size_t(1) << 20;
// The request field by which the page asks for a query's rows in column
// blocks, and the answer's field that says they come so (its body then the
// lines of driver::ColumnWriter, sent on as they are written).
constexpr const char* kColumnsField = "x-ostrel-columns";
constexpr const char* kColumnsHeader = "X-Ostrel-Columns";

// A call's answer as AnswerCall writes it: small answers go out whole with
// their length; once an answer outgrows one piece it is sent in chunks as it
// is written, so that memory does not grow with it (HTTP/1.0 clients, which
// know no chunks, get it whole). A page that asks for blocks gets such an
// answer, when it succeeds, as the blocks of shell/answer_blocks.h, each
// followed by a line feed (a block holds none), so that it decodes each one
// while the next is on its way.
class CallWriter : public ReplyStream {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  CallWriter(http::Feed& feed, bool keep_alive, bool chunks, bool blocks = false,
             bool columns = false)
      : feed_(feed),
        keep_alive_(keep_alive),
        chunks_(chunks),
        want_blocks_(blocks && chunks && !columns),
        columns_(columns) {}

  void Begin(int status) override { status_ = status; }
  int status() const { return status_; }

  bool Write(std::string_view bytes) override {
    if (!chunks_) {
      pending_.append(bytes);
      return true;
    }
    if (blocks_) {
      if (!gone_) blocks_->Append(bytes);
      SendBlocks();
      return !gone_;
    }
    // Small pieces are gathered; a large one goes out in chunks of at most
    // kPiece without being gathered first.
    while (!bytes.empty() && !gone_) {
      size_t take = std::min(bytes.size(), kPiece - pending_.size());
      if (pending_.empty() && take == kPiece) {
        Send(bytes.substr(0, take));
      } else {
        pending_.append(bytes.substr(0, take));
        if (pending_.size() == kPiece) SendPending();
      }
      bytes.remove_prefix(take);
      if (blocks_) {
        // The answer has just begun going out in blocks: the rest follows it.
        if (!gone_ && !bytes.empty()) blocks_->Append(bytes);
        SendBlocks();
        break;
      }
    }
    return !gone_;
  }

  void Finish() {
    if (gone_) return;
    if (!chunked_) {
      std::string out = Head(pending_.size());
      out += pending_;
      feed_.Write(std::move(out));
      return;
    }
    if (blocks_) {
      blocks_->Finish();
      SendBlocks();
    } else if (!pending_.empty()) {
      SendPending();
    }
    if (!gone_) feed_.Write("0\r\n\r\n");
  }

 private:
  std::string Head(std::optional<size_t> length, bool blocks = false) const {
    http::Headers headers = CommonHeaders();
    headers.emplace_back("Content-Type", "application/json");
    if (blocks) headers.emplace_back(kBlocksHeader, "1");
    if (columns_ && status_ == 200) headers.emplace_back(kColumnsHeader, "1");
    return http::ResponseHead(status_, headers, length, keep_alive_);
  }

  void Send(std::string_view piece) {
    std::string out;
    if (!chunked_) {
      chunked_ = true;
      if (want_blocks_ && status_ == 200) {
        // From here on the answer goes through the blocks; the writer takes
        // each one as it is complete, so none waits to be taken.
        blocks_ = std::make_unique<AnswerBlocks>(kBlockBytes, SIZE_MAX / 2);
        if (!feed_.Write(Head(std::nullopt, true))) gone_ = true;
        if (!gone_) blocks_->Append(piece);
        SendBlocks();
        return;
      }
      out = Head(std::nullopt);
    }
    out += http::Chunk(piece);
    if (!feed_.Write(std::move(out))) gone_ = true;
  }

  void SendBlocks() {
    std::string block;
    while (!gone_ && blocks_->TryTake(block) == AnswerBlocks::Take::kBlock) {
      block += '\n';
      if (!feed_.Write(http::Chunk(block))) gone_ = true;
      block.clear();
    }
  }

  void SendPending() {
    Send(pending_);
    pending_.clear();
  }

  http::Feed& feed_;
  bool keep_alive_;
  bool chunks_;
  bool want_blocks_;
  bool columns_;
  std::unique_ptr<AnswerBlocks> blocks_;
  int status_ = 500;
  bool chunked_ = false;
  bool gone_ = false;
  std::string pending_;
};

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

// The test answer of a dialog when OSTREL_SERVE_DIALOG_ANSWER names a file:
// its first line, or "" (cancelled) when it has none.
std::optional<std::string> TestAnswer() {
  const char* file = std::getenv("OSTREL_SERVE_DIALOG_ANSWER");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  return line;
}

}  // namespace

std::string HttpFrontDoor::OpenFileDialog(const app::FileDialogOptions& o) {
  LogDialog("open", o);
  if (auto answer = TestAnswer()) return *answer;
  return files_.Open(o);
}

std::string HttpFrontDoor::SaveFileDialog(const app::FileDialogOptions& o) {
  LogDialog("save", o);
  if (auto answer = TestAnswer()) return *answer;
  return files_.Save(o);
}

HttpFrontDoor::HttpFrontDoor(app::App& app, http::Limits limits)
    : app_(app),
      token_(Hex(RandomBytes(32))),
      gate_([this](const std::string& encoded) { Broadcast(encoded); }),
      files_([this](const std::string& name, const Json& args) { Emit(name, args); }),
      server_(std::make_unique<http::HttpServer>(
          [this](const http::Request& request) { return Route(request); }, limits)) {}

HttpFrontDoor::~HttpFrontDoor() { Stop(); }

int HttpFrontDoor::Bind(int port) {
  port_ = server_->Listen(port);
  return port_;
}

void HttpFrontDoor::Run() { server_->Run(); }

void HttpFrontDoor::Stop() {
  StopDialogs();
  server_->Stop();
}

void HttpFrontDoor::StopDialogs() { files_.Stop(); }

std::string HttpFrontDoor::PageUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_;
}

void HttpFrontDoor::Emit(const std::string& name, const Json& args) { gate_.Publish(name, args); }

void HttpFrontDoor::Broadcast(const std::string& encoded) {
  std::string chunk = http::Chunk("data: " + encoded + "\n\n");
  std::lock_guard lock(subs_mu_);
  for (const auto& stream : subs_) stream->Write(chunk, /*wait=*/false);
}

void HttpFrontDoor::Subscribe(const std::shared_ptr<http::Feed>& stream) {
  std::lock_guard listen(listen_mu_);
  size_t count;
  {
    std::lock_guard lock(subs_mu_);
    subs_.insert(stream);
    count = subs_.size();
  }
  if (count == 1) gate_.SetListening(true);
}

void HttpFrontDoor::Unsubscribe(const std::shared_ptr<http::Feed>& stream) {
  std::lock_guard listen(listen_mu_);
  size_t count;
  {
    std::lock_guard lock(subs_mu_);
    if (subs_.erase(stream) == 0) return;
    count = subs_.size();
  }
  if (count == 0) gate_.SetListening(false);
}

// Decides on a request from its line and header fields alone: nothing of a
// body is read before Host, Origin and the token have passed.
http::Plan HttpFrontDoor::Route(const http::Request& request) {
  // Host and Origin: only pages of this very server, never another site
  // that resolves a name to 127.0.0.1 or posts to it from a browser.
  const std::string port = std::to_string(port_);
  const std::string* host = request.Header("host");
  if (request.HeaderCount("host") != 1 ||
      (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) {
    return http::ErrorPlan(403, "forbidden host");
  }
  if (const std::string* origin = request.Header("origin")) {
    if (request.HeaderCount("origin") != 1 ||
        (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port)) {
      return http::ErrorPlan(403, "forbidden origin");
    }
  }
  // Answers travel over loopback only, where compressing costs far more than
  // it saves: none is ever compressed, whatever the browser offers.

  const std::string& path = request.path;
  if (request.method == "POST" && path.rfind("/rpc/", 0) == 0) {
    std::string name = path.substr(5);
    bool valid = !name.empty();
    for (char c : name) {
      valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    }
    if (valid) {
      const std::string* token = request.Header("x-ostrel-token");
      if (!token || !SameSecret(*token, token_))
        return http::ErrorPlan(401, "missing or wrong token");
      http::Plan plan;
      plan.kind = http::Plan::Kind::kWork;
      // A save's body (a whole file) is read as it arrives, never whole.
      const bool saves = StreamsBody(name);
      plan.body_limit = saves ? kMaxSaveBody : kMaxCallBody;
      plan.stream_body = saves;
      plan.work = [this, name](http::Request& call, http::Feed& feed) {
        const std::string* blocks = call.Header(kBlocksField);
        const std::string* columns = call.Header(kColumnsField);
        const app::AnswerForm form = AnswerFormFor(name, columns != nullptr && *columns == "1");
        CallWriter writer(feed, call.keep_alive, call.minor_version >= 1,
                          blocks != nullptr && *blocks == "1", form == app::AnswerForm::kColumns);
        // The dialogs the call opens are the page's that made it.
        BrowserFiles::Call files(files_, PageOf(call), feed);
        if (call.body_stream) {
          AnswerStreamedCall(app_, name, *call.body_stream, writer);
        } else {
          AnswerCall(app_, name, call.body, writer, form);
        }
        files.Finish(writer.status() == 200);
        writer.Finish();
      };
      return plan;
    }
  }

  // A file for an open dialog, or its cancel, from the page that holds the
  // token; a saved file's download, by its ticket alone (a link cannot
  // carry the token in a field; the ticket came over the event stream).
  constexpr std::string_view kUpload = "/upload/", kDownload = "/download/";
  if ((request.method == "POST" || request.method == "DELETE") && path.rfind(kUpload, 0) == 0 &&
      IsTicket(std::string_view(path).substr(kUpload.size()))) {
    const std::string* token = request.Header("x-ostrel-token");
    if (!token || !SameSecret(*token, token_))
      return http::ErrorPlan(401, "missing or wrong token");
    const std::string ticket = path.substr(kUpload.size());
    return request.method == "POST" ? files_.Upload(request, ticket) : files_.Cancel(ticket);
  }
  if (request.method == "GET" && path.rfind(kDownload, 0) == 0 &&
      IsTicket(std::string_view(path).substr(kDownload.size()))) {
    return files_.Download(path.substr(kDownload.size()));
  }

  if (request.method == "GET" && path == "/events") {
    if (!SameSecret(request.Param("token"), token_)) {
      return http::ErrorPlan(401, "missing or wrong token");
    }
    http::Plan plan;
    plan.kind = http::Plan::Kind::kStream;
    plan.response.headers = CommonHeaders();
    plan.response.headers.emplace_back("Content-Type", "text/event-stream");
    plan.response.headers.emplace_back("X-Accel-Buffering", "no");
    plan.open = [this](const std::shared_ptr<http::Feed>& stream) {
      // Subscribed once the stream is open, so kept events come first.
      stream->Write(http::Chunk(": ready\n\n"), /*wait=*/false);
      Subscribe(stream);
    };
    plan.close = [this](const std::shared_ptr<http::Feed>& stream) { Unsubscribe(stream); };
    plan.idle_bytes = http::Chunk(": keep-alive\n\n");
    plan.end_bytes = "0\r\n\r\n";
    return plan;
  }

  if (request.method == "GET" || request.method == "HEAD") {
    const Asset* asset = FindAsset(path);
    if (!asset) return http::ErrorPlan(404, "not found");
    http::Plan plan = Reply(200, asset->mime, "");
    plan.response.body_view = asset->bytes;
    return plan;
  }
  return http::ErrorPlan(404, "not found");
}

}  // namespace ostrel::shell
