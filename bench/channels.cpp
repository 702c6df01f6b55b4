// The channels WebKitGTK 4.1 offers for one big answer from the UI process
// into the page, each timed from the page's request until the page holds the
// parsed result. Built and run by bench/channels (one fresh process per
// channel and run, so that each peak memory is the channel's own).
//
//   channels CHANNEL [ROWS [BLOCK_KIB [non-ascii]]]
//
// The answer is the JSON text of a query result of ROWS rows x 10 mixed
// columns (default 1,000,000: about 138 MiB), made once before the page asks,
// in pieces of 64 KiB as the back end's result writer hands them over;
// "non-ascii" puts "clienté €" in its name column instead of "customer". The
// page asks for it on the chosen channel, JSON.parses it, checks the row count
// and prints "channel: NAME ms=… bytes=… rows=…" on the console (stdout).
//
// CHANNEL is one of
//   scheme         app:// fetch, the pieces in one GMemoryInputStream
//   scheme-stream  app:// fetch, a pipe's GInputStream fed by a thread piece by
//                  piece (length unknown; no whole copy)
//   reply          a script message; the reply is the whole text as one string
//   reply-pieces   a script message; the reply is an array of the pieces
//   blocks         script messages; each reply one block of about 4 MiB that
//                  the page gathers and joins, then parses once
//   decoded        the window's channel: the page's own bridge.js
//                  (frontend/src/lib/bridge.js) calls /rpc/answer, is answered
//                  with a ticket and takes the blocks shell/answer_blocks cuts
//                  (BLOCK_KIB, default 1024) through "ostrelAnswer", one asked
//                  ahead, each decoded as it comes
//   websocket      a WebSocket to a loopback listener of this program that
//                  pushes blocks of about 4 MiB as text frames; joined, parsed
//                  once
//   websocket-decoded  the same with the blocks of "decoded", each decoded as
//                  it comes (bridge.js's continueAnswer)
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/answer_blocks.h"

