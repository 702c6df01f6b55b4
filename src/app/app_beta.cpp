/*
 * Binds App's beta operations: each opens a Call, then hands the work to beta_, passing the app's
 * context and the stored machineId where the service needs one. CheckBetaUpdate swallows a failed
 * check and returns the remembered info. The issue report's address is chosen from the version and
 * the two site addresses.
 */
#include "app/app.h"

namespace ostrel::app {

beta::BetaInfo App::GetBetaInfo() {
  Call call(*this);
  return beta_->Info();
}

beta::BetaInfo App::CheckBetaUpdate() {
  Call call(*this);
  try {
    beta_->CheckUpdate(ctx_, settings_->Get("machineId"));
  } catch (const std::exception&) {
    // A failed check leaves the remembered answer, which is what the page gets.
  }
  return beta_->Info();
}

void App::SubmitFeedback(const std::string& title, const std::string& body,
                         const std::string& kind) {
  Call call(*this);
  beta_->SubmitFeedback(ctx_, settings_->Get("machineId"), title, body, kind);
}

beta::AppEnvironment App::GetAppEnvironment() {
  Call call(*this);
  return beta::Environment(version_, channel_);
}

void App::ReportIssue(const beta::IssueReportRequest& request) {
  Call call(*this);
  beta::SendIssueReport(ctx_,
                        beta::IssuesUrl(version_, addresses_.site_url, addresses_.site_dev_url),
                        beta::Environment(version_, channel_), request);
}

}  // namespace ostrel::app
