// App's bound operation for the companion SSH-host manager.
#include "app/app.h"
#include "app/companion.h"
#include "base/build_info.h"
#include "base/paths.h"

namespace ostrel::app {

// Gives an empty list when the ostrelSshIntegration setting is not "true" and when any step
// throws. A config directory that cannot be found is passed on as an empty string.
std::vector<OstrellSSHConnection> App::GetOstrellSSHConnections() {
  Call call(*this);
  try {
    if (settings_->Get("ostrelSshIntegration") != "true") return {};
    std::string dir;
    try {
      dir = paths::ConfigDir();
    } catch (const std::exception&) {
      dir.clear();
    }
    return companion::FetchHosts(companion::Port(), companion::Token(build::CompanionKey(), dir));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace ostrel::app
