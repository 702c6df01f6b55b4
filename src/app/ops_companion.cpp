#include "app/companion.h"
#include "app/ops.h"
#include "base/build_info.h"
#include "base/paths.h"

namespace ostrel::app {

void RegisterCompanionOps(HandlerMap& h) {
  // Never fails: the switch off, no companion, a stall or a bad reply all
  // give an empty list, and the form shows no picker.
  h["GetOstrellSSHConnections"] = [](App& app, const Json&) -> Json {
    Json out = Json::array();
    try {
      if (app.GetSetting("ostrelSshIntegration") != "true") return out;
      std::string dir;
      try {
        dir = paths::ConfigDir();
      } catch (const std::exception&) {
        dir.clear();
      }
      for (const auto& host :
           companion::FetchHosts(companion::Port(), companion::Token(build::CompanionKey(), dir))) {
        out.push_back(Json(host));
      }
    } catch (const std::exception&) {
      return Json::array();
    }
    return out;
  };
}

}  // namespace ostrel::app
