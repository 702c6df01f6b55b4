// ostrel-studio's window: a GTK 3 window holding the native menu bar and a
// WebKitGTK web view that shows the embedded page from app://localhost/.
//
// Bound calls arrive as POST app://localhost/rpc/<Name> (body: the JSON
// array of arguments) and are answered only for the embedded page; each runs
// on a thread of its own. Events reach the page by script evaluation on the
// main thread, held back until the page says it listens (POST /ready).
// Navigations away from the page are cancelled and opened in the default
// browser; no other window is opened.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/menu.h"

namespace ostrel::shell::gtk {

struct WindowOptions {
  std::string title = "Ostrel Studio";
  int width = 1400, height = 900;
  int min_width = 900, min_height = 600;
  int red = 24, green = 24, blue = 27, alpha = 255;  // shown until the page paints
  std::string start_page = "app://localhost/index.html";
};

// Runs the window until it closes (the user, Quit, SIGINT or SIGTERM), with
// App's start-up on a thread of its own while the page loads, and shut-down
// after the window has closed. Returns the exit status: 0, or 1 when
// start-up failed (its message is printed on standard error). Throws Error
// when the window cannot be shown (no display).
int RunWindow(app::App& app, const std::vector<app::MenuItem>& menu, const WindowOptions& options);

}  // namespace ostrel::shell::gtk
