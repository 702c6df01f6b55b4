#include "shell/gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/launch.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/random.h"
#include "shell/answer_blocks.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/main_thread.h"

namespace ostrel::shell::gtk {
namespace {

constexpr const char* kOrigin = "app://localhost";

// How a bound call's answer reaches the page. WebKitGTK reads a custom-scheme
// body a few KiB per main-loop turn, which costs seconds for an answer of a
// hundred MiB; replies to script messages carry a block of MiBs in one go
// (bench/channels has the figures). So an answer of up to kBlocksFrom bytes
// is the scheme's body, as is every error; a longer one is answered with
// kAnswerHeader naming a ticket, and the page takes the answer block by
// block through the script message handler kAnswerHandler while the back end
// is still writing it, and decodes each block while it waits for the next
// (shell/answer_blocks.h). No more than kMaxHeld bytes of it wait in this
// process; each reply's string stays here until JavaScriptCore collects it,
// so blocks of 1 MiB keep this process small (blocks of 2, 4 or 8 MiB were
// no faster and held more).
constexpr size_t kBlocksFrom = size_t(1) << 20;
constexpr size_t kBlockBytes = size_t(1) << 20;
constexpr size_t kMaxHeld = size_t(4) << 20;
constexpr const char* kAnswerHeader = "X-Ostrel-Answer";
// The request field by which the page asks for a query's rows in column
// blocks, and the answer's field that says they come so: the lines of
// driver::ColumnWriter, as the body or one line a block.
constexpr const char* kColumnsHeader = "X-Ostrel-Columns";
constexpr const char* kAnswerHandler = "ostrelAnswer";

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Only web addresses leave the program, to the default browser.
bool OpensInBrowser(const std::string& uri) {
  return StartsWith(uri, "http://") || StartsWith(uri, "https://") || StartsWith(uri, "mailto:");
}

// A page's request for the next block of an answer, until it is answered.
struct Asked {
  JSCContext* context;  // the message's own, where its reply is made
  WebKitScriptMessageReply* reply;
};

void Fail(const Asked& asked, const char* message) {
  webkit_script_message_reply_return_error_message(asked.reply, message);
  webkit_script_message_reply_unref(asked.reply);
  g_object_unref(asked.context);
}

class Window : public app::Shell {
 public:
  Window(app::App& app, const std::vector<app::MenuItem>& menu, const WindowOptions& options)
      : app_(app),
        menu_(menu),
        options_(options),
        gate_([this](const std::string& e) { Deliver(e); }) {}

  int Run();

  // app::Shell
  void Emit(const std::string& name, const Json& args) override { gate_.Publish(name, args); }
  void MessageDialog(const std::string& title, const std::string& message) override {
    dialogs_->Message(title, message);
  }
  void OpenURL(const std::string& url) override {
    try {
      app::OpenWithSystemHandler(url);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), e.what());
    }
  }
  std::string OpenFileDialog(const app::FileDialogOptions& o) override {
    return dialogs_->OpenFile(o);
  }
  std::string SaveFileDialog(const app::FileDialogOptions& o) override {
    return dialogs_->SaveFile(o);
  }

 private:
  void Build();
  void BuildMenu(GtkWidget* shell, const std::vector<app::MenuItem>& items, GtkAccelGroup* accel);
  void OnMenuItem(const app::MenuItem& item);
  void Close();
  void Deliver(const std::string& encoded);
  void Spawn(std::function<void()> task);

  static void OnScheme(WebKitURISchemeRequest* request, gpointer self);
  void AnswerScheme(WebKitURISchemeRequest* request);
  void AnswerWindowCall(WebKitURISchemeRequest* request, const std::string& name,
                        const std::string& body);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                      gpointer);

  // Big answers on their way in blocks, by ticket. The page may ask for the
  // next block before the one it asked for has come: the requests wait in
  // order and are answered in order.
  struct Answer {
    std::shared_ptr<AnswerBlocks> blocks;
    std::deque<Asked> asked;
  };
  std::string HoldAnswer(std::shared_ptr<AnswerBlocks> blocks);
  void AbandonAnswers();
  static gboolean OnTakeBlock(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self);
  void ServeBlocks(const std::string& ticket);

  app::App& app_;
  const std::vector<app::MenuItem>& menu_;
  WindowOptions options_;
  EventGate gate_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Dialogs> dialogs_;
  std::atomic<bool> running_{false};
  bool closed_ = false;  // main thread only

  // Threads of bound calls and menu actions, counted so that the window
  // waits for them before it goes.
  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  int tasks_ = 0;  // guarded by tasks_mu_

  std::string startup_error_;

  std::mutex answers_mu_;
  std::map<std::string, Answer> answers_;  // guarded by answers_mu_
};

