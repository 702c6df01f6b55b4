// ostrel-studio: the program. Until the window shell is part of the build it
// starts the back end, says so, and runs until it is interrupted.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "base/paths.h"

int main() {
  auto app = ostrel::app::App::NewApp();

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    app->Startup(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf(
      "OstrelDB %s: back end started, store in %s/Ostrel. The window is not part of this build "
      "yet. Press Ctrl+C to stop.\n",
      app->version().c_str(), ostrel::paths::ConfigDir().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  app->Shutdown();
  std::printf("OstrelDB stopped.\n");
  return 0;
}
