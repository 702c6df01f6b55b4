/*
 * Exercises beta::Service and the issue report against local HTTP servers that answer with the
 * status and body set by Reply and record the requests they receive. Each Service built by the
 * fixture sends production requests to service_ and development requests to dev_. Each keeps its
 * remembered answer in settings_ over store_, so tests seed the four beta keys with Remember and
 * read them back with Remembered. Tables check VersionGTE, how each reply changes the settings and
 * Info, that failed exchanges store nothing, and the exact bytes sent.
 */
#include "beta/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "beta/report.h"
#include "store/store.h"
#include "support/errors.h"
#include "support/http_stand_in.h"
#include "support/temp_env.h"

namespace ostrel::beta {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::ErrorOf;
using ostrel::testing::HttpStandIn;

TEST(VersionGTE, TableOfCases) {
  // Rows traced through Parse: "1.2" and "1.2.0" both give (1, 2, 0, INT32_MAX), so each is ≥ the
  // other. "1.10.0" beats "1.9.9" because fields compare as numbers, 10 > 9, not as text. "-rc"
  // has no numeric field and ranks 0, below "-beta.1". "" and "0.0.0" both give (0, 0, 0,
  // INT32_MAX).
  struct Case {
    const char* a;
    const char* b;
    bool gte;
  } cases[] = {
      {"v1.0.0", "1.0.0-beta.13", true},
      {"1.0.0-beta.12", "1.0.0-beta.13", false},
      {"1.2", "1.2.0", true},
      {"1.2.0", "1.2", true},
      {"v1.0.0-beta.13", "v1.0.0-beta.13", true},
      {"v1.0.0-beta.14", "v1.0.0-beta.13", true},
      {"1.10.0", "1.9.9", true},
      {"1.9.9", "1.10.0", false},
      {"1.0.0-rc", "1.0.0-beta.1", false},
      {"1.0.0-beta.1", "1.0.0-rc", true},
      {"dev", "v1.0.0-beta.14", false},
      {"v1.0.0-beta.14", "dev", true},
      {"", "0.0.0", true},
      {"2.0.0-beta.1", "1.9.9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionGTE(c.a, c.b), c.gte) << c.a << " >= " << c.b;
}

class BetaServiceTest : public ::testing::Test {
 protected:
  // Defaults to a beta build; the Options order is version, channel, production URL, development
  // URL, download page, time-out.
  std::unique_ptr<Service> Make(const std::string& version = "v1.0.0-beta.13",
                                const std::string& channel = "beta",
                                std::chrono::milliseconds timeout = 15s) {
    return std::make_unique<Service>(
        settings_, Service::Options{version, channel, service_.Url(), dev_.Url(),
                                    "https://ostreldb.example/download", timeout});
  }
  // Reads all four beta keys, so unexpected writes and erasures show up as well as the expected
  // ones.
  std::map<std::string, std::string> Remembered() {
    std::map<std::string, std::string> out;
    for (const char* k : {"betaLatestVersion", "betaDownloadURL", "betaStableSeenVersion",
                          "betaStableDownloadURL"}) {
      out[k] = settings_.Get(k);
    }
    return out;
  }
  void Remember(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) settings_.Set(k, v);
  }

  testing::TempEnv env_;
  // settings_ is built from *store_, and members initialize in declaration order, so store_ must
  // be declared first.
  std::unique_ptr<store::Store> store_ = store::Store::New();
  settings::Service settings_{*store_};
  HttpStandIn service_;
  HttpStandIn dev_;
};

TEST_F(BetaServiceTest, TheCheckSendsExactlyItsRequest) {
  service_.Reply(200, R"({"ok":true,"update_required":false,"latest_version":"v1.0.0-beta.13"})");
  auto beta = Make();
  beta->CheckUpdate(Context::Background(), "m1");
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/appstore/ostreldb/beta/check");
  // Compared byte for byte: keys come out in the order CheckUpdate builds them.
  EXPECT_EQ(seen[0].body,
            R"({"current_version":"v1.0.0-beta.13","machine_id":"m1","platform":"linux"})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  // A versioned build never reaches the development endpoint.
  EXPECT_TRUE(dev_.Requests().empty());

  // A development build asks the development endpoint.
  auto dev = Make("dev");
  // "dev" switches to the development endpoint; the path under it is unchanged.
  dev->CheckUpdate(Context::Background(), "m1");
  ASSERT_EQ(dev_.Requests().size(), 1u);
  EXPECT_EQ(dev_.Requests()[0].path, "/api/appstore/ostreldb/beta/check");
  EXPECT_EQ(dev_.Requests()[0].body,
            R"({"current_version":"dev","machine_id":"m1","platform":"linux"})");
  // The production server still holds only the first request.
  EXPECT_EQ(service_.Requests().size(), 1u);
}

TEST_F(BetaServiceTest, RepliesLeaveTheSettingsAndInfoTheAlgorithmGives) {
  // Rows: an update equal to the running beta.13 is cleared and its URL not kept. A reply without
  // stable_available clears the old stable keys, and its unknown key is ignored. ok false with
  // remembered beta.13, equal to the running version, erases both beta keys but leaves the stable
  // ones. ok false with remembered beta.20 keeps them, and update_required is returned as the
  // reply sent it.
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;
    const char* reply;
    std::map<std::string, std::string> after;
    bool update_required;  // of the returned status
    bool info_update;      // BetaInfo.updateRequired
  } cases[] = {
      {"latest equal to the running version",
       {},
       R"({"ok":true,"update_required":true,"latest_version":"v1.0.0-beta.13","download_url":"https://x/13"})",
       {{"betaLatestVersion", "v1.0.0-beta.13"},
        {"betaDownloadURL", ""},
        {"betaStableSeenVersion", ""},
        {"betaStableDownloadURL", ""}},
       false,
       false},
      {"a newer beta, no stable release",
       {{"betaStableSeenVersion", "v0.9.0"}, {"betaStableDownloadURL", "https://x/old"}},
       R"({"ok":true,"update_required":true,"latest_version":"v1.0.0-beta.14","download_url":"https://x/14","unknown":[1]})",
       {{"betaLatestVersion", "v1.0.0-beta.14"},
        {"betaDownloadURL", "https://x/14"},
        {"betaStableSeenVersion", ""},
        {"betaStableDownloadURL", ""}},
       true,
       true},
      {"a newer beta and a stable release",
       {},
       R"({"ok":true,"update_required":true,"latest_version":"v1.0.0-beta.14","download_url":"https://x/14",)"
       R"("stable_available":true,"stable_version":"v1.0.0","stable_download_url":"https://x/stable"})",
       {{"betaLatestVersion", "v1.0.0-beta.14"},
        {"betaDownloadURL", "https://x/14"},
        {"betaStableSeenVersion", "v1.0.0"},
        {"betaStableDownloadURL", "https://x/stable"}},
       true,
       true},
      {"ok false after updating to the remembered version",
       {{"betaLatestVersion", "v1.0.0-beta.13"},
        {"betaDownloadURL", "https://x/13"},
        {"betaStableSeenVersion", "v0.9.0"}},
       R"({"ok":false})",
       {{"betaLatestVersion", ""},
        {"betaDownloadURL", ""},
        {"betaStableSeenVersion", "v0.9.0"},
        {"betaStableDownloadURL", ""}},
       false,
       false},
      {"ok false while the remembered version is newer",
       {{"betaLatestVersion", "v1.0.0-beta.20"}, {"betaDownloadURL", "https://x/20"}},
       R"({"ok":false,"update_required":true})",
       {{"betaLatestVersion", "v1.0.0-beta.20"},
        {"betaDownloadURL", "https://x/20"},
        {"betaStableSeenVersion", ""},
        {"betaStableDownloadURL", ""}},
       true,
       true},
  };
  // One Service serves all rows; each row first blanks the four keys so nothing leaks from the row
  // before, then seeds its own.
  auto beta = Make();
  for (const auto& c : cases) {
    Remember({{"betaLatestVersion", ""},
              {"betaDownloadURL", ""},
              {"betaStableSeenVersion", ""},
              {"betaStableDownloadURL", ""}});
    Remember(c.before);
    service_.Reply(200, c.reply);
    auto status = beta->CheckUpdate(Context::Background(), "m1");
    EXPECT_EQ(status.update_required, c.update_required) << c.name;
    EXPECT_EQ(Remembered(), c.after) << c.name;
    // Info recomputes update_required from the stored latest version, so its value is checked
    // separately from the returned status.
    BetaInfo info = beta->Info();
    EXPECT_TRUE(info.is_beta);
    EXPECT_EQ(info.update_required, c.info_update) << c.name;
    EXPECT_EQ(info.latest_version, c.after.at("betaLatestVersion")) << c.name;
    EXPECT_EQ(info.download_url, c.after.at("betaDownloadURL")) << c.name;
    // Info's stable_available follows only whether a stable version is stored.
    EXPECT_EQ(info.stable_available, !c.after.at("betaStableSeenVersion").empty()) << c.name;
    EXPECT_EQ(info.download_page, "https://ostreldb.example/download");
  }
}

TEST_F(BetaServiceTest, AFailedExchangeStoresNothing) {
  // The baseline every failing row must leave exactly as it was.
  const std::map<std::string, std::string> remembered = {
      {"betaLatestVersion", "v1.0.0-beta.12"},
      {"betaDownloadURL", "https://x/12"},
      {"betaStableSeenVersion", "v0.9.0"},
      {"betaStableDownloadURL", "https://x/stable"}};
  struct Case {
    // Rows cover each failure path: a 503; decode errors from a body that is not JSON, an array,
    // or a string where ok must be a bool; a 301 that must not be followed; a 2 MiB body, over the
    // 1 MiB cap; and a 3000 ms stall against a 300 ms time-out.
    const char* name;
    int status;
    std::string body;
    int stall_ms;
    std::string error;  // the whole text, or its beginning when prefix
    bool prefix;
  } cases[] = {
      {"503", 503, "down", 0, "beta: server returned 503: down", false},
      {"not JSON", 200, "nope", 0, "beta: decode response: ", true},
      {"a JSON array", 200, "[1]", 0, "beta: decode response: ", true},
      {"a wrong type", 200, R"({"ok":"yes"})", 0, "beta: decode response: ", true},
      {"a redirect", 301, "", 0, "beta: server returned 301: ", false},
      {"2 MiB", 200, std::string(2 << 20, ' '), 0, "beta: request failed: ", true},
      {"a stall past the time-out", 200, "{}", 3000, "beta: request failed: ", true},
  };
  // A 300 ms time-out makes the stall row fail quickly.
  auto beta = Make("v1.0.0-beta.13", "beta", 300ms);
  for (const auto& c : cases) {
    // Reseeding per row keeps one row's effect from hiding another's.
    Remember(remembered);
    // Only the 301 row gets a further address under the production server as its redirect target.
    service_.Reply(c.status, c.body, "application/json",
                   c.status == 301 ? service_.Url() + "/elsewhere" : "");
    service_.stall_ms = c.stall_ms;
    std::string err = ErrorOf([&] { beta->CheckUpdate(Context::Background(), "m1"); });
    if (c.prefix) {
      // rfind(prefix, 0) == 0 tests that err starts with the prefix; the next check demands a
      // cause after it.
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.name << ": " << err;
      EXPECT_GT(err.size(), c.error.size()) << c.name << ": the cause follows";
    } else {
      EXPECT_EQ(err, c.error) << c.name;
    }
    EXPECT_EQ(Remembered(), remembered) << c.name;
  }
  // Reset so later requests to this server are not delayed.
  service_.stall_ms = 0;
  // A redirect is not followed: only the first request reached the service.
  size_t redirects = 0;
  // Zero requests to "/elsewhere" means the redirect was reported as an error, not followed.
  for (const auto& r : service_.Requests()) redirects += r.path == "/elsewhere";
  EXPECT_EQ(redirects, 0u);
}

TEST_F(BetaServiceTest, AddressesAreHttpsOrLoopback) {
  // An http address to a host that is not loopback is refused before any request; the development
  // URL and download page are left empty as they are not reached.
  auto beta = std::make_unique<Service>(
      settings_,
      Service::Options{"v1.0.0-beta.13", "beta", "http://updates.example.com", "", "", 15s});
  EXPECT_EQ(ErrorOf([&] { beta->CheckUpdate(Context::Background(), "m1"); }),
            "beta: build request: plain http is allowed only to a loopback host: "
            "updates.example.com");
}

TEST_F(BetaServiceTest, FeedbackCarriesItsKeysInOrder) {
  service_.Reply(200, R"({"id":"f1"})");
  auto beta = Make();
  // The body holds a newline and quotes, so the expected text checks JSON escaping.
  beta->SubmitFeedback(Context::Background(), "m1", "T", "B\n\"q\"", "idea");
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/appstore/ostreldb/beta/feedback");
  // Key order follows SubmitFeedback's construction, not the alphabet, so reordering it changes
  // the bytes sent; the expected "amd64" and "linux/amd64" hold for an x86-64 build.
  EXPECT_EQ(seen[0].body, R"({"machine_id":"m1","type":"idea","title":"T","body":"B\n\"q\"",)"
                          R"("app_version":"v1.0.0-beta.13","platform":"linux/amd64",)"
                          R"("metadata":{"arch":"amd64","os":"linux","toolchain":")" +
                              Toolchain() + R"("}})");
  // Also checks the building compiler: the toolchain text must begin with "gcc 12".
  EXPECT_EQ(Toolchain().rfind("gcc 12", 0), 0u) << Toolchain();

  service_.Reply(500, "broken");
  // A non-2xx reply fails feedback with the same message form as the check.
  EXPECT_EQ(ErrorOf([&] { beta->SubmitFeedback(Context::Background(), "m1", "T", "B", "bug"); }),
            "beta: server returned 500: broken");
}

