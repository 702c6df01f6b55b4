// The issue report: what the program is and where it runs (AppEnvironment),
// and the sending of a bug report or suggestion to the maker's web site.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/json.h"

namespace ostrel::beta {

struct AppEnvironment {
  std::string source = "ostrel-db";
  std::string app_version;  // the build's version, "dev" when it has none
  std::string channel;      // empty for development builds
  std::string os;
  std::string arch;
};
void to_json(Json& j, const AppEnvironment& env);

// The environment of a build with this version and channel.
AppEnvironment Environment(const std::string& version, const std::string& channel);

// The report as the page sends it.
struct IssueReportRequest {
  std::string title;
  std::string category;
  std::string description;
  std::string steps;
  std::string expected;
  std::string actual;
  std::string reporter_email;
  bool include_os = false;
  bool include_arch = false;
};
void from_json(const Json& j, IssueReportRequest& r);

// The object sent: keys in ascending order; the optional texts only when
// non-empty, os and arch only when their boxes are ticked.
Json ReportBody(const AppEnvironment& env, const IssueReportRequest& request);

// The site's address for a build: site_dev_url when the version is empty or
// "dev", else site_url; followed by "/api/appstore/issues".
std::string IssuesUrl(const std::string& version, const std::string& site_url,
                      const std::string& site_dev_url);

// POSTs the report to url. Throws Error "issue report: build request: …",
// "issue report: request failed: …" (no reply in time, connection failed,
// cancelled) or "issue report: server returned <status>: <body>" for any
// status but 2xx, redirects included.
void SendIssueReport(const Context& ctx, const std::string& url, const AppEnvironment& env,
                     const IssueReportRequest& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace ostrel::beta
