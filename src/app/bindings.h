// The table of bound operations: each operation name maps to a handler that
// takes the JSON array of positional arguments and returns the JSON answer.
// Both front doors (the GTK window and ostrel-serve) call operations only
// through this table, so an operation exists once.
//
// An operation is declared once, as one line of the table in bindings.cpp:
//
//   {"ExecuteQuery", &App::ExecuteQuery},
//
// and everything else follows from the App method's type: each parameter is
// decoded from the argument at its position, the method is called, and its
// result is encoded (nothing → null; a list → an array; an optional list →
// null or an array; a map of text → an object; a record → its to_json). A
// name without a method ({"GetBetaInfo"}) is known to the table but not
// built yet.
//
// Argument decoding follows one rule: a missing argument or null gives the
// zero value, unknown keys of objects are ignored, and a value of the wrong
// type rejects the call before the operation runs, with the error
// `invalid value for "argument N": expected …` (records: their from_json's).
// Arguments are decoded in place from the parsed array; only the decoded
// values are new.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace ostrel::app {

using Handler = std::function<Json(App& app, const Json& args)>;

namespace binding {

// The name errors give argument i (0-based): "argument 1", "argument 2", …
std::string ArgumentName(size_t i);

// Argument i of the call decoded as T: the zero value when missing or null.
template <typename T>
T Argument(const Json& args, size_t i) {
  T value{};
  if (i < args.size() && !args[i].is_null()) {
    json_field::Decode(args[i], ArgumentName(i).c_str(), value);
  }
  return value;
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptionalVector : std::false_type {};
template <typename T>
struct IsOptionalVector<std::optional<std::vector<T>>> : std::true_type {};

// An operation's result as the page receives it.
template <typename R>
Json Encode(const R& result) {
  if constexpr (IsOptionalVector<R>::value) {
    return ListOrNull(result);
  } else if constexpr (IsVector<R>::value) {
    Json array = Json::array();
    for (const auto& item : result) array.push_back(Json(item));
    return array;
  } else {
    return Json(result);
  }
}

template <typename R, typename... P, size_t... I>
Json Call(App& app, R (App::*method)(P...), const Json& args, std::index_sequence<I...>) {
  (void)args;  // unused by operations without parameters
  // A braced list decodes the arguments in order, all before the call.
  std::tuple<std::decay_t<P>...> decoded{Argument<std::decay_t<P>>(args, I)...};
  if constexpr (std::is_void_v<R>) {
    (app.*method)(std::get<I>(decoded)...);
    return nullptr;
  } else {
    return Encode((app.*method)(std::get<I>(decoded)...));
  }
}

}  // namespace binding

struct Operation {
  // A name the page knows whose operation is not built yet.
  Operation(const char* name) : name(name) {}  // NOLINT: a table line is just the name
  // A bound operation: the handler decodes the arguments for method's
  // parameters, calls it and encodes what it returns.
  template <typename R, typename... P>
  Operation(const char* name, R (App::*method)(P...))
      : name(name), handler([method](App& app, const Json& args) -> Json {
          return binding::Call(app, method, args, std::index_sequence_for<P...>{});
        }) {}

  std::string name;
  Handler handler;  // empty: not part of this build yet
};

// Every operation the page may call, in the table's order.
const std::vector<Operation>& Operations();

// Runs the named operation with args (a JSON array; null counts as []).
// Throws Error with the back end's text on failure,
// Error("operation not available in this build: <name>") for a known name
// without a handler, Error("unknown operation: <name>") otherwise, and
// Error("arguments must be a JSON array") for other args.
Json Invoke(App& app, const std::string& name, const Json& args);

}  // namespace ostrel::app