TEST_F(BetaServiceTest, OutsideTheBetaChannelInfoIsEmpty) {
  // Remembered values that Info must ignore outside the beta channel.
  Remember({{"betaLatestVersion", "v9.0.0"},
            {"betaDownloadURL", "https://x/9"},
            {"betaStableSeenVersion", "v9.0.0"},
            {"betaStableDownloadURL", "https://x/s"}});
  // With channel "stable" Info returns a default BetaInfo, so even downloadPage is empty.
  BetaInfo info = Make("v1.0.0-beta.13", "stable")->Info();
  Json j = info;
  EXPECT_EQ(
      DumpJson(j),
      R"({"isBeta":false,"latestVersion":"","updateRequired":false,"downloadURL":"",)"
      R"("stableAvailable":false,"stableVersion":"","stableDownloadURL":"","downloadPage":""})");
  // The running version decides at once, before any new check.
  EXPECT_FALSE(Make("v9.0.0")->Info().update_required);
  // With latest v9.0.0 remembered, running v9.0.0 compares equal and shows no update, while v8.9.9
  // is older and shows one.
  EXPECT_TRUE(Make("v8.9.9")->Info().update_required);
}

TEST_F(BetaServiceTest, CancellingEndsAStalledCheck) {
  // A 10 s stall, longer than the 1 s bound below, so only the cancellation can end the call in
  // time.
  service_.stall_ms = 10000;
  auto beta = Make();
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the call, so the request must fail at once with the context's error.
  cancel();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&, ctx = ctx] { beta->CheckUpdate(ctx, "m1"); }),
            "beta: request failed: context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// --- the issue report ---

