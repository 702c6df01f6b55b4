#include "base/secret.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace ostrel::secret {
namespace {

using testing::TempEnv;

TEST(Secret, ProtectsAndOpensWithAnOwnerOnlyKeyFile) {
  TempEnv env;
  std::string sealed = Protect("hunter2");
  EXPECT_EQ(sealed.rfind("enc1:", 0), 0u);
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(Protect("hunter2"), sealed);  // fresh nonce each time
  EXPECT_EQ(Unprotect(sealed), "hunter2");
  EXPECT_EQ(KeyPath(), env.data_dir() + "/Ostrel/secret.key");
  EXPECT_EQ(testing::FileMode(KeyPath()), 0600);
  EXPECT_EQ(testing::FileMode(env.data_dir() + "/Ostrel"), 0700);
  EXPECT_EQ(testing::ReadFileBytes(KeyPath()).size(), 32u);
}

TEST(Secret, ClearAndDamagedValuesReadAsStored) {
  TempEnv env;
  EXPECT_EQ(Protect(""), "");
  EXPECT_EQ(Unprotect("plain old password"), "plain old password");
  EXPECT_EQ(Unprotect(""), "");
  std::string sealed = Protect("x");
  std::string tampered = sealed;
  tampered[tampered.size() - 3] ^= 1;
  EXPECT_EQ(Unprotect(tampered), tampered);
  EXPECT_EQ(Unprotect("enc1:not base64!"), "enc1:not base64!");
}

TEST(Secret, AnotherUsersKeyDoesNotOpenIt) {
  std::string sealed;
  {
    TempEnv first;
    sealed = Protect("s3cret");
  }
  TempEnv second;
  EXPECT_EQ(Unprotect(sealed), sealed);
}

TEST(Secret, NoPlaceForTheKeyFailsClearly) {
  TempEnv env;
  env.Set("XDG_DATA_HOME", std::nullopt);
  env.Set("HOME", std::nullopt);
  try {
    Protect("x");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to protect secret: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace ostrel::secret
