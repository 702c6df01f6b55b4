// The screen-lock password and the hashing tool, called through the
// bound-operation table as the page calls them.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bindings.h"
#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using ostrel::testing::ErrorOf;
using ostrel::testing::TempEnv;

// Each test gets a fresh App inside a TempEnv. Members are destroyed in reverse order, so env
// outlives app, and TearDown has already shut the App down by then.
class AppLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::NewApp({"v1.0.0", "stable"});
    // A null shell is passed because none of these operations opens a dialog.
    app->Startup(nullptr);
  }
  void TearDown() override { app->Shutdown(); }

  // Every call goes through Invoke, so the JSON arguments are converted exactly as they are for
  // the page. The default empty array means no arguments.
  Json Call(const std::string& name, Json args = Json::array()) { return Invoke(*app, name, args); }
  // Reads the raw "securePassword" setting, which SetSecurePassword writes; the tests below show
  // it is "" once the password is removed.
  std::string Stored() { return Call("GetSetting", {"securePassword"}).get<std::string>(); }
  bool Verify(const std::string& password) {
    return Call("VerifySecurePassword", {password}).get<bool>();
  }

  TempEnv env;
  std::unique_ptr<App> app;
};

TEST_F(AppLockTest, DigestsByName) {
  // HashPassword takes the text, the algorithm name, a cost and a variant; the SHA-256 call below
  // shows the last two may be left out.
  EXPECT_EQ(Call("HashPassword", {"abc", "md5", 10, "2a"}), "9098b617171e5464c43a69093fed6963");
  // The name is read without regard to case; the digest stays lower-case.
  EXPECT_EQ(Call("HashPassword", {"abc", "MD5", 10, "2a"}), "9098b617171e5464c43a69093fed6963");
  EXPECT_EQ(Call("HashPassword", {"abc", "Sha256"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Each length is twice the digest's byte count in hex; for example, sha512 gives 64 bytes, which
  // is 128 characters.
  const std::pair<const char*, size_t> lengths[] = {
      {"md5", 32}, {"sha256", 64}, {"sha512", 128}, {"sha3-256", 64}, {"sha3-512", 128}};
  for (const auto& [name, size] : lengths) {
    Json hex = Call("HashPassword", {"secret", name, 10, "2a"});
    EXPECT_EQ(hex.get<std::string>().size(), size) << name;
    // Every character must be a lower-case hex digit.
    EXPECT_EQ(hex.get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The lookup ignores case, but the error quotes the name exactly as it was given, so "SHA1"
  // stays upper-case.
  EXPECT_EQ(ErrorOf([&] {
              Call("HashPassword", {"abc", "sha1", 10, "2a"});
            }),
            "unsupported algorithm: sha1");
  EXPECT_EQ(ErrorOf([&] {
              Call("HashPassword", {"abc", "SHA1", 10, "2a"});
            }),
            "unsupported algorithm: SHA1");
}

TEST_F(AppLockTest, BcryptWritesTheChosenVersionAndAValidCost) {
  // Cost and variant are Json so that nullptr can stand for a null argument; starts holds the
  // first seven characters of the hash.
  struct Case {
    Json cost;
    Json variant;
    const char* starts;
  };
  // The cost is written as two digits: 4 becomes "04", while 3, 32 and null all fall back to 10.
  // The variant match is case-sensitive, so "2Y", "2x" and null all write "2a".
  const Case cases[] = {
      {3, "2y", "$2y$10$"},  // cost below 4 reads as 10
      {4, "2a", "$2a$04$"}, {5, "2b", "$2b$05$"},    {32, "2b", "$2b$10$"},  // above 31 likewise
      {4, "2x", "$2a$04$"},  // an unknown variant writes "$2a$"
      {4, "2Y", "$2a$04$"}, {4, nullptr, "$2a$04$"}, {nullptr, nullptr, "$2a$10$"},
  };
  for (const Case& c : cases) {
    // "BCRYPT" in upper case shows the case-insensitive algorithm lookup also reaches bcrypt.
    std::string hash = Call("HashPassword", {"hunter2", "BCRYPT", c.cost, c.variant});
    EXPECT_EQ(hash.size(), 60u) << hash;
    EXPECT_EQ(hash.substr(0, 7), c.starts) << "cost " << c.cost << " variant " << c.variant;
  }
  // At 73 bytes the text is one over the limit, and the error reports the actual length.
  std::string long_text(73, 'x');
  EXPECT_EQ(ErrorOf([&] {
              Call("HashPassword", {long_text, "bcrypt", 4, "2a"});
            }),
            "bcrypt error: password is longer than 72 bytes (73 bytes)");
}

TEST_F(AppLockTest, SecurePasswordRoundTrip) {
  // No password yet: anything unlocks.
  EXPECT_TRUE(Verify(""));
  // While no hash is stored, any input unlocks, including the empty one.
  EXPECT_TRUE(Verify("whatever"));

  // Success returns null; the stored hash uses bcrypt "2a" at cost 10, as checked below.
  EXPECT_EQ(Call("SetSecurePassword", {"correct horse"}), nullptr);
  std::string hash = Stored();
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(Verify("correct horse"));
  EXPECT_FALSE(Verify("correct horsE"));
  EXPECT_FALSE(Verify(""));

  // A 73-byte password is refused and the old hash stays.
  std::string long_text(73, 'p');
  EXPECT_EQ(ErrorOf([&] { Call("SetSecurePassword", {long_text}); }),
            "bcrypt error: password is longer than 72 bytes (73 bytes)");
  // A refused set leaves the earlier hash untouched.
  EXPECT_EQ(Stored(), hash);
  EXPECT_TRUE(Verify("correct horse"));
  EXPECT_FALSE(Verify(long_text));

  // The empty text removes the password.
  EXPECT_EQ(Call("SetSecurePassword", {""}), nullptr);
  // Removal leaves the setting as the empty string, which makes Verify accept anything again.
  EXPECT_EQ(Stored(), "");
  EXPECT_TRUE(Verify("anything at all"));
  EXPECT_TRUE(Verify(""));
}

// Each hash is put straight into the setting with SetSetting, bypassing SetSecurePassword. Cost 4
// keeps the loop fast.
TEST_F(AppLockTest, VerifyAcceptsEachBcryptVersionAndRefusesMalformedValues) {
  for (const char* variant : {"2a", "2b", "2y"}) {
    std::string hash = Call("HashPassword", {"pw", "bcrypt", 4, variant});
    Call("SetSetting", {"securePassword", hash});
    EXPECT_TRUE(Verify("pw")) << hash;
    EXPECT_FALSE(Verify("pW")) << hash;
  }
  // A malformed stored value refuses everything. Only the empty string acts as "no password".
  for (const char* stored : {"not a hash", "$2a$10$short", "$1$abc$def", "*0"}) {
    Call("SetSetting", {"securePassword", stored});
    EXPECT_FALSE(Verify("pw")) << stored;
    // Typing the stored text itself must also fail, so the value is never compared as plain text.
    EXPECT_FALSE(Verify(stored)) << stored;
  }
}

}  // namespace
}  // namespace ostrel::app
