/*
 * Carries a bound call from its body text to an answer. AnswerCall checks the arguments and the
 * name, then runs app::Answer through a writer that sends status 200 with the first byte, so a
 * failure before that byte keeps its own status. Saves whose body streams go through
 * App::SaveFileFrom instead. EventGate holds encoded events until the page listens, then hands
 * them to the sink in publication order.
 */
#include "shell/bridge.h"

#include <vector>

#include "app/bindings.h"
#include "app/save_body.h"
#include "shell/arguments.h"

namespace ostrel::shell {

app::AnswerForm AnswerFormFor(const std::string& name, bool asked) {
  return asked && app::AnswersInForm(name) ? app::AnswerForm::kColumns : app::AnswerForm::kJson;
}

void AnswerCall(app::App& app, const std::string& name, const std::string& body, ReplyStream& out,
                app::AnswerForm form) {
  // Sends the status and the {"error": text} body together, so each caller uses it only before any
  // answer byte has gone out.
  auto fail = [&](int status, const std::string& text) {
    out.Begin(status);
    out.Write(DumpJson(Json{{"error", text}}));
  };
  Json args;
  try {
    args = ParseArguments(body);
  } catch (const std::exception& e) {
    return fail(400, e.what());
  }
  if (!args.is_array()) return fail(400, "arguments must be a JSON array");
  const auto& ops = app::Operations();
  bool known = false;
  for (const auto& op : ops) known = known || op.name == name;
  // A name missing from the operation table is a 404, while bad arguments are a 400.
  if (!known) return fail(404, "unknown operation: " + name);

  // The status goes out with the answer's first piece: 200 once there is
  // one; a failure before it is answered with its error status.
  class Committing : public Output {
   public:
    explicit Committing(ReplyStream& out) : out_(out) {}
    bool Write(std::string_view bytes) override {
      if (!begun) out_.Begin(200);
      begun = true;
      return out_.Write(bytes);
    }
    bool begun = false;

   private:
    ReplyStream& out_;
  } answer(out);
  try {
    app::Answer(app, name, args, answer, form);
    // An operation that wrote nothing still answers 200 with the body "null".
    if (!answer.begun) answer.Write("null");
  } catch (const std::exception& e) {
    // Once the answer has begun, its status is already out, so nothing is added here.
    if (!answer.begun) fail(500, e.what());
  } catch (...) {
    if (!answer.begun) fail(500, "unknown failure in " + name);
  }
}

bool StreamsBody(const std::string& name) {
  return name == "SaveFileAs" || name == "SaveBinaryFileAs";
}

void AnswerStreamedCall(app::App& app, const std::string& name, Input& body, ReplyStream& out) {
  auto fail = [&](int status, const std::string& text) {
    out.Begin(status);
    out.Write(DumpJson(Json{{"error", text}}));
  };
  try {
    // The 200 and its "null" are sent only after the save returns; a BadSaveBody becomes a 400 and
    // any other failure a 500.
    app.SaveFileFrom(name == "SaveBinaryFileAs", body);
  } catch (const app::BadSaveBody& e) {
    return fail(400, e.what());
  } catch (const std::exception& e) {
    return fail(500, e.what());
  } catch (...) {
    return fail(500, "unknown failure in " + name);
  }
  out.Begin(200);
  out.Write("null");
}

CallReply AnswerCall(app::App& app, const std::string& name, const std::string& body) {
  class Buffer : public ReplyStream {
   public:
    explicit Buffer(CallReply& reply) : reply_(reply) {}
    void Begin(int status) override { reply_.status = status; }
    bool Write(std::string_view bytes) override {
      reply_.body.append(bytes);
      return true;
    }

   private:
    CallReply& reply_;
  };
  CallReply reply;
  Buffer buffer(reply);
  AnswerCall(app, name, body, buffer);
  return reply;
}

std::string EncodeEvent(const std::string& name, const Json& data) {
  Json event = Json::object();
  event["name"] = name;
  // A single value is wrapped, so data 5 is sent as [5], while [1,2] goes as it is.
  event["data"] = data.is_array() ? data : Json::array({data});
  return DumpJson(event);
}

void EventGate::Publish(const std::string& name, const Json& data) {
  std::string encoded = EncodeEvent(name, data);
  // Held across the sink call, so events reach the sink in the order their publishers took this
  // lock.
  std::lock_guard order(deliver_mu_);
  {
    std::lock_guard lock(mu_);
    if (!listening_) {
      kept_.push_back(std::move(encoded));
      // At 10001 kept events the oldest one goes, so the page later receives the newest 10000.
      if (kept_.size() > kMaxKept) kept_.pop_front();
      return;
    }
  }
  sink_(encoded);
}

void EventGate::SetListening(bool listening) {
  std::lock_guard order(deliver_mu_);
  std::deque<std::string> pending;
  {
    std::lock_guard lock(mu_);
    listening_ = listening;
    // The kept events are moved out under mu_ and delivered with only deliver_mu_ held, so a
    // Publish waiting for that lock lands after all of them. Turning listening off flushes
    // nothing.
    if (listening) pending.swap(kept_);
  }
  for (const auto& encoded : pending) sink_(encoded);
}

}  // namespace ostrel::shell
