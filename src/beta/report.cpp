/*
 * Builds and sends the issue report. Environment describes the build, and from_json reads the
 * page's form into an IssueReportRequest. ReportBody merges both into the JSON object that is
 * sent, and SendIssueReport posts it to the address IssuesUrl picks. An empty version or "dev"
 * marks a development build here just as in beta::Service.
 */
#include "beta/report.h"

#include <map>

#include "base/error.h"
#include "base/http_client.h"
#include "beta/service.h"

namespace ostrel::beta {

void to_json(Json& j, const AppEnvironment& e) {
  j = Json{{"source", e.source},
           {"app_version", e.app_version},
           {"channel", e.channel},
           {"os", e.os},
           {"arch", e.arch}};
}

AppEnvironment Environment(const std::string& version, const std::string& channel) {
  AppEnvironment env;
  // An empty version is reported as "dev" with a blank channel, so a report never names a channel
  // for a development build.
  bool dev = version.empty() || version == "dev";
  env.app_version = dev ? "dev" : version;
  env.channel = dev ? "" : channel;
  env.os = Os();
  env.arch = Arch();
  return env;
}

void from_json(const Json& j, IssueReportRequest& r) {
  // Only these nine keys are read; others such as "channel" are ignored, and the channel sent
  // comes from the environment, not the form.
  if (!j.is_object()) throw Error("invalid value for the issue report: expected an object");
  json_field::Read(j, "title", r.title);
  json_field::Read(j, "category", r.category);
  json_field::Read(j, "description", r.description);
  json_field::Read(j, "steps", r.steps);
  json_field::Read(j, "expected", r.expected);
  json_field::Read(j, "actual", r.actual);
  json_field::Read(j, "reporter_email", r.reporter_email);
  json_field::Read(j, "include_os", r.include_os);
  json_field::Read(j, "include_arch", r.include_arch);
}

Json ReportBody(const AppEnvironment& env, const IssueReportRequest& r) {
  // Gathering the fields in a std::map first is what orders the body's keys, since Json keeps
  // insertion order. These five keys are always present, even when their text is empty.
  std::map<std::string, std::string> fields = {{"source", env.source},
                                               {"app_version", env.app_version},
                                               {"title", r.title},
                                               {"category", r.category},
                                               {"description", r.description}};
  auto optional = [&](const char* key, const std::string& value) {
    // An empty optional text is left out entirely rather than sent as "".
    if (!value.empty()) fields[key] = value;
  };
  optional("steps_to_reproduce", r.steps);
  optional("expected_behaviour", r.expected);
  optional("actual_behaviour", r.actual);
  optional("reporter_email", r.reporter_email);
  if (r.include_os) fields["os"] = env.os;
  if (r.include_arch) fields["arch"] = env.arch;
  Json body = Json::object();
  for (const auto& [k, v] : fields) body[k] = v;  // the map's order: ascending
  return body;
}

std::string IssuesUrl(const std::string& version, const std::string& site_url,
                      const std::string& site_dev_url) {
  bool dev = version.empty() || version == "dev";
  return (dev ? site_dev_url : site_url) + "/api/appstore/issues";
}

void SendIssueReport(const Context& ctx, const std::string& url, const AppEnvironment& env,
                     const IssueReportRequest& request, std::chrono::milliseconds timeout) {
  // The body is serialized before the URL check, but nothing is sent unless CheckUrl passes; it
  // refuses, for example, plain http to a host that is not loopback.
  std::string body = DumpJson(ReportBody(env, request));
  try {
    http::CheckUrl(url);
  } catch (const std::exception& e) {
    throw Wrap("issue report: build request", e);
  }
  http::Response reply;
  try {
    // The options pair the caller's time-out with a cap of 1 << 20 bytes (1 MiB) on the reply.
    reply =
        http::Post(ctx, url, {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                   body, {timeout, 1 << 20});
  } catch (const std::exception& e) {
    throw Wrap("issue report: request failed", e);
  }
  // Any status outside 200–299, a redirect included, fails with the server's body quoted; a 2xx
  // reply's body is not used.
  if (reply.status < 200 || reply.status > 299) {
    throw Error("issue report: server returned " + std::to_string(reply.status) + ": " +
                reply.body);
  }
}

}  // namespace ostrel::beta
