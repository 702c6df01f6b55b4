/*
 * Runs the update check and the feedback message for beta builds. Post is the single exchange: it
 * picks the production or development endpoint from the version, checks the URL, and POSTs JSON
 * bounded by the configured time-out and a 1 MiB reply cap. It returns the body only on a 2xx
 * status. CheckUpdate decodes that body before writing anything to the settings, so a failed
 * exchange or decode leaves the remembered answer untouched. Info later reads those keys back and
 * recomputes update_required against the running version with VersionGTE.
 */
#include "beta/service.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <tuple>

#include "base/error.h"
#include "base/http_client.h"

namespace ostrel::beta {
namespace {

constexpr const char* kApiPath = "/api/appstore/ostreldb";

// A decimal integer filling the whole text, or 0.
int64_t Number(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

// Splits a version into a tuple compared element by element. "v1.0.0-beta.13" gives (1, 0, 0, 13),
// while "v1.0.0" gives (1, 0, 0, INT32_MAX), so a release outranks each of its pre-releases.
// "1.0.0-rc" has no numeric field, so Number("rc") makes it (1, 0, 0, 0), below "-beta.1". "dev"
// gives (0, 0, 0, INT32_MAX), below any real version.
std::tuple<int64_t, int64_t, int64_t, int64_t> Parse(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::string_view release = v;
  std::string_view suffix;
  bool has_suffix = false;
  // Only the first "-" splits; any later dashes stay in the suffix.
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    release = v.substr(0, dash);
    suffix = v.substr(dash + 1);
    has_suffix = true;
  }
  int64_t fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    size_t dot = release.find('.');
    fields[i] = Number(release.substr(0, dot));
    // substr with npos already took the rest of the text, so the last field is parsed before the
    // loop stops.
    if (dot == std::string_view::npos) break;
    release.remove_prefix(dot + 1);
  }
  int64_t pre = INT32_MAX;
  if (has_suffix) {
    // The pre-release number is the suffix's last dot-separated field: "beta.13" gives 13.
    size_t dot = suffix.rfind('.');
    pre = Number(dot == std::string_view::npos ? suffix : suffix.substr(dot + 1));
  }
  return {fields[0], fields[1], fields[2], pre};
}

void from_json(const Json& j, UpdateStatus& s) {
  // A JSON null leaves every field at its default, so ok stays false.
  if (j.is_null()) return;
  // Arrays and scalars throw here; CheckUpdate wraps the error as "beta: decode response".
  if (!j.is_object()) throw Error("expected a JSON object");
  json_field::Read(j, "ok", s.ok);
  json_field::Read(j, "update_required", s.update_required);
  json_field::Read(j, "latest_version", s.latest_version);
  json_field::Read(j, "download_url", s.download_url);
  json_field::Read(j, "stable_available", s.stable_available);
  json_field::Read(j, "stable_version", s.stable_version);
  json_field::Read(j, "stable_download_url", s.stable_download_url);
}

}  // namespace

bool VersionGTE(const std::string& a, const std::string& b) { return Parse(a) >= Parse(b); }

// Always "linux"; Arch, below, is fixed at compile time from the target's predefined macros.
std::string Os() { return "linux"; }

