// App's exchanges with the maker's service, through the bound-operation
// table, against a stand-in on 127.0.0.1: the start-up check and its event,
// the menu's message, the page's record, feedback, the issue report, and a
// shut-down that a stalled service does not hold up.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "app/bindings.h"
#include "support/errors.h"
#include "support/http_stand_in.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::ErrorOf;
using ostrel::testing::HttpStandIn;

// Records emitted event names so a test can wait for one; the payload is dropped.
class EventShell : public Shell {
 public:
  void Emit(const std::string& name, const Json&) override {
    std::lock_guard lock(mu_);
    events_.push_back(name);
    cv_.notify_all();
  }
  bool WaitFor(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate searches the whole list, so an event emitted before the wait began still
    // counts.
    return cv_.wait_for(lock, limit, [&] {
      return std::find(events_.begin(), events_.end(), name) != events_.end();
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A service reply saying that beta.14 is out and that the update is required.
const char* kBeta14 = R"({"ok":true,"update_required":true,"latest_version":"v1.0.0-beta.14",)"
                      R"("download_url":"https://downloads.example/14"})";

struct Fixture {
  explicit Fixture(const std::string& channel, const std::string& version = "v1.0.0-beta.13") {
    app = App::NewApp({version, channel}, {service.Url(), dev.Url(), site.Url(), dev_site.Url(),
                                           "https://ostreldb.example/download"});
  }
  testing::TempEnv env;
  HttpStandIn service, dev, site, dev_site;
  EventShell shell;
  std::unique_ptr<App> app;
};

TEST(AppBeta, StartUpChecksAndThePageAndMenuSeeTheAnswer) {
  Fixture f("beta");
  f.service.Reply(200, kBeta14);
  f.app->Startup(&f.shell);
  // Start-up on the beta channel runs one check in the background and signals its end with this
  // event.
  ASSERT_TRUE(f.shell.WaitFor("beta:status-updated", 10s));
  auto seen = f.service.Requests();
  ASSERT_EQ(seen.size(), 1u);
  Json sent = ParseJson(seen[0].body);
  // The check sends the stored machineId and the build's version.
  EXPECT_EQ(sent["machine_id"], Invoke(*f.app, "GetSetting", Json::array({"machineId"})));
  EXPECT_EQ(sent["current_version"], "v1.0.0-beta.13");

  Json info = Invoke(*f.app, "GetBetaInfo", Json::array());
  // The page's record combines the reply with the build's download page, and stableAvailable is
  // false.
  EXPECT_EQ(DumpJson(info),
            R"({"isBeta":true,"latestVersion":"v1.0.0-beta.14","updateRequired":true,)"
            R"("downloadURL":"https://downloads.example/14","stableAvailable":false,)"
            R"("stableVersion":"","stableDownloadURL":"",)"
            R"("downloadPage":"https://ostreldb.example/download"})");
  EXPECT_EQ(f.app->CheckForUpdatesMessage(), "A new beta build v1.0.0-beta.14 is available.");

  // A failing check from the page keeps the remembered answer.
  f.service.Reply(503, "down");
  // The failed check leaves GetBetaInfo's record as it was, while the menu message reports the
  // status and body.
  EXPECT_EQ(Invoke(*f.app, "CheckBetaUpdate", Json::array()), info);
  EXPECT_EQ(f.app->CheckForUpdatesMessage(),
            "The update check failed: beta: server returned 503: down");
  f.app->Shutdown();
}

TEST(AppBeta, OutsideTheBetaChannelNothingIsSentAtStart) {
  Fixture f("stable");
  f.app->Startup(&f.shell);
  Json info = Invoke(*f.app, "GetBetaInfo", Json::array());
  f.app->Shutdown();
  // On the stable channel no check goes to either service. The checked fields are false or empty,
  // the download page included.
  EXPECT_TRUE(f.service.Requests().empty());
  EXPECT_TRUE(f.dev.Requests().empty());
  EXPECT_EQ(info["isBeta"], false);
  EXPECT_EQ(info["updateRequired"], false);
  EXPECT_EQ(info["latestVersion"], "");
  EXPECT_EQ(info["downloadPage"], "");
}

TEST(AppBeta, ShutdownDoesNotWaitForAStalledService) {
  Fixture f("beta");
  f.service.stall_ms = 30000;
  f.app->Startup(&f.shell);
  while (f.service.Requests().empty()) std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  f.app->Shutdown();
  // Shutdown returns within 2s although the check is held for 30s, and the status event still
  // arrives afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(f.shell.WaitFor("beta:status-updated", 1s));
}

TEST(AppBeta, FeedbackAndTheIssueReportGoWhereTheBuildSays) {
  Fixture f("stable");
  f.app->Startup(&f.shell);
  // Feedback goes to the service on the stable channel too.
  Invoke(*f.app, "SubmitFeedback", Json::array({"Title", "Body", "bug"}));
  ASSERT_EQ(f.service.Requests().size(), 1u);
  EXPECT_EQ(f.service.Requests()[0].path, "/api/appstore/ostreldb/beta/feedback");

  EXPECT_EQ(DumpJson(Invoke(*f.app, "GetAppEnvironment", Json::array())),
            R"({"source":"ostrel-db","app_version":"v1.0.0-beta.13","channel":"stable",)"
            R"("os":"linux","arch":"amd64"})");
  Json report = {{"title", "T"},         {"category", "bug"},   {"description", "D"},
                 {"steps", ""},          {"expected", ""},      {"actual", ""},
                 {"reporter_email", ""}, {"include_os", false}, {"include_arch", true}};
  EXPECT_EQ(Invoke(*f.app, "ReportIssue", Json::array({report})), nullptr);
  ASSERT_EQ(f.site.Requests().size(), 1u);
  EXPECT_EQ(f.site.Requests()[0].path, "/api/appstore/issues");
  // include_os false drops os and include_arch true keeps arch. The empty fields are left out, and
  // the keys come out in sorted order.
  EXPECT_EQ(f.site.Requests()[0].body,
            R"({"app_version":"v1.0.0-beta.13","arch":"amd64","category":"bug","description":"D",)"
            R"("source":"ostrel-db","title":"T"})");
  f.site.Reply(500, "no");
  EXPECT_EQ(ErrorOf([&] { Invoke(*f.app, "ReportIssue", Json::array({report})); }),
            "issue report: server returned 500: no");
  // A report that is not an object is refused; "<no error>" is what ErrorOf gives when nothing
  // throws.
  EXPECT_NE(ErrorOf([&] { Invoke(*f.app, "ReportIssue", Json::array({"not an object"})); }),
            "<no error>");
  f.app->Shutdown();

  // A development build sends "dev" to the development site.
  Fixture d("beta", "");
  // Both services answer, so the dev build's start-up check gets a reply wherever it goes.
  d.service.Reply(200, R"({"ok":true})");
  d.dev.Reply(200, R"({"ok":true})");
  d.app->Startup(&d.shell);
  Invoke(*d.app, "ReportIssue", Json::array({report}));
  d.app->Shutdown();
  EXPECT_TRUE(d.site.Requests().empty());
  ASSERT_EQ(d.dev_site.Requests().size(), 1u);
  EXPECT_EQ(ParseJson(d.dev_site.Requests()[0].body)["app_version"], "dev");
  EXPECT_TRUE(d.service.Requests().empty()) << "the check of a dev build goes to the dev service";
}

}  // namespace
}  // namespace ostrel::app