void Window::Spawn(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mu_);
    ++tasks_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lock(tasks_mu_);
    if (--tasks_ == 0) tasks_cv_.notify_all();
  }).detach();
}

void Window::Deliver(const std::string& encoded) {
  // {"name":…,"data":[…]} is valid JavaScript as it stands.
  std::string js = "window.__ostrelEvent && (function(e){window.__ostrelEvent(e.name, e.data);})(" +
                   encoded + ");";
  RunOnMain([this, js] {
    if (!running_ || !view_) return;
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void Window::Close() {
  if (closed_) return;
  closed_ = true;
  dialogs_->CloseAll();
  gtk_widget_destroy(window_);
}

void Window::OnMenuItem(const app::MenuItem& item) {
  switch (item.action) {
    case app::MenuAction::kQuit:
      Close();
      return;
    case app::MenuAction::kEmit:
      app::RunMenuAction(app_, *this, item);  // never waits
      return;
    default:
      // Dialogs and the update check wait: off the main thread.
      Spawn([this, &item] { app::RunMenuAction(app_, *this, item); });
  }
}

guint KeyOf(const std::string& accelerator, GdkModifierType& mods) {
  mods = static_cast<GdkModifierType>(0);
  std::string key = accelerator;
  if (StartsWith(key, "Ctrl+")) {
    mods = GDK_CONTROL_MASK;
    key = key.substr(5);
  }
  if (key.size() != 1) return 0;
  return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
}

void Window::BuildMenu(GtkWidget* shell, const std::vector<app::MenuItem>& items,
                       GtkAccelGroup* accel) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case app::MenuItem::Kind::kEditRole:
        continue;  // the standard Edit menu: nothing of its own here
      case app::MenuItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case app::MenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        BuildMenu(sub, item.items, accel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case app::MenuItem::Kind::kItem: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        GdkModifierType mods;
        if (guint key = item.accelerator.empty() ? 0 : KeyOf(item.accelerator, mods)) {
          gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
        struct Target {
          Window* self;
          const app::MenuItem* item;
        };
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* t = static_cast<Target*>(data);
              t->self->OnMenuItem(*t->item);
            }),
            new Target{this, &item},
            [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
            static_cast<GConnectFlags>(0));
        break;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

// Header fields of an answer beside its type and Cache-Control.
using Fields = std::vector<std::pair<std::string, std::string>>;

void FinishWith(WebKitURISchemeRequest* request, int status, const std::string& mime,
                GInputStream* in, gint64 size, const Fields& fields = {}) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : fields) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void FinishWith(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes,
                const Fields& fields = {}) {
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  FinishWith(request, status, mime, in, static_cast<gint64>(g_bytes_get_size(bytes)), fields);
  g_object_unref(in);
}

void FinishWith(WebKitURISchemeRequest* request, int status, const std::string& mime,
                std::string body, const Fields& fields = {}) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  FinishWith(request, status, mime, bytes, fields);
  g_bytes_unref(bytes);
}

// A request's body read as the call's worker asks for it (a save's file).
class BodyInput : public Input {
 public:
  explicit BodyInput(GInputStream* in) : in_(in) {}
  ~BodyInput() override {
    if (in_) g_object_unref(in_);
  }
  BodyInput(const BodyInput&) = delete;
  BodyInput& operator=(const BodyInput&) = delete;
  size_t Read(char* buffer, size_t max) override {
    if (!in_) return 0;
    GError* error = nullptr;
    gssize n = g_input_stream_read(in_, buffer, max, nullptr, &error);
    if (n < 0) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw Error("read the request: " + text);
    }
    return static_cast<size_t>(n);
  }

 private:
  GInputStream* in_;
};

std::string ReadBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(in);
  return body;
}

void Window::OnScheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Window*>(self)->AnswerScheme(request);
}

