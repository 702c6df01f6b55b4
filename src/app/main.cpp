// ostrel-studio: the program. Builds the application object and the menu,
// and runs the window until the user quits.
#include <cstdio>

#include "app/app.h"
#include "app/menu.h"
#include "shell/gtk/window.h"

int main() {
  auto app = ostrel::app::App::NewApp();
  const auto menu = ostrel::app::BuildMenu();
  try {
    return ostrel::shell::gtk::RunWindow(*app, menu, ostrel::shell::gtk::WindowOptions{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
