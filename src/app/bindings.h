// The table of bound operations: each operation name maps to a handler that
// takes the JSON array of positional arguments and answers with JSON. Both
// front doors (the GTK window and ostrel-serve) call operations only through
// this table, so an operation exists once.
//
// An operation is declared once, as one line of the table in bindings.cpp:
//
//   {"ExecuteQuery", &App::ExecuteQuery},
//
// and everything else follows from the App method's type: each parameter is
// decoded from the argument at its position, the method is called, and its
// result is encoded (nothing → null; a list → an array; an optional list →
// null or an array; a map of text → an object; a record → its to_json). A
// method whose last parameter is a driver::ResultSink& and that returns a
// driver::ResultSummary streams: its rows are written into the answer's JSON
// text as they arrive (driver::ResultWriter), and a failure after the first
// piece has gone out ends the answer with the failure as its "error". A
// method whose last parameter is a JsonStream& and that returns nothing
// writes its answer's JSON text itself, in pieces (ParseSQLFile: each
// statement as it is split); a failure before any text has gone out
// rejects the call, one after it ends the answer through JsonStream::Fail. A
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
#include "app/json_stream.h"
#include "base/json.h"
#include "base/output.h"
#include "driver/column_writer.h"
#include "driver/result_writer.h"

namespace ostrel::app {

// The form a query's answer takes: the JSON text of its QueryResult, or the
// column blocks of driver::ColumnWriter, which the page asks for. Every other
// answer is JSON whatever is asked.
enum class AnswerForm { kJson, kColumns };

// How an operation answers: with a whole value, or with JSON text written in
// pieces while it is produced.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void Value(const Json& value) = 0;
  virtual Output& Text() = 0;
  // The form asked for a query's rows.
  virtual AnswerForm Form() const { return AnswerForm::kJson; }
};

using Handler = std::function<void(App& app, const Json& args, Reply& reply)>;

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
void Call(App& app, R (App::*method)(P...), const Json& args, Reply& reply,
          std::index_sequence<I...>) {
  (void)args;  // unused by operations without parameters
  // A braced list decodes the arguments in order, all before the call.
  std::tuple<std::decay_t<P>...> decoded{Argument<std::decay_t<P>>(args, I)...};
  if constexpr (std::is_void_v<R>) {
    (app.*method)(std::get<I>(decoded)...);
    reply.Value(nullptr);
  } else {
    reply.Value(Encode((app.*method)(std::get<I>(decoded)...)));
  }
}

// Parameter I of P..., as the value it is decoded into.
template <size_t I, typename... P>
using Param = std::decay_t<std::tuple_element_t<I, std::tuple<P...>>>;

// Whether P... ends with Last (the sink or stream a streaming method writes to).
template <typename Last, typename... P>
constexpr bool EndsWith() {
  if constexpr (sizeof...(P) == 0) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>, Last>;
  }
}

// Runs a streaming method into writer and ends the answer with its summary.
template <typename Writer, typename Decoded, typename... P, size_t... I>
void StreamInto(App& app, driver::ResultSummary (App::*method)(P...), Decoded& decoded,
                Writer& writer, std::index_sequence<I...>) {
  driver::ResultSummary summary;
  try {
    summary = (app.*method)(std::get<I>(decoded)..., writer);
  } catch (const std::exception& e) {
    if (!writer.committed()) throw;
    summary = driver::ResultSummary{};
    summary.error = e.what();
  }
  writer.Finish(summary);
}

// A streaming method: the arguments before the sink are decoded, the sink is
// the answer's writer, of the form asked for.
template <typename... P, size_t... I>
void Stream(App& app, driver::ResultSummary (App::*method)(P...), const Json& args, Reply& reply,
            std::index_sequence<I...>) {
  std::tuple<Param<I, P...>...> decoded{Argument<Param<I, P...>>(args, I)...};
  if (reply.Form() == AnswerForm::kColumns) {
    driver::ColumnWriter writer(reply.Text());
    StreamInto(app, method, decoded, writer, std::index_sequence<I...>{});
  } else {
    driver::ResultWriter writer(reply.Text());
    StreamInto(app, method, decoded, writer, std::index_sequence<I...>{});
  }
}

// A method that writes its JSON text: the arguments before the stream are
// decoded, the stream writes to the answer.
template <typename... P, size_t... I>
void WriteJson(App& app, void (App::*method)(P...), const Json& args, Reply& reply,
               std::index_sequence<I...>) {
  std::tuple<Param<I, P...>...> decoded{Argument<Param<I, P...>>(args, I)...};
  JsonStream stream(reply.Text());
  try {
    (app.*method)(std::get<I>(decoded)..., stream);
  } catch (const std::exception& e) {
    if (!stream.committed()) throw;
    stream.Fail(e.what());
    return;
  }
  stream.Finish();
}

template <typename R, typename... P>
Handler MakeHandler(R (App::*method)(P...)) {
  if constexpr (std::is_same_v<R, driver::ResultSummary> && EndsWith<driver::ResultSink&, P...>()) {
    return [method](App& app, const Json& args, Reply& reply) {
      Stream(app, method, args, reply, std::make_index_sequence<sizeof...(P) - 1>{});
    };
  } else if constexpr (std::is_void_v<R> && EndsWith<JsonStream&, P...>()) {
    return [method](App& app, const Json& args, Reply& reply) {
      WriteJson(app, method, args, reply, std::make_index_sequence<sizeof...(P) - 1>{});
    };
  } else {
    return [method](App& app, const Json& args, Reply& reply) {
      Call(app, method, args, reply, std::index_sequence_for<P...>{});
    };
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
      : name(name),
        handler(binding::MakeHandler(method)),
        streams_rows(std::is_same_v<R, driver::ResultSummary> &&
                     binding::EndsWith<driver::ResultSink&, P...>()) {}

  std::string name;
  Handler handler;            // empty: not part of this build yet
  bool streams_rows = false;  // a query's rows: answered in the form asked for
};

// Every operation the page may call, in the table's order.
const std::vector<Operation>& Operations();

// Runs the named operation with args (a JSON array; null counts as []),
// writing its answer's JSON text to out. Throws, with nothing written, Error
// with the back end's text on failure,
// Error("operation not available in this build: <name>") for a known name
// without a handler, Error("unknown operation: <name>") otherwise, and
// Error("arguments must be a JSON array") for other args. A streaming
// operation that fails after it began writing ends its answer itself.
// form: how a query's rows are written (Reply::Form); AnswersInForm tells
// the operations that take it, whose answer is then in that form.
void Answer(App& app, const std::string& name, const Json& args, Output& out,
            AnswerForm form = AnswerForm::kJson);
bool AnswersInForm(const std::string& name);

// Answer as a Json value, for callers inside the back end and tests.
Json Invoke(App& app, const std::string& name, const Json& args);

}  // namespace ostrel::app