TEST(IssueReport, TheBodyHoldsWhatTheFormAllows) {
  AppEnvironment env = Environment("v1.0.0-beta.13", "beta");
  EXPECT_EQ(DumpJson(Json(env)),
            R"({"source":"ostrel-db","app_version":"v1.0.0-beta.13","channel":"beta",)"
            R"("os":"linux","arch":"amd64"})");
  // An empty version is reported as "dev" with an empty channel.
  EXPECT_EQ(
      DumpJson(Json(Environment("", "beta"))),
      R"({"source":"ostrel-db","app_version":"dev","channel":"","os":"linux","arch":"amd64"})");

  IssueReportRequest r;
  r.title = "T";
  r.description = "D";
  r.category = "bug";
  // Only arch is ticked, so os is left out, and so are the empty optional texts; the keys come out
  // ascending.
  r.include_arch = true;
  EXPECT_EQ(DumpJson(ReportBody(env, r)),
            R"({"app_version":"v1.0.0-beta.13","arch":"amd64","category":"bug","description":"D",)"
            R"("source":"ostrel-db","title":"T"})");

  // The extra "channel" key is ignored when the form is read.
  Json all = ParseJson(
      R"({"title":"T","category":"ux","description":"D","steps":"S","expected":"E","actual":"A",)"
      R"("reporter_email":"me@example.com","include_os":true,"include_arch":true,"channel":"x"})");
  IssueReportRequest full;
  from_json(all, full);
  // Each optional text appears under its sent name, such as steps as steps_to_reproduce, and sits
  // in ascending key order.
  EXPECT_EQ(DumpJson(ReportBody(env, full)),
            R"({"actual_behaviour":"A","app_version":"v1.0.0-beta.13","arch":"amd64",)"
            R"("category":"ux","description":"D","expected_behaviour":"E","os":"linux",)"
            R"("reporter_email":"me@example.com","source":"ostrel-db","steps_to_reproduce":"S",)"
            R"("title":"T"})");

  EXPECT_EQ(IssuesUrl("v1.0.0-beta.13", "https://site", "https://dev-site"),
            "https://site/api/appstore/issues");
  EXPECT_EQ(IssuesUrl("dev", "https://site", "https://dev-site"),
            "https://dev-site/api/appstore/issues");
  EXPECT_EQ(IssuesUrl("", "https://site", "https://dev-site"),
            "https://dev-site/api/appstore/issues");
}

