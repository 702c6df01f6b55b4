// What both front doors share between the page and the operation table:
// answering one bound call, and holding back events until the page listens.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "base/input.h"
#include "base/json.h"

namespace ostrel::shell {

// The answer to one bound call, as both front doors send it: 200 with the
// JSON result ("null" when there is none), or an error status with
// {"error": "<the back end's text>"}.
struct CallReply {
  int status = 200;
  std::string body;
};

// Decodes body (the JSON array of positional arguments; "" counts as []),
// runs the named operation and encodes its answer. Never throws. The whole
// answer in one string, through the ReplyStream form below.
CallReply AnswerCall(app::App& app, const std::string& name, const std::string& body);

// Where a bound call's answer goes while it is being written: the status
// once, before any byte of the body, then the body in pieces of any size.
// A front door that streams sends each piece on as it comes; Write returns
// false once the peer has gone, and the caller then stops writing. The
// status is the one CallReply would carry: an answer that fails before its
// first byte is written gets its error status and {"error": …} body.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  virtual void Begin(int status) = 0;
  virtual bool Write(std::string_view bytes) = 0;
};

// AnswerCall, writing the answer to out as it is produced (a query's rows as
// the driver reads them). The status is chosen before the first byte: a
// failure before any byte keeps its error status and {"error": …}; once the
// answer has begun, a failure ends it inside the answer (a query result's
// "error"). Never throws.
// form: the form asked for a query's rows, from AnswerFormFor.
void AnswerCall(app::App& app, const std::string& name, const std::string& body, ReplyStream& out,
                app::AnswerForm form = app::AnswerForm::kJson);

// The form of the named operation's answer when the page asks for column
// blocks (asked) or not: kColumns only for an operation that streams a
// query's rows, whose 200 answer is then the lines of driver::ColumnWriter.
app::AnswerForm AnswerFormFor(const std::string& name, bool asked);

// Whether the named operation is one whose body is read as it arrives:
// SaveFileAs and SaveBinaryFileAs, which carry a whole file.
bool StreamsBody(const std::string& name);
// Answers such a call from its body as it arrives (App::SaveFileFrom): null,
// 400 with {"error": …} for a body that is not the argument array, or 500
// with the save's own failure. Never throws.
void AnswerStreamedCall(app::App& app, const std::string& name, Input& body, ReplyStream& out);

// The wire form of one event: {"name": name, "data": [payload values]}.
std::string EncodeEvent(const std::string& name, const Json& data);

// Events on their way to the page. Until the page says it is listening
// (SetListening(true)) events are kept, in order; then they and every later
// one go to the sink. Safe from any thread; the sink runs without the lock
// held and must not block.
class EventGate {
 public:
  using Sink = std::function<void(const std::string& encoded)>;
  explicit EventGate(Sink sink) : sink_(std::move(sink)) {}
  EventGate(const EventGate&) = delete;
  EventGate& operator=(const EventGate&) = delete;

  void Publish(const std::string& name, const Json& data);
  // true: deliver what was kept, then pass events through; false: keep again
  // (the page went away, e.g. while it reloads).
  void SetListening(bool listening);

  // Kept events beyond this many are dropped, oldest first.
  static constexpr size_t kMaxKept = 10000;

 private:
  Sink sink_;
  std::mutex mu_;
  bool listening_ = false;        // guarded by mu_
  std::deque<std::string> kept_;  // guarded by mu_
  std::mutex deliver_mu_;         // keeps the sink's order equal to publication order
};

}  // namespace ostrel::shell