std::string Arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string Toolchain() {
#if defined(__clang__)
  // Joins string literals at compile time with the compiler's own version macro; nothing is
  // queried at run time.
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

void to_json(Json& j, const BetaInfo& i) {
  // The page reads camelCase keys, unlike the service's snake_case keys decoded into UpdateStatus.
  j = Json{{"isBeta", i.is_beta},
           {"latestVersion", i.latest_version},
           {"updateRequired", i.update_required},
           {"downloadURL", i.download_url},
           {"stableAvailable", i.stable_available},
           {"stableVersion", i.stable_version},
           {"stableDownloadURL", i.stable_download_url},
           {"downloadPage", i.download_page}};
}

Service::Service(settings::Service& settings, Options options)
    : settings_(settings), options_(std::move(options)) {}

std::string Service::BaseUrl() const {
  // The same development rule as IssuesUrl: an empty version or "dev" uses service_dev_url.
  bool dev = options_.version.empty() || options_.version == "dev";
  return (dev ? options_.service_dev_url : options_.service_url) + kApiPath;
}

std::string Service::Post(const Context& ctx, const std::string& path, const Json& payload) {
  std::string body = DumpJson(payload);
  std::string url = BaseUrl() + path;
  try {
    http::CheckUrl(url);
  } catch (const std::exception& e) {
    throw Wrap("beta: build request", e);
  }
  http::Response reply;
  try {
    reply =
        http::Post(ctx, url, {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                   body, {options_.timeout, 1 << 20});
  } catch (const std::exception& e) {
    throw Wrap("beta: request failed", e);
  }
  // Only a 2xx status is success: a redirect means the service moved, and a
  // reply from elsewhere must never pass for an answer.
  if (reply.status < 200 || reply.status > 299) {
    throw Error("beta: server returned " + std::to_string(reply.status) + ": " + reply.body);
  }
  return reply.body;
}

UpdateStatus Service::CheckUpdate(const Context& ctx, const std::string& machine_id) {
  Json request = {
      {"current_version", options_.version}, {"machine_id", machine_id}, {"platform", Os()}};
  std::string body = Post(ctx, "/beta/check", request);
  UpdateStatus status;
  try {
    from_json(ParseJson(body), status);
  } catch (const std::exception& e) {
    throw Wrap("beta: decode response", e);
  }

  const std::string& running = options_.version;
  if (status.ok) {
    // The server may offer an update the running build already has. For example, running
    // "v1.0.0-beta.13" against latest "v1.0.0-beta.13" compares equal, so update_required is
    // cleared and the stored download URL is erased below.
    if (status.update_required && !status.latest_version.empty() &&
        VersionGTE(running, status.latest_version)) {
      status.update_required = false;
    }
    if (status.update_required) {
      if (!status.latest_version.empty()) settings_.Set("betaLatestVersion", status.latest_version);
      if (!status.download_url.empty()) settings_.Set("betaDownloadURL", status.download_url);
    } else {
      settings_.Set("betaDownloadURL", "");
      if (!status.latest_version.empty()) settings_.Set("betaLatestVersion", status.latest_version);
    }
    // A stable release stores its version even when empty; a reply without one clears both stable
    // keys, erasing earlier values.
    if (status.stable_available) {
      if (!status.stable_download_url.empty()) {
        settings_.Set("betaStableDownloadURL", status.stable_download_url);
      }
      settings_.Set("betaStableSeenVersion", status.stable_version);
    } else {
      settings_.Set("betaStableDownloadURL", "");
      settings_.Set("betaStableSeenVersion", "");
    }
  } else {
    // With ok false there is no new answer. The remembered beta is erased only once the running
    // build has reached it, while the stable keys and the returned status stay as the server sent
    // them.
    std::string latest = settings_.Get("betaLatestVersion");
    if (!latest.empty() && VersionGTE(running, latest)) {
      settings_.Set("betaDownloadURL", "");
      settings_.Set("betaLatestVersion", "");
    }
  }
  return status;
}

void Service::SubmitFeedback(const Context& ctx, const std::string& machine_id,
                             const std::string& title, const std::string& body,
                             const std::string& kind) {
  Json request = {{"machine_id", machine_id},
                  {"type", kind},
                  {"title", title},
                  {"body", body},
                  {"app_version", options_.version},
                  {"platform", Os() + "/" + Arch()},
                  {"metadata", {{"arch", Arch()}, {"os", Os()}, {"toolchain", Toolchain()}}}};
  Post(ctx, "/beta/feedback", request);
}

BetaInfo Service::Info() const {
  BetaInfo info;
  if (!IsBeta()) return info;
  std::string running = options_.version;
  // An empty version is compared as "dev", which Parse reads as (0, 0, 0, INT32_MAX).
  if (!running.empty() && running.front() == 'v') running.erase(0, 1);
  if (running.empty()) running = "dev";
  info.is_beta = true;
  info.latest_version = settings_.Get("betaLatestVersion");
  // Recomputed from the running version on each call rather than stored, so a build updated to or
  // past the remembered version stops showing the notice before any new check.
  info.update_required = !info.latest_version.empty() && !VersionGTE(running, info.latest_version);
  info.download_url = settings_.Get("betaDownloadURL");
  info.stable_version = settings_.Get("betaStableSeenVersion");
  info.stable_available = !info.stable_version.empty();
  info.stable_download_url = settings_.Get("betaStableDownloadURL");
  info.download_page = options_.download_page;
  return info;
}

}  // namespace ostrel::beta
