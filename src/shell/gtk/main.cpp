// ostrel-studio: the program. Builds the application object and the menu,
// and runs the window until the user quits.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/menu.h"
#include "shell/gtk/window.h"

namespace {

// Every byte but letters, digits and "-._~" as %XX, for an address's fragment.
std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Whether the machine has a GPU's render node (/dev/dri/renderD128 and on).
bool HasRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

int main() {
  // Without a GPU (a virtual machine, a remote desktop, Xvfb) WebKit's
  // DMA-BUF renderer draws through Mesa's software GL, whose threads took
  // about ten cores while a million-row answer came in (the page idle but
  // for its "Running query…"), slowing the answer itself; WebKit's other
  // renderer draws the same page on the CPU in shared memory for a fraction
  // of that. Set before anything else runs; a choice in the environment
  // stays.
  if (!HasRenderNode()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  auto app = ostrel::app::App::NewApp();
  const auto menu = ostrel::app::BuildMenu();
  ostrel::shell::gtk::WindowOptions options;
  // The window tests ask the page for its diagnostics panel (a text field,
  // the window functions, two links) through the address's fragment.
  if (const char* d = std::getenv("OSTREL_PAGE_DIAGNOSTICS"); d != nullptr && *d != '\0') {
    options.start_page += "#diagnostics";
  }
  // The result-path benchmark (bench/run) asks the panel to time one query:
  // OSTREL_PAGE_BENCH holds the connection and the query as JSON.
  if (const char* b = std::getenv("OSTREL_PAGE_BENCH"); b != nullptr && *b != '\0') {
    options.start_page += "#diagnostics&bench=" + PercentEncode(b);
  }
  // The window tests try the AI panel's voice input: OSTREL_PAGE_AI holds
  // the settings and the connection as JSON.
  if (const char* a = std::getenv("OSTREL_PAGE_AI"); a != nullptr && *a != '\0') {
    options.start_page += "#diagnostics&ai=" + PercentEncode(a);
  }
  try {
    return ostrel::shell::gtk::RunWindow(*app, menu, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
