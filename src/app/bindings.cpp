#include "app/bindings.h"

#include <algorithm>

#include "app/ops.h"

namespace ostrel::app {
namespace {

// Every operation name of the bound interface, in order.
const char* const kNames[] = {
    "GetSetting",
    "SetSetting",
    "GetAllSettings",
};

}  // namespace

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = [] {
    HandlerMap handlers;
    RegisterSettingsOps(handlers);
    RegisterCoreOps(handlers);
    RegisterTableOps(handlers);
    RegisterShellOps(handlers);
    std::vector<Operation> list;
    for (const char* name : kNames) {
      auto it = handlers.find(name);
      list.push_back({name, it == handlers.end() ? Handler() : it->second});
      if (it != handlers.end()) handlers.erase(it);
    }
    // A handler whose name is missing from the list above is still served.
    for (auto& [name, handler] : handlers) list.push_back({name, std::move(handler)});
    return list;
  }();
  return ops;
}

Json Invoke(App& app, const std::string& name, const Json& args) {
  auto& ops = Operations();
  auto it = std::find_if(ops.begin(), ops.end(), [&](const Operation& op) { return op.name == name; });
  if (it == ops.end()) throw Error("unknown operation: " + name);
  if (!it->handler) throw Error("operation not available in this build: " + name);
  if (!args.is_null() && !args.is_array()) throw Error("arguments must be a JSON array");
  return it->handler(app, args.is_null() ? Json::array() : args);
}

}  // namespace ostrel::app
