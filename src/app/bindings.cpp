#include "app/bindings.h"

#include <map>

namespace ostrel::app {
namespace {

using args::Get;

// Handlers of the operations this build serves, by name. Each component's
// operations are registered here as they are built.
std::map<std::string, Handler> Handlers() {
  std::map<std::string, Handler> h;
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
  return h;
}

// Every operation name of the bound interface, in order.
const char* const kNames[] = {
    "GetSetting",
    "SetSetting",
    "GetAllSettings",
};

}  // namespace

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = [] {
    auto handlers = Handlers();
    std::vector<Operation> list;
    for (const char* name : kNames) {
      auto it = handlers.find(name);
      list.push_back({name, it == handlers.end() ? Handler() : it->second});
    }
    return list;
  }();
  return ops;
}

Json Invoke(App& app, const std::string& name, const Json& args) {
  for (const auto& op : Operations()) {
    if (op.name != name) continue;
    if (!op.handler) throw Error("operation not available in this build: " + name);
    if (!args.is_null() && !args.is_array()) throw Error("arguments must be a JSON array");
    return op.handler(app, args.is_null() ? Json::array() : args);
  }
  throw Error("unknown operation: " + name);
}

}  // namespace ostrel::app
