// ostrel-serve [--port N]: the program's back end and page over HTTP on
// 127.0.0.1. Prints one line with the address (carrying the token) and serves
// until SIGINT or SIGTERM, which end it the way closing the window does, in
// a few seconds at most.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app.h"
#include "shell/http/server.h"

namespace {

// How long a stop may take before the process ends regardless.
constexpr std::chrono::milliseconds kStopDeadline{4500};

int ParsePort(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.rfind("--port=", 0) == 0) {
      value = arg.substr(7);
    } else {
      throw std::runtime_error("unknown argument \"" + arg + "\" (usage: ostrel-serve [--port N])");
    }
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
      throw std::runtime_error("invalid port \"" + value + "\"");
    }
    port = static_cast<int>(n);
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  try {
    port = ParsePort(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 2;
  }

  // The stop signals are taken by one watching thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto app = ostrel::app::App::NewApp();
  ostrel::shell::HttpFrontDoor door(*app);
  // The port first: a second server on a taken port ends here, before it
  // opens the store.
  try {
    door.Bind(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  try {
    app->Startup(&door);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    app->Shutdown();
    return 1;
  }

  // A stop signal first shuts the application down: running queries are
  // cancelled through their drivers and the calls in flight are answered
  // while the front door still serves; then the front door stops. A call
  // that cannot be cancelled (one waiting for a server or for the store's
  // lock) does not hold the process: past kStopDeadline it ends without
  // waiting for it; what the store had committed stays, and a write that
  // was still waiting was never acknowledged.
  std::atomic<bool> signalled{false};
  std::thread watcher([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    std::thread([] {
      std::this_thread::sleep_for(kStopDeadline);
      static const char text[] =
          "ostrel-serve: calls still running after the stop signal; ending without them\n";
      ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
      (void)n;
      _exit(1);
    }).detach();
    door.StopDialogs();
    app->Shutdown();
    door.Stop();
  });

  std::printf("ostrel-serve listening on %s\n", door.PageUrl().c_str());
  std::fflush(stdout);
  door.Run();

  // Run also ends on its own (a listening failure): wake the watcher then.
  if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return 0;
}
