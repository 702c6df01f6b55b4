// Test helper for the window tests: runs one bound dialog operation
// (argv[1], e.g. BrowseSQLiteFile) through App and the GTK dialogs, on a
// window of its own, and prints "result: <JSON answer>" when it returns.
#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/main_thread.h"

namespace {

class ProbeShell : public ostrel::app::Shell {
 public:
  explicit ProbeShell(ostrel::shell::gtk::Dialogs& dialogs) : dialogs_(dialogs) {}
  void Emit(const std::string&, const ostrel::Json&) override {}
  std::string OpenFileDialog(const ostrel::app::FileDialogOptions& o) override {
    return dialogs_.OpenFile(o);
  }
  std::string SaveFileDialog(const ostrel::app::FileDialogOptions& o) override {
    return dialogs_.SaveFile(o);
  }

 private:
  ostrel::shell::gtk::Dialogs& dialogs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: gtk_dialog_probe OPERATION (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Dialog Probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_widget_show_all(window);
  ostrel::shell::gtk::Dialogs dialogs(GTK_WINDOW(window));
  ProbeShell shell(dialogs);
  auto app = ostrel::app::App::NewApp({"v1", "stable"});
  app->Startup(&shell);
  std::string op = argv[1];
  std::thread call([&] {
    std::string out;
    try {
      out = "result: " + ostrel::DumpJson(ostrel::app::Invoke(*app, op, ostrel::Json::array()));
    } catch (const std::exception& e) {
      out = std::string("error: ") + e.what();
    }
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
    ostrel::shell::gtk::RunOnMain([] { gtk_main_quit(); });
  });
  gtk_main();
  call.join();
  app->Shutdown();
  gtk_widget_destroy(window);
  return 0;
}
