// Native GTK dialogs for the window shell. Each runs on the GTK main thread
// without blocking it (no nested loop); the calling thread waits for the
// answer. Call them from any thread except the main one.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"

namespace ostrel::shell::gtk {

class Dialogs {
 public:
  explicit Dialogs(GtkWindow* parent) : parent_(parent) {}
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // The chosen path, or "" when cancelled (or when the window is closing).
  std::string OpenFile(const app::FileDialogOptions& options);
  std::string SaveFile(const app::FileDialogOptions& options);
  // An information message; returns when the user closed it.
  void Message(const std::string& title, const std::string& message);

  // Answers every open dialog as cancelled, closes it, and makes later
  // requests answer at once. Main thread only.
  void CloseAll();

 private:
  using Answer = std::shared_ptr<std::promise<std::string>>;
  std::string Run(std::function<GtkWidget*()> make);
  static void OnResponse(GtkDialog* dialog, gint response, gpointer self);

  GtkWindow* parent_;
  std::atomic<bool> closed_{false};
  std::map<GtkWidget*, Answer> open_;  // main thread only
};

}  // namespace ostrel::shell::gtk
