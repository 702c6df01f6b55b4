// The native menu bar: a fixed model built once at start, which the window
// shell renders as GTK menus and whose items' actions run here.
//
// Labels are the program's own texts byte for byte ("…" is U+2026). An
// accelerator is written "Ctrl+" and the key ("Ctrl+N", "Ctrl+,", "Ctrl+=").
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace ostrel::app {

enum class MenuAction {
  kNone,             // separators and submenus
  kEmit,             // emit `event` with `payload` to the page
  kAbout,            // the About message dialog
  kCheckForUpdates,  // refresh the update information, say the outcome, emit
  kQuit,             // end the application (the shell closes the window)
  kDocumentation,    // open the documentation page in the default browser
};

struct MenuItem {
  enum class Kind {
    kItem,
    kSeparator,
    kSubmenu,
    kEditRole,  // the platform's standard Edit menu: adds nothing here
  };
  Kind kind = Kind::kItem;
  std::string label;
  std::string accelerator;  // "" when none
  MenuAction action = MenuAction::kNone;
  std::string event;
  Json payload = Json::array();  // the event's payload values
  std::vector<MenuItem> items;   // a submenu's entries
};

struct LangEntry {
  std::string code;
  std::string label;
};

// The 22 entries of View › Language, in menu order.
const std::vector<LangEntry>& Languages();

// The menu bar's top-level entries, in order.
std::vector<MenuItem> BuildMenu();

// The About dialog's message for a version ("" counts as "dev").
std::string AboutMessage(const std::string& version);

// Runs an item's action through the app and its shell. kQuit is the shell's
// own to do and is ignored here. kCheckForUpdates waits for the network check
// and then for the dialog: call it off the shell's main thread.
void RunMenuAction(App& app, Shell& shell, const MenuItem& item);

}  // namespace ostrel::app
