#include "shell/bridge.h"

#include <vector>

#include "app/bindings.h"
#include "shell/arguments.h"

namespace ostrel::shell {

CallReply AnswerCall(app::App& app, const std::string& name, const std::string& body) {
  auto error = [](int status, const std::string& text) {
    return CallReply{status, DumpJson(Json{{"error", text}})};
  };
  Json args;
  try {
    args = ParseArguments(body);
  } catch (const std::exception& e) {
    return error(400, e.what());
  }
  if (!args.is_array()) return error(400, "arguments must be a JSON array");
  const auto& ops = app::Operations();
  bool known = false;
  for (const auto& op : ops) known = known || op.name == name;
  if (!known) return error(404, "unknown operation: " + name);
  try {
    return CallReply{200, DumpJson(app::Invoke(app, name, args))};
  } catch (const std::exception& e) {
    return error(500, e.what());
  } catch (...) {
    return error(500, "unknown failure in " + name);
  }
}

void AnswerCall(app::App& app, const std::string& name, const std::string& body, ReplyStream& out) {
  CallReply reply = AnswerCall(app, name, body);
  out.Begin(reply.status);
  out.Write(reply.body);
}

std::string EncodeEvent(const std::string& name, const Json& data) {
  Json event = Json::object();
  event["name"] = name;
  event["data"] = data.is_array() ? data : Json::array({data});
  return DumpJson(event);
}

void EventGate::Publish(const std::string& name, const Json& data) {
  std::string encoded = EncodeEvent(name, data);
  std::lock_guard order(deliver_mu_);
  {
    std::lock_guard lock(mu_);
    if (!listening_) {
      kept_.push_back(std::move(encoded));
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
    if (listening) pending.swap(kept_);
  }
  for (const auto& encoded : pending) sink_(encoded);
}

}  // namespace ostrel::shell
