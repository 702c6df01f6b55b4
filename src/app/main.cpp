// ostrel-studio: the program. Builds the application object and the menu,
// and runs the window until the user quits.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/menu.h"
#include "shell/gtk/window.h"

int main() {
  auto app = ostrel::app::App::NewApp();
  const auto menu = ostrel::app::BuildMenu();
  ostrel::shell::gtk::WindowOptions options;
  // The window tests ask the page for its diagnostics panel (a text field,
  // the window functions, two links) through the address's fragment.
  if (const char* d = std::getenv("OSTREL_PAGE_DIAGNOSTICS"); d != nullptr && *d != '\0') {
    options.start_page += "#diagnostics";
  }
  try {
    return ostrel::shell::gtk::RunWindow(*app, menu, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
