#include "app/ops.h"

namespace ostrel::app {

using args::Get;

void RegisterBetaOps(HandlerMap& h) {
  h["GetBetaInfo"] = [](App& app, const Json&) -> Json { return app.GetBetaInfo(); };
  h["CheckBetaUpdate"] = [](App& app, const Json&) -> Json { return app.CheckBetaUpdate(); };
  h["SubmitFeedback"] = [](App& app, const Json& a) -> Json {
    app.SubmitFeedback(Get<std::string>(a, 0), Get<std::string>(a, 1), Get<std::string>(a, 2));
    return nullptr;
  };
  h["GetAppEnvironment"] = [](App& app, const Json&) -> Json { return app.GetAppEnvironment(); };
  h["ReportIssue"] = [](App& app, const Json& a) -> Json {
    app.ReportIssue(Get<beta::IssueReportRequest>(a, 0));
    return nullptr;
  };
}

}  // namespace ostrel::app
