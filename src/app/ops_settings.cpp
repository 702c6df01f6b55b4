#include "app/ops.h"

namespace ostrel::app {

using args::Get;

void RegisterSettingsOps(HandlerMap& h) {
  h["GetSetting"] = [](App& app, const Json& a) -> Json {
    return app.GetSetting(Get<std::string>(a, 0));
  };
  h["SetSetting"] = [](App& app, const Json& a) -> Json {
    app.SetSetting(Get<std::string>(a, 0), Get<std::string>(a, 1));
    return nullptr;
  };
  h["GetAllSettings"] = [](App& app, const Json&) -> Json {
    Json out = Json::object();
    for (const auto& [k, v] : app.GetAllSettings()) out[k] = v;
    return out;
  };
}

}  // namespace ostrel::app