void Window::AnswerScheme(WebKitURISchemeRequest* request) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool is_call = StartsWith(path, "/rpc/") || StartsWith(path, "/shell/") || path == "/ready";
  if (!is_call) {
    const Asset* asset = FindAsset(path);
    if (!asset) {
      FinishWith(request, 404, "text/plain; charset=utf-8", std::string("not found"));
      return;
    }
    GBytes* bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
    FinishWith(request, 200, std::string(asset->mime), bytes);
    g_bytes_unref(bytes);
    return;
  }

  // Calls are answered only for the embedded page of this window.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page_uri = from ? webkit_web_view_get_uri(from) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (from != view_ || !page_uri || !StartsWith(page_uri, std::string(kOrigin) + "/") ||
      (origin && std::string(origin) != kOrigin) || !method || std::string(method) != "POST") {
    FinishWith(request, 403, "application/json", DumpJson(Json{{"error", "forbidden"}}));
    return;
  }
  if (path == "/ready") {
    gate_.SetListening(true);
    FinishWith(request, 200, "application/json", std::string("null"));
    return;
  }
  if (StartsWith(path, "/shell/")) {
    AnswerWindowCall(request, path.substr(7), ReadBody(request));
    return;
  }
  std::string name = path.substr(5);
  if (StreamsBody(name)) {
    // A save's file is read by the worker as it goes into the temporary file.
    auto body = std::make_shared<BodyInput>(webkit_uri_scheme_request_get_http_body(request));
    g_object_ref(request);
    Spawn([this, request, name = std::move(name), body]() mutable {
      CallReply reply;
      struct Buffer : ReplyStream {
        CallReply& reply;
        explicit Buffer(CallReply& r) : reply(r) {}
        void Begin(int status) override { reply.status = status; }
        bool Write(std::string_view bytes) override {
          reply.body.append(bytes);
          return true;
        }
      } buffer(reply);
      AnswerStreamedCall(app_, name, *body, buffer);
      body.reset();
      RunOnMain([request, reply = std::move(reply)]() mutable {
        FinishWith(request, reply.status, "application/json", std::move(reply.body));
        g_object_unref(request);
      });
    });
    return;
  }
  std::string body = ReadBody(request);
  const char* columns = headers ? soup_message_headers_get_one(headers, kColumnsHeader) : nullptr;
  const app::AnswerForm form = AnswerFormFor(name, columns && std::string(columns) == "1");
  g_object_ref(request);
  Spawn([this, request, name = std::move(name), body = std::move(body), form] {
    // Up to kBlocksFrom bytes the answer is gathered and becomes the scheme's
    // body. Past that the page is answered with a ticket at once and takes
    // the answer in blocks: what was gathered goes first, then each piece
    // as the writer hands it over.
    // A query's rows in column blocks come as lines, each one block.
    const bool in_columns = form == app::AnswerForm::kColumns;
    struct Reply : ReplyStream {
      Window* window;
      WebKitURISchemeRequest* request;
      bool in_columns;
      int status = 200;
      std::string gathered;
      std::shared_ptr<AnswerBlocks> blocks;
      Reply(Window* w, WebKitURISchemeRequest* r, bool c) : window(w), request(r), in_columns(c) {}
      void Begin(int s) override { status = s; }
      Fields Answered() const {
        if (in_columns && status == 200) return {{kColumnsHeader, "1"}};
        return {};
      }
      bool Write(std::string_view bytes) override {
        if (blocks) return blocks->Append(bytes);
        gathered.append(bytes);
        if (status != 200 || gathered.size() <= kBlocksFrom) return true;
        blocks = std::make_shared<AnswerBlocks>(
            kBlockBytes, kMaxHeld,
            in_columns ? AnswerBlocks::Cut::kLines : AnswerBlocks::Cut::kJson);
        std::string ticket = window->HoldAnswer(blocks);
        Fields fields = Answered();
        fields.emplace_back(kAnswerHeader, ticket);
        RunOnMain([request = request, fields = std::move(fields)] {
          GInputStream* empty = g_memory_input_stream_new();
          FinishWith(request, 200, "application/json", empty, 0, fields);
          g_object_unref(empty);
          g_object_unref(request);
        });
        request = nullptr;
        std::string first = std::move(gathered);
        gathered = std::string();
        return blocks->Append(first);
      }
    } reply(this, request, in_columns);
    reply.gathered.reserve(kBlocksFrom + (size_t(1) << 17));
    AnswerCall(app_, name, body, reply, form);
    if (reply.blocks) {
      reply.blocks->Finish();
      return;
    }
    RunOnMain([request, status = reply.status, fields = reply.Answered(),
               text = std::move(reply.gathered)]() mutable {
      FinishWith(request, status, "application/json", std::move(text), fields);
      g_object_unref(request);
    });
  });
}

