// The table of bound operations: each operation name maps to a function that
// takes the JSON array of positional arguments and returns a JSON value.
// Both front doors (the GTK window and ostrel-serve) call operations only
// through Invoke, so an operation exists once.
//
// Argument decoding follows one rule: a missing argument or null gives the
// zero value, unknown keys of objects are ignored, and a value of the wrong
// type rejects the call before the operation runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace ostrel::app {

using Handler = std::function<Json(App& app, const Json& args)>;

struct Operation {
  std::string name;
  Handler handler;  // empty: not part of this build yet
};

// Every operation the page may call, in the table's order.
const std::vector<Operation>& Operations();

// Runs the named operation. Throws Error with the back end's text on failure,
// Error("operation not available in this build: <name>") for a known name
// without a handler, and Error("unknown operation: <name>") otherwise.
Json Invoke(App& app, const std::string& name, const Json& args);

namespace args {

// Argument i of the call, decoded as T (zero value when missing or null).
template <typename T>
T Get(const Json& args, size_t i) {
  T value{};
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return value;
  Json holder = Json::object();
  holder["argument " + std::to_string(i + 1)] = args[i];
  json_field::Read(holder, ("argument " + std::to_string(i + 1)).c_str(), value);
  return value;
}

}  // namespace args
}  // namespace ostrel::app
