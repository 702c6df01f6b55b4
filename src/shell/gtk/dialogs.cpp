/*
 * Shows GTK dialogs for threads other than the main one. Run queues the dialog's construction onto
 * the main loop with RunOnMain and blocks the caller on a future. OnResponse fulfils that future
 * with the chosen path, or "", and tears the dialog down. CloseAll answers every open dialog with
 * "" and sets closed_, so later requests answer "" at once. open_ is touched only inside main-loop
 * callbacks.
 */
#include "shell/gtk/dialogs.h"

#include "shell/gtk/main_thread.h"

namespace ostrel::shell::gtk {

void RunOnMain(std::function<void()> fn) {
  // The heap copy is deleted by the destroy notify, whether or not the callback ever ran.
  auto* task = new std::function<void()>(std::move(fn));
  // Always queued: g_main_context_invoke would run fn on the calling thread
  // whenever the main context happens to be free.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source makes each queued task run at most once.
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The caller blocks on result.get() until the main loop answers. Called on the main thread, the
// queued task could never run while it waits.
std::string Dialogs::Run(std::function<GtkWidget*()> make) {
  if (closed_) return "";
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = answer->get_future();
  RunOnMain([this, make = std::move(make), answer] {
    // CloseAll may have run between queueing and running, so the dialog is never built.
    if (closed_) {
      answer->set_value("");
      return;
    }
    GtkWidget* dialog = make();
    open_[dialog] = answer;
    g_object_ref(dialog);  // held while it is in open_, even if its parent goes first
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), this);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  return result.get();
}

void Dialogs::OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<Dialogs*>(data);
  auto it = self->open_.find(GTK_WIDGET(dialog));
  // A dialog already answered and removed, for example by CloseAll, is ignored, so its promise is
  // never set twice.
  if (it == self->open_.end()) return;
  std::string path;
  // Only an accepted file chooser yields a path. Cancels, other responses and message dialogs
  // answer "".
  if (response == GTK_RESPONSE_ACCEPT && GTK_IS_FILE_CHOOSER(dialog)) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // The answer is copied out before the erase and set last, after the dialog is destroyed and
  // released, so the waiting thread resumes only once the cleanup is done.
  Answer answer = it->second;
  self->open_.erase(it);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(dialog);
  answer->set_value(path);
}

void Dialogs::CloseAll() {
  closed_ = true;
  // open_ is emptied before any dialog is destroyed, so a response emitted during destruction
  // finds nothing to answer.
  auto open = std::move(open_);
  open_.clear();
  for (auto& [dialog, answer] : open) {
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    answer->set_value("");
  }
}

namespace {

GtkWidget* FileChooser(GtkWindow* parent, bool save, const app::FileDialogOptions& o) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      o.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // Each chooser is modal, picks a single local file and defaults to the accept button.
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, o.create_folders ? TRUE : FALSE);
  gtk_file_chooser_set_show_hidden(chooser, o.show_hidden ? TRUE : FALSE);
  // A default name is set only when saving, and only if one was given.
  if (save && !o.default_name.empty())
    gtk_file_chooser_set_current_name(chooser, o.default_name.c_str());
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  return dialog;
}

}  // namespace

std::string Dialogs::OpenFile(const app::FileDialogOptions& options) {
  return Run([this, options] { return FileChooser(parent_, false, options); });
}

std::string Dialogs::SaveFile(const app::FileDialogOptions& options) {
  return Run([this, options] { return FileChooser(parent_, true, options); });
}

void Dialogs::Message(const std::string& title, const std::string& message) {
  // The string Run returns is not used; Message returns once the user closes the dialog or
  // CloseAll answers it.
  Run([this, title, message] {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
  });
}

}  // namespace ostrel::shell::gtk