std::string Window::HoldAnswer(std::shared_ptr<AnswerBlocks> blocks) {
  std::string ticket = HexEncode(RandomBytes(16));
  std::lock_guard lock(answers_mu_);
  answers_[ticket].blocks = std::move(blocks);
  return ticket;
}

void Window::AbandonAnswers() {
  std::map<std::string, Answer> gone;
  {
    std::lock_guard lock(answers_mu_);
    gone.swap(answers_);
  }
  for (auto& [ticket, answer] : gone) {
    answer.blocks->Abandon();
    for (const Asked& asked : answer.asked) Fail(asked, "the answer is no longer there");
  }
}

gboolean Window::OnTakeBlock(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // Only the embedded page of this window takes answers, by a ticket that
  // only its own call was given.
  const char* page_uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!page_uri || !StartsWith(page_uri, std::string(kOrigin) + "/") ||
      !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "forbidden");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string ticket = raw;
  g_free(raw);
  {
    std::lock_guard lock(self->answers_mu_);
    auto it = self->answers_.find(ticket);
    if (it == self->answers_.end()) {
      webkit_script_message_reply_return_error_message(reply, "the answer is no longer there");
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    it->second.asked.push_back(
        Asked{static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))), reply});
  }
  self->ServeBlocks(ticket);
  return TRUE;
}

void Window::ServeBlocks(const std::string& ticket) {
  for (;;) {
    std::shared_ptr<AnswerBlocks> blocks;
    {
      std::lock_guard lock(answers_mu_);
      auto it = answers_.find(ticket);
      if (it == answers_.end() || it->second.asked.empty()) return;
      blocks = it->second.blocks;
    }
    std::string block;
    AnswerBlocks::Take take = blocks->TryTake(block);
    if (take == AnswerBlocks::Take::kNotYet) {
      // The writer is still on the next block: go on once it is there.
      blocks->WhenReady([this, ticket] { RunOnMain([this, ticket] { ServeBlocks(ticket); }); });
      return;
    }
    std::deque<Asked> answered;
    {
      std::lock_guard lock(answers_mu_);
      auto it = answers_.find(ticket);
      if (it == answers_.end()) return;
      if (take == AnswerBlocks::Take::kBlock) {
        answered.push_back(it->second.asked.front());
        it->second.asked.pop_front();
      } else {
        // The end, or gone: the first asker hears it, any later one finds
        // no answer any more.
        answered.swap(it->second.asked);
        answers_.erase(it);
      }
    }
    const Asked& first = answered.front();
    if (take == AnswerBlocks::Take::kGone) {
      Fail(first, "the answer is no longer there");
    } else {
      JSCValue* value;
      if (take == AnswerBlocks::Take::kBlock) {
        GBytes* bytes = g_bytes_new_static(block.data(), block.size());
        value = jsc_value_new_string_from_bytes(first.context, bytes);  // copies
        g_bytes_unref(bytes);
        std::string().swap(block);
      } else {
        value = jsc_value_new_null(first.context);
      }
      webkit_script_message_reply_return_value(first.reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(first.reply);
      g_object_unref(first.context);
    }
    answered.pop_front();
    for (const Asked& later : answered) Fail(later, "the answer is no longer there");
    if (take != AnswerBlocks::Take::kBlock) return;
  }
}

void Window::AnswerWindowCall(WebKitURISchemeRequest* request, const std::string& name,
                              const std::string& body) {
  auto reply = [&](const Json& value) {
    FinishWith(request, 200, "application/json", DumpJson(value));
  };
  GtkWindow* window = GTK_WINDOW(window_);
  if (name == "minimise") {
    gtk_window_iconify(window);
    reply(nullptr);
  } else if (name == "toggle-maximise") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    reply(nullptr);
  } else if (name == "is-maximised") {
    reply(static_cast<bool>(gtk_window_is_maximized(window)));
  } else if (name == "is-fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    reply(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (name == "quit") {
    reply(nullptr);
    RunOnMain([this] { Close(); });
  } else if (name == "open-url") {
    std::string url;
    try {
      Json args = ParseJson(body);
      if (args.is_array() && !args.empty() && args[0].is_string()) url = args[0].get<std::string>();
    } catch (const std::exception&) {
    }
    if (!OpensInBrowser(url)) {
      FinishWith(request, 400, "application/json",
                 DumpJson(Json{{"error", "only web addresses can be opened"}}));
      return;
    }
    OpenURL(url);
    reply(nullptr);
  } else {
    FinishWith(request, 404, "application/json",
               DumpJson(Json{{"error", "unknown window function: " + name}}));
  }
}