namespace {

std::string g_channel;
std::vector<std::string> g_pieces;
size_t g_total = 0;
std::vector<std::string> g_blocks;  // the answer as shell/answer_blocks cuts it
size_t g_next_block = 0;

bool Decoded() { return g_channel == "decoded" || g_channel == "websocket-decoded"; }

void MakeAnswer(long rows, bool non_ascii) {
  std::string piece;
  auto flush = [&](bool last) {
    if (piece.size() >= 65536 || (last && !piece.empty())) {
      g_total += piece.size();
      g_pieces.push_back(std::move(piece));
      piece.clear();
    }
  };
  piece +=
      "{\"columns\":[\"id\",\"qty\",\"name\",\"note\",\"amount\",\"ratio\",\"created_at\","
      "\"shipped_at\",\"active\",\"flagged\"],\"rows\":[";
  char row[512];
  for (long g = 1; g <= rows; ++g) {
    int n = std::snprintf(
        row, sizeof row,
        "%s[%ld,%s,\"%s %ld\",%s,\"%ld.25\",%.15g,\"2024-01-01T00:%02ld:%02ld.000123Z\",%s,"
        "%s,%s]",
        g == 1 ? "" : ",", g, g % 7 == 0 ? "null" : std::to_string((g * 37) % 100000).c_str(),
        non_ascii ? "clienté €" : "customer", g,
        g % 3 == 0 ? "null" : "\"0123456789abcdef0123456789abcdef\"", g % 100000, g / 7.0,
        (g / 60) % 60, g % 60, g % 5 == 0 ? "null" : "\"2024-06-01T12:00:00Z\"",
        g % 2 == 0 ? "true" : "false", g % 4 == 0 ? "null" : (g % 3 == 0 ? "true" : "false"));
    piece.append(row, static_cast<size_t>(n));
    flush(false);
  }
  piece +=
      "],\"rowsAffected\":0,\"duration\":\"1s\",\"error\":\"\",\"isSelect\":true,"
      "\"truncated\":false,\"truncatedAt\":0}";
  flush(true);
}

// The answer through shell/answer_blocks, as the window's calls cut it.
void CutAnswer(size_t block_bytes) {
  ostrel::shell::AnswerBlocks blocks(block_bytes, size_t(1) << 40);
  for (const auto& p : g_pieces) blocks.Append(p);
  blocks.Finish();
  std::string b;
  while (blocks.TryTake(b) == ostrel::shell::AnswerBlocks::Take::kBlock) {
    g_blocks.push_back(std::move(b));
  }
  g_pieces.clear();
}

const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>channels</title>
<script type="module">
import { call, continueAnswer } from '/bridge.js';
const [channel, port] = location.hash.slice(1).split(':');
const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
async function fetchText() {
  const r = await fetch('/answer', { method: 'POST', body: '[]' });
  return await r.text();
}
// The text, or the decoded answer for the channels that decode as they go.
async function get() {
  if (channel === 'scheme' || channel === 'scheme-stream') return fetchText();
  if (channel === 'reply') return await post('whole');
  if (channel === 'reply-pieces') return (await post('pieces')).join('');
  if (channel.startsWith('decoded')) return { value: await call('answer') };
  if (channel.startsWith('websocket')) {
    const decoded = channel === 'websocket-decoded';
    return await new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/answer`);
      const parts = [];
      let answer = null;
      ws.onmessage = (e) => {
        if (!decoded) return parts.push(e.data);
        const [spine, part] = JSON.parse(e.data);
        answer = continueAnswer(answer, spine, part);
      };
      ws.onclose = () => resolve(decoded ? { value: answer } : parts.join(''));
      ws.onerror = () => reject(new Error('websocket failed'));
    });
  }
  if (channel === 'blocks') {
    const parts = [];
    for (let i = 0; ; ++i) {
      const b = await post('block:' + i);
      if (b === null) break;
      parts.push(b);
    }
    return parts.join('');
  }
  throw new Error('unknown channel ' + channel);
}
async function run() {
  const t0 = performance.now();
  const got = await get();
  const t1 = performance.now();
  const text = typeof got === 'string';
  const value = text ? JSON.parse(got) : got.value;
  const t2 = performance.now();
  console.log(`channel: ${channel} ms=${Math.round(t2 - t0)} transfer=${Math.round(t1 - t0)} ` +
              `parse=${Math.round(t2 - t1)} bytes=${text ? got.length : 0} rows=${value.rows.length}`);
}
run().catch((e) => console.log('channel: failed ' + e));
</script>)";

void Finish(WebKitURISchemeRequest* request, GInputStream* in, gint64 size) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Serve(WebKitURISchemeRequest* request, const std::string& text, const char* mime) {
  auto* owned = new std::string(text);
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(in);
  g_bytes_unref(bytes);
}

void OnScheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/bridge.js") {
    std::ifstream file("frontend/src/lib/bridge.js");
    std::stringstream text;
    text << file.rdbuf();
    Serve(request, text.str(), "text/javascript");
    return;
  }
  if (path == "/rpc/answer") {
    // As the window answers a big call: an empty body and a ticket.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "X-Ostrel-Answer", "bench");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return;
  }
  if (path != "/answer") {
    Serve(request, kPage, "text/html");
    return;
  }
  if (g_channel == "scheme") {
    GInputStream* in = g_memory_input_stream_new();
    for (const auto& p : g_pieces) {
      GBytes* b = g_bytes_new(p.data(), p.size());
      g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(in), b);
      g_bytes_unref(b);
    }
    Finish(request, in, static_cast<gint64>(g_total));
    g_object_unref(in);
    return;
  }
  // scheme-stream: a thread writes the pieces into a pipe as they come.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  std::thread([fd = fds[1]] {
    for (const auto& p : g_pieces) {
      size_t off = 0;
      while (off < p.size()) {
        ssize_t n = write(fd, p.data() + off, p.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    close(fd);
  }).detach();
  GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
  Finish(request, in, -1);
  g_object_unref(in);
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  char* raw = jsc_value_to_string(value);
  std::string m = raw;
  g_free(raw);
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = nullptr;
  if (m == "whole") {
    std::string whole;
    whole.reserve(g_total);
    for (const auto& p : g_pieces) whole += p;
    GBytes* b = g_bytes_new_static(whole.data(), whole.size());
    answer = jsc_value_new_string_from_bytes(context, b);  // copied into the context
    g_bytes_unref(b);
  } else if (m == "pieces") {
    JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
    for (size_t i = 0; i < g_pieces.size(); ++i) {
      GBytes* b = g_bytes_new_static(g_pieces[i].data(), g_pieces[i].size());
      JSCValue* s = jsc_value_new_string_from_bytes(context, b);
      g_bytes_unref(b);
      jsc_value_object_set_property_at_index(array, static_cast<guint>(i), s);
      g_object_unref(s);
    }
    answer = array;
  } else if (m.rfind("block:", 0) == 0) {
    // Blocks of 64 pieces (4 MiB).
    size_t i = std::stoul(m.substr(6)) * 64;
    if (i >= g_pieces.size()) {
      answer = jsc_value_new_null(context);
    } else {
      std::string block;
      for (size_t j = i; j < i + 64 && j < g_pieces.size(); ++j) block += g_pieces[j];
      GBytes* b = g_bytes_new_static(block.data(), block.size());
      answer = jsc_value_new_string_from_bytes(context, b);
      g_bytes_unref(b);
    }
  }
  if (!answer) answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The window's "ostrelAnswer": the next block, null after the last.
gboolean OnTakeBlock(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer;
  if (g_next_block < g_blocks.size()) {
    std::string block = std::move(g_blocks[g_next_block++]);
    GBytes* b = g_bytes_new_static(block.data(), block.size());
    answer = jsc_value_new_string_from_bytes(context, b);
    g_bytes_unref(b);
  } else {
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// A loopback listener that pushes the answer as text frames as soon as the
// page connects, then closes.
int ListenForPage() {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_websocket_handler(
      server, "/answer", nullptr, nullptr,
      +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws, gpointer) {
        g_object_ref(ws);
        if (Decoded()) {
          for (const auto& b : g_blocks) soup_websocket_connection_send_text(ws, b.c_str());
          g_blocks.clear();
        } else {
          std::string block;
          for (const auto& p : g_pieces) {
            block += p;
            if (block.size() >= (size_t(4) << 20)) {
              soup_websocket_connection_send_text(ws, block.c_str());
              block.clear();
            }
          }
          if (!block.empty()) soup_websocket_connection_send_text(ws, block.c_str());
          g_pieces.clear();
        }
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      },
      nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "listen: %s\n", error->message);
    std::exit(1);
  }
  GSList* uris = soup_server_get_uris(server);
  int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: channels CHANNEL [ROWS]\n");
    return 2;
  }
  g_channel = argv[1];
  MakeAnswer(argc > 2 ? std::atol(argv[2]) : 1000000,
             argc > 4 && std::string(argv[4]) == "non-ascii");
  if (Decoded()) CutAnswer(size_t(argc > 3 ? std::atol(argv[3]) : 1024) << 10);
  std::fprintf(stderr, "answer: %zu bytes in %zu pieces\n", g_total, g_pieces.size());
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", OnScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(OnMessage),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ostrelAnswer", G_CALLBACK(OnTakeBlock),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ostrelAnswer",
                                                                         nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  std::string uri = "app://localhost/index.html#" + g_channel;
  if (g_channel.rfind("websocket", 0) == 0) uri += ":" + std::to_string(ListenForPage());
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_main();
  return 0;
}
