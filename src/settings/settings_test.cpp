/*
 * Tests drive settings::Service over a fresh store for each test: defaults when a value is empty
 * or absent, the exact twenty-key GetAll map, the AI key sealed at rest, clear and empty AI keys,
 * a closed store, an empty key, and a damaged key file. Each test gets its own fixture, so nothing
 * stored in one test is seen by another.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/secret.h"
#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::settings {
namespace {

using testing::TempEnv;

class SettingsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: env_ exists before Store::New runs, and settings_
  // takes *store_ only after store_ is made; putting settings_ above store_ would dereference an
  // unmade pointer.
  TempEnv env_;
  std::unique_ptr<store::Store> store_ = store::Store::New();
  Service settings_{*store_};
};

TEST_F(SettingsTest, DefaultsAndFallbacks) {
  EXPECT_EQ(settings_.Get("pageSize"), "100");
  settings_.Set("pageSize", "250");
  EXPECT_EQ(settings_.Get("pageSize"), "250");
  // Storing "" keeps a row with an empty value; Get treats an empty value as absent and falls back
  // to the default "100".
  settings_.Set("pageSize", "");
  EXPECT_EQ(settings_.Get("pageSize"), "100");
  settings_.Set("aiModel", "");
  EXPECT_EQ(settings_.Get("aiModel"), "gpt-4o-mini");
  // A key neither stored nor in the defaults table reads as "", while a key outside the table can
  // still be stored and read back.
  EXPECT_EQ(settings_.Get("never stored"), "");
  settings_.Set("language", "de");
  EXPECT_EQ(settings_.Get("language"), "de");
}

TEST_F(SettingsTest, GetAllReturnsExactlyTheTwentyDefaults) {
  settings_.Set("language", "fr");
  settings_.Set("schemaLayout", "table");
  // An empty stored value shows the default "dark"; "language" is missing from the map because
  // GetAll walks only the defaults table.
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
  // Defaults promises its table order, so its size and first and last keys are checked as well.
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
  // rfind with position 0 is a starts-with test on the raw stored text.
  EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
  // Neither the database nor its write-ahead log holds the key in clear.
  store_->Close();
  EXPECT_EQ(testing::ReadFileBytes(env_.store_path()).find(key), std::string::npos);
  EXPECT_EQ(testing::ReadFileBytes(env_.store_path() + "-wal").find(key), std::string::npos);
}

TEST_F(SettingsTest, EmptyAndLegacyAiKeys) {
  // Set seals only non-empty values, so an empty AI key is stored as "" and Get then gives the
  // empty default.
  settings_.Set("aiApiKey", "");
  EXPECT_EQ(store_->GetSetting("aiApiKey"), "");
  EXPECT_EQ(settings_.Get("aiApiKey"), "");
  store_->SetSetting("aiApiKey", "sk-legacy-clear");  // written by an earlier version
  // A stored value that is not sealed still passes through secret::Unprotect in Stored and comes
  // back unchanged, in Get and GetAll alike.
  EXPECT_EQ(settings_.Get("aiApiKey"), "sk-legacy-clear");
  EXPECT_EQ(settings_.GetAll().at("aiApiKey"), "sk-legacy-clear");
  // Other keys are stored as they are.
  settings_.Set("theme", "light");
  EXPECT_EQ(store_->GetSetting("theme"), "light");
}

// With the store closed, GetSetting throws; Stored swallows that, so Get and GetAll give defaults,
// but Set does not catch the store's error.
TEST_F(SettingsTest, AFailingStoreReadsAsDefaultsAndSetReportsIt) {
  store_->Close();
  EXPECT_EQ(settings_.Get("theme"), "dark");
  EXPECT_EQ(settings_.GetAll().size(), 20u);
  EXPECT_THROW(settings_.Set("theme", "light"), Error);
}

TEST_F(SettingsTest, AnEmptyKeyIsRefused) {
  // Set refuses the empty key before it touches the store.
  EXPECT_EQ(testing::ErrorOf([&] { settings_.Set("", "x"); }), "setting key is empty");
  EXPECT_THROW(store_->GetSetting(""), Error);  // nothing was stored
}

// With the key file gone, replaced or cut short, the sealed AI key is never
// handed out nor sealed again: Get names the fault, GetAll shows the default,
// a save of the sealed text is refused, and the stored value stays.
TEST_F(SettingsTest, AnUndecryptableAiKeyFailsClearlyAndStays) {
  // Three ways to damage the key file: removed, rewritten as 32 other bytes, or cut down to a few
  // bytes.
  for (auto change : std::vector<std::function<void(const std::string&)>>{
           [](const std::string& p) { ::unlink(p.c_str()); },
           [](const std::string& p) { testing::WriteFileBytes(p, std::string(32, 'k')); },
           [](const std::string& p) { testing::WriteFileBytes(p, "short"); }}) {
    // No stored value carries the sealed prefix and the key file is removed, so Protect in Set is
    // allowed to make a new key for "sk-real".
    store_->SetSetting("aiApiKey", "");  // nothing sealed: a new key may be made
    ::unlink(secret::KeyPath().c_str());
    settings_.Set("aiApiKey", "sk-real");
    const std::string stored = store_->GetSetting("aiApiKey");
    change(secret::KeyPath());
    const std::string kError =
        "stored AI key cannot be decrypted: the key file has changed or is damaged";
    EXPECT_EQ(testing::ErrorOf([&] { settings_.Get("aiApiKey"); }), kError);
    // GetAll catches the decryption error from Stored and shows the default "", while other keys
    // still read normally.
    EXPECT_EQ(settings_.GetAll().at("aiApiKey"), "");
    EXPECT_EQ(settings_.GetAll().at("theme"), "dark");
    // The sealed text handed back is seen by IsProtected, so Set calls Unprotect, which throws
    // before SetSetting; the check below confirms the stored value is unchanged.
    EXPECT_EQ(testing::ErrorOf([&] { settings_.Set("aiApiKey", stored); }), kError);
    EXPECT_EQ(store_->GetSetting("aiApiKey"), stored);
  }
}

}  // namespace
}  // namespace ostrel::settings