gboolean Window::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      StartsWith(uri, std::string(kOrigin) + "/")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (OpensInBrowser(uri)) self->OpenURL(uri);
  return TRUE;
}

void Window::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A page that goes away no longer listens; events wait for the next one,
  // and the answers it was taking are dropped.
  if (event == WEBKIT_LOAD_STARTED) {
    static_cast<Window*>(data)->gate_.SetListening(false);
    static_cast<Window*>(data)->AbandonAnswers();
  }
}

// The one permission a page gets: the microphone, for the AI panel's voice
// input, and only for a page of the embedded origin. Cameras, screens,
// device lists, notifications, locations and everything else are denied.
gboolean Window::OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer) {
  const char* page_uri = webkit_web_view_get_uri(view);
  bool ours = page_uri && StartsWith(page_uri, std::string(kOrigin) + "/");
  bool audio_only = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                 !webkit_user_media_permission_is_for_video_device(media) &&
                 !webkit_user_media_permission_is_for_display_device(media);
  }
  if (ours && audio_only) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void Window::Build() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  char css[160];
  std::snprintf(css, sizeof css, "window { background-color: rgb(%d,%d,%d); }", options_.red,
                options_.green, options_.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  GdkGeometry geometry{};
  geometry.min_width = options_.min_width;
  geometry.min_height = options_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  dialogs_ = std::make_unique<Dialogs>(GTK_WINDOW(window_));

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Window*>(data)->Close();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", OnScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Not "local": that makes fetch() and module scripts of the page fail.

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kAnswerHandler).c_str(),
                   G_CALLBACK(OnTakeBlock), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kAnswerHandler,
                                                                         nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA background = {options_.red / 255.0, options_.green / 255.0, options_.blue / 255.0,
                        options_.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Voice input records the microphone (permission-request decides who may).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The window tests record from WebKit's mock devices instead of hardware.
  if (const char* mock = std::getenv("OSTREL_MOCK_CAPTURE_DEVICES"); mock && *mock) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermissionRequest), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no other windows
                   }),
                   nullptr);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  GtkWidget* menubar = gtk_menu_bar_new();
  BuildMenu(menubar, menu_, accel);
  g_object_unref(accel);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
}

int Window::Run() {
  Build();
  running_ = true;
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<Window*>(data)->Close();
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
  guint sigint = g_unix_signal_add(SIGINT, on_signal, this);

  // Start-up runs beside the loading page; the gate holds early calls.
  std::thread startup([this] {
    try {
      app_.Startup(this);
    } catch (const std::exception& e) {
      std::string message = e.what();
      RunOnMain([this, message] {
        startup_error_ = message;
        Close();
      });
    }
  });

  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, options_.start_page.c_str());
  if (!closed_) gtk_main();

  // The window is gone. Shut down beside a loop that still answers the
  // calls finishing meanwhile; dialogs asked for now answer as cancelled.
  g_source_remove(sigterm);
  g_source_remove(sigint);
  running_ = false;
  view_ = nullptr;
  AbandonAnswers();  // a writer waiting for the page stops
  startup.join();
  std::atomic<bool> done{false};
  std::thread shutdown([this, &done] {
    app_.Shutdown();
    std::unique_lock lock(tasks_mu_);
    tasks_cv_.wait(lock, [this] { return tasks_ == 0; });
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  shutdown.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  if (!startup_error_.empty()) {
    std::fprintf(stderr, "%s\n", startup_error_.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunWindow(app::App& app, const std::vector<app::MenuItem>& menu, const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    throw Error(std::string("cannot open display: ") + (display ? display : ""));
  }
  Window window(app, menu, options);
  return window.Run();
}

}  // namespace ostrel::shell::gtk
