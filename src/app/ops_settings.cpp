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
  h["SetSecurePassword"] = [](App& app, const Json& a) -> Json {
    app.SetSecurePassword(Get<std::string>(a, 0));
    return nullptr;
  };
  h["VerifySecurePassword"] = [](App& app, const Json& a) -> Json {
    return app.VerifySecurePassword(Get<std::string>(a, 0));
  };
  h["HashPassword"] = [](App& app, const Json& a) -> Json {
    return app.HashPassword(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<int64_t>(a, 2),
                            Get<std::string>(a, 3));
  };
}

}  // namespace ostrel::app