TEST(IssueReport, SendsAndFailsAsTheReplySays) {
  HttpStandIn site;
  AppEnvironment env = Environment("v1.0.0-beta.13", "beta");
  IssueReportRequest r;
  r.title = "T";
  r.description = "D";
  r.category = "bug";
  // A versioned build uses the site's address; the development address given is never contacted.
  std::string url = IssuesUrl(env.app_version, site.Url(), "http://127.0.0.1:1");
  // 201 lies within 2xx and counts as success.
  site.Reply(201, "");
  SendIssueReport(Context::Background(), url, env, r);
  auto seen = site.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/appstore/issues");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"app_version":"v1.0.0-beta.13","category":"bug","description":"D",)"
                          R"("source":"ostrel-db","title":"T"})");

  site.Reply(500, "oops");
  EXPECT_EQ(ErrorOf([&] { SendIssueReport(Context::Background(), url, env, r); }),
            "issue report: server returned 500: oops");
  // A 302 pointing elsewhere fails with its empty body quoted instead of being followed.
  site.Reply(302, "", "text/plain", "https://elsewhere.example/");
  EXPECT_EQ(ErrorOf([&] { SendIssueReport(Context::Background(), url, env, r); }),
            "issue report: server returned 302: ");
  site.Reply(200, "{}");
  site.stall_ms = 3000;
  // A 300 ms time-out against a 3000 ms stall fails as "request failed".
  std::string err = ErrorOf([&] { SendIssueReport(Context::Background(), url, env, r, 300ms); });
  EXPECT_EQ(err.rfind("issue report: request failed: ", 0), 0u) << err;
  site.stall_ms = 0;
  EXPECT_EQ(ErrorOf([&] {
              // Plain http to a host that is not loopback is refused before anything is sent.
              SendIssueReport(Context::Background(), "http://site.example/api/appstore/issues", env,
                              r);
            }),
            "issue report: build request: plain http is allowed only to a loopback host: "
            "site.example");
}

}  // namespace
}  // namespace ostrel::beta
