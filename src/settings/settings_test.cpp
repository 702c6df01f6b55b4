#include "settings/settings.h"

#include <gtest/gtest.h>

#include "base/secret.h"
#include "support/temp_env.h"

namespace ostrel::settings {
namespace {

using testing::TempEnv;

class SettingsTest : public ::testing::Test {
 protected:
  TempEnv env_;
  std::unique_ptr<store::Store> store_ = store::Store::New();
  Service settings_{*store_};
};

TEST_F(SettingsTest, DefaultsAndFallbacks) {
  EXPECT_EQ(settings_.Get("pageSize"), "100");
  settings_.Set("pageSize", "250");
  EXPECT_EQ(settings_.Get("pageSize"), "250");
  settings_.Set("pageSize", "");
  EXPECT_EQ(settings_.Get("pageSize"), "100");
  settings_.Set("aiModel", "");
  EXPECT_EQ(settings_.Get("aiModel"), "gpt-4o-mini");
  EXPECT_EQ(settings_.Get("never stored"), "");
  settings_.Set("language", "de");
  EXPECT_EQ(settings_.Get("language"), "de");
}

TEST_F(SettingsTest, GetAllReturnsExactlyTheTwentyDefaults) {
  settings_.Set("language", "fr");
  settings_.Set("schemaLayout", "table");
  settings_.Set("theme", "");
  auto all = settings_.GetAll();
  std::map<std::string, std::string> want = {
      {"theme", "dark"},
      {"pageSize", "100"},
      {"fontSize", "14"},
      {"wordWrap", "false"},
      {"autoComplete", "true"},
      {"aiEnabled", "false"},
      {"aiProvider", "openai"},
      {"aiApiKey", ""},
      {"aiModel", "gpt-4o-mini"},
      {"machineId", ""},
      {"betaLatestVersion", ""},
      {"betaDownloadURL", ""},
      {"betaStableSeenVersion", ""},
      {"betaStableDownloadURL", ""},
      {"secureMode", "false"},
      {"secureTimeout", "0"},
      {"secureLostFocus", "false"},
      {"securePassword", ""},
      {"ostrelSshIntegration", "false"},
      {"schemaLayout", "table"},
  };
  EXPECT_EQ(all, want);
  EXPECT_EQ(Defaults().size(), 20u);
  EXPECT_EQ(Defaults().front().first, "theme");
  EXPECT_EQ(Defaults().back().first, "schemaLayout");
}

TEST_F(SettingsTest, AiKeyIsEncryptedAtRest) {
  const std::string key = "sk-test-very-secret-key-0123456789";
  settings_.Set("aiApiKey", key);
  EXPECT_EQ(settings_.Get("aiApiKey"), key);
  EXPECT_EQ(settings_.GetAll().at("aiApiKey"), key);
  std::string stored = store_->GetSetting("aiApiKey");
  EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
  // Neither the database nor its write-ahead log holds the key in clear.
  store_->Close();
  EXPECT_EQ(testing::ReadFileBytes(env_.store_path()).find(key), std::string::npos);
  EXPECT_EQ(testing::ReadFileBytes(env_.store_path() + "-wal").find(key), std::string::npos);
}

TEST_F(SettingsTest, EmptyAndLegacyAiKeys) {
  settings_.Set("aiApiKey", "");
  EXPECT_EQ(store_->GetSetting("aiApiKey"), "");
  EXPECT_EQ(settings_.Get("aiApiKey"), "");
  store_->SetSetting("aiApiKey", "sk-legacy-clear");  // written by an earlier version
  EXPECT_EQ(settings_.Get("aiApiKey"), "sk-legacy-clear");
  EXPECT_EQ(settings_.GetAll().at("aiApiKey"), "sk-legacy-clear");
  // Other keys are stored as they are.
  settings_.Set("theme", "light");
  EXPECT_EQ(store_->GetSetting("theme"), "light");
}

TEST_F(SettingsTest, AFailingStoreReadsAsDefaultsAndSetReportsIt) {
  store_->Close();
  EXPECT_EQ(settings_.Get("theme"), "dark");
  EXPECT_EQ(settings_.GetAll().size(), 20u);
  EXPECT_THROW(settings_.Set("theme", "light"), Error);
}

}  // namespace
}  // namespace ostrel::settings
