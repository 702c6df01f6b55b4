// DialogShell — a window shell for tests of App: file dialogs answer with a
// set path (or fail), and every dialog's kind and options are recorded.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/error.h"

namespace ostrel::testing {

class DialogShell : public app::Shell {
 public:
  void Emit(const std::string&, const Json&) override {}
  std::string OpenFileDialog(const app::FileDialogOptions& o) override { return Answer("open", o); }
  std::string SaveFileDialog(const app::FileDialogOptions& o) override { return Answer("save", o); }

  std::string Answer(const std::string& kind, const app::FileDialogOptions& o) {
    std::lock_guard lock(mu);
    seen.push_back({kind, o});
    if (on_dialog) on_dialog();
    if (fail) throw Error("dialog failed");
    return answer;
  }

  std::mutex mu;
  std::string answer;               // the chosen path; "" is a cancel
  bool fail = false;                // the dialog throws Error("dialog failed")
  std::function<void()> on_dialog;  // runs as each dialog opens
  std::vector<std::pair<std::string, app::FileDialogOptions>> seen;  // kind "open" or "save"
};

}  // namespace ostrel::testing
