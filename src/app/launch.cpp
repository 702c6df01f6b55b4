#include "app/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error.h"

extern char** environ;

namespace ostrel::app {

void OpenWithSystemHandler(const std::string& target) {
  const char* custom = std::getenv("OSTREL_URL_OPENER");
  std::string program = custom && *custom ? custom : "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw Error("exec: \"" + program + "\": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace ostrel::app
