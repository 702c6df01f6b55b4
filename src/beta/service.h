// beta::Service — the update check and the feedback message, exchanged with
// the maker's web service.
//
// The check asks whether a newer build exists and remembers the answer in
// the settings ("betaLatestVersion", "betaDownloadURL",
// "betaStableSeenVersion", "betaStableDownloadURL"); BetaInfo reads it back
// for the page. Each exchange is one JSON POST through the HTTP client
// (base/http_client.h), bounded by the service's time-out and the caller's
// Context. Safe for concurrent use.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "settings/settings.h"

namespace ostrel::beta {

// The reply of the update check; unknown keys are ignored.
struct UpdateStatus {
  bool ok = false;
  bool update_required = false;
  std::string latest_version;
  std::string download_url;
  bool stable_available = false;
  std::string stable_version;
  std::string stable_download_url;
};

// The remembered answer as the page reads it (GetBetaInfo).
struct BetaInfo {
  bool is_beta = false;
  std::string latest_version;
  bool update_required = false;
  std::string download_url;
  bool stable_available = false;
  std::string stable_version;
  std::string stable_download_url;
  // The product's download page (a build setting), which the status bar's
  // update notice opens; the service's own download_url is stored, not opened.
  std::string download_page;
};
void to_json(Json& j, const BetaInfo& info);

// a ≥ b, comparing (major, minor, patch, pre-release number). One leading
// "v" is dropped; the release part before the first "-" gives major, minor
// and patch (0 when missing or not a number); without a suffix the
// pre-release number ranks above every pre-release, with one it is the
// suffix's last "."-separated field (0 when not a number).
bool VersionGTE(const std::string& a, const std::string& b);

// The build's platform as the service knows it: "linux", and with the
// architecture "linux/amd64"; the architecture alone ("amd64").
std::string Os();
std::string Arch();
// The version text of the compiler that built the program.
std::string Toolchain();

class Service {
 public:
  struct Options {
    std::string version;          // the build's version, e.g. "v1.0.0-beta.13"
    std::string channel;          // "beta" in builds that show update notices
    std::string service_url;      // the maker's service endpoint
    std::string service_dev_url;  // its development twin, for "dev" builds
    std::string download_page;    // the product's download page
    std::chrono::milliseconds timeout{15000};
  };

  Service(settings::Service& settings, Options options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The channel is exactly "beta".
  bool IsBeta() const { return options_.channel == "beta"; }
  static bool IsNewerOrEqual(const std::string& a, const std::string& b) {
    return VersionGTE(a, b);
  }
  const std::string& version() const { return options_.version; }
  const std::string& channel() const { return options_.channel; }
  // The endpoint followed by "/api/appstore/ostreldb": the development one
  // when the version is empty or "dev".
  std::string BaseUrl() const;

  // Asks the service whether a newer build exists and remembers the answer.
  // Returns the reply, its update_required cleared when the running build is
  // already that new. Throws Error "beta: build request: …", "beta: request
  // failed: …" (no reply in time, connection failed, reply over 1 MiB,
  // cancelled), "beta: server returned <status>: <body>" (any status but
  // 2xx, redirects included) or "beta: decode response: …"; a failed check
  // stores nothing. A failing settings write throws the store's error.
  UpdateStatus CheckUpdate(const Context& ctx, const std::string& machine_id);

  // Sends a feedback message of the given kind; throws as CheckUpdate does
  // (the reply's content is not used).
  void SubmitFeedback(const Context& ctx, const std::string& machine_id, const std::string& title,
                      const std::string& body, const std::string& kind);

  // The remembered answer; every field false or empty when the channel is
  // not "beta". Never throws.
  BetaInfo Info() const;

 private:
  // The one exchange: POSTs payload to BaseUrl() + path; returns the reply
  // body of a 2xx status.
  std::string Post(const Context& ctx, const std::string& path, const Json& payload);

  settings::Service& settings_;
  Options options_;
};

}  // namespace ostrel::beta
