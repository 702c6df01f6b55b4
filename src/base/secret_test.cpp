/*
 * Exercises secret protection, with a fresh TempEnv in each test whose data folder holds the key
 * file. It covers round trips, file modes, clear and damaged stored values, a key from another
 * environment, a key file changed between calls, mode tightening, and the error when no data
 * folder can be found. Errors are compared by their text through ErrorOf.
 */
#include "base/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>
#include <vector>

#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::secret {
namespace {

using testing::TempEnv;

TEST(Secret, ProtectsAndOpensWithAnOwnerOnlyKeyFile) {
  TempEnv env;
  std::string sealed = Protect("hunter2");
  // rfind at position 0 checks that the value begins with "enc1:".
  EXPECT_EQ(sealed.rfind("enc1:", 0), 0u);
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(Protect("hunter2"), sealed);  // fresh nonce each time
  EXPECT_EQ(Unprotect(sealed), "hunter2");
  EXPECT_EQ(KeyPath(), env.data_dir() + "/Ostrel/secret.key");
  EXPECT_EQ(testing::FileMode(KeyPath()), 0600);
  EXPECT_EQ(testing::FileMode(env.data_dir() + "/Ostrel"), 0700);
  // The file must be exactly 32 bytes, the only length ReadKeyFile accepts.
  EXPECT_EQ(testing::ReadFileBytes(KeyPath()).size(), 32u);
}

constexpr const char* kUndecryptable =
    "stored password cannot be decrypted: the key file has changed or is damaged";

TEST(Secret, ClearValuesReadAsStoredAndDamagedOnesFailClearly) {
  TempEnv env;
  EXPECT_EQ(Protect(""), "");
  EXPECT_EQ(Unprotect("plain old password"), "plain old password");
  EXPECT_EQ(Unprotect(""), "");
  std::string sealed = Protect("x");
  std::string tampered = sealed;
  // This changes one character near the end of the base64 text. The value must be refused, whether
  // the change breaks the base64 or the tag check.
  tampered[tampered.size() - 3] ^= 1;
  for (const std::string& bad :
       {tampered, std::string("enc1:not base64!"), std::string("enc1:"), sealed.substr(0, 12)}) {
    ErrorKind kind = ErrorKind::kOther;
    // ErrorOf also reports the error kind, which must be kUndecryptable for each value.
    EXPECT_EQ(testing::ErrorOf([&] { Unprotect(bad); }, &kind), kUndecryptable) << bad;
    EXPECT_EQ(kind, ErrorKind::kUndecryptable);
  }
  EXPECT_EQ(testing::ErrorOf([&] { Unprotect(tampered, "AI key"); }),
            "stored AI key cannot be decrypted: the key file has changed or is damaged");
}

TEST(Secret, AnotherUsersKeyDoesNotOpenIt) {
  std::string sealed;
  {
    TempEnv first;
    sealed = Protect("s3cret");
  }
  // The value was sealed under the first environment's key. The second environment's data folder
  // holds no key that opens it.
  TempEnv second;
  EXPECT_EQ(testing::ErrorOf([&] { Unprotect(sealed); }), kUndecryptable);
}

// The key file is read at each use: a file removed, replaced or cut short
// while the program runs is noticed at once, and no new key is made unless
// the caller allows it.
TEST(Secret, AKeyFileChangedWhileRunningIsNoticed) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::string protect_error;  // of Protect("y", false); "" when it works
  };
  // "deleted": Protect with create false reports the missing file. "replaced": the new key has a
  // valid length, so old values fail, yet Protect works under it without rewriting the file.
  // "truncated": a 5-byte file is reported as damaged.
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& p) { ::unlink(p.c_str()); },
       " is missing: the stored passwords were encrypted with it; restore it"},
      {"replaced", [](const std::string& p) { testing::WriteFileBytes(p, std::string(32, 'k')); },
       ""},
      {"truncated", [](const std::string& p) { testing::WriteFileBytes(p, "short"); },
       " is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempEnv env;
    std::string sealed = Protect("hunter2");
    c.change(KeyPath());
    EXPECT_EQ(testing::ErrorOf([&] { Unprotect(sealed); }), kUndecryptable);
    std::string before = testing::FileExists(KeyPath()) ? testing::ReadFileBytes(KeyPath()) : "";
    std::string err = testing::ErrorOf([&] { Protect("y", false); });
    if (c.protect_error.empty()) {
      // ErrorOf gives "<no error>" when the call returns normally.
      EXPECT_EQ(err, "<no error>");
    } else {
      EXPECT_EQ(err, "failed to protect secret: key file " + KeyPath() + c.protect_error);
    }
    std::string after = testing::FileExists(KeyPath()) ? testing::ReadFileBytes(KeyPath()) : "";
    EXPECT_EQ(after, before);  // no key made or replaced
  }
}

TEST(Secret, LooseKeyFileModesAreTightenedNeverWidened) {
  TempEnv env;
  Protect("x");
  const std::string dir = env.data_dir() + "/Ostrel";
  // Each row gives the starting file and folder modes, then the modes expected after tightening to
  // 0600 and 0700. 0400 and 0500 are already narrower, so they stay.
  for (auto [file_mode, dir_mode, want_file, want_dir] :
       std::vector<std::tuple<int, int, int, int>>{{0644, 0777, 0600, 0700},
                                                   {0666, 0755, 0600, 0700},
                                                   {0400, 0500, 0400, 0500},
                                                   {0600, 0700, 0600, 0700}}) {
    ::chmod(KeyPath().c_str(), file_mode);
    ::chmod(dir.c_str(), dir_mode);
    TightenKeyFileModes();
    EXPECT_EQ(testing::FileMode(KeyPath()), want_file) << std::oct << file_mode;
    EXPECT_EQ(testing::FileMode(dir), want_dir) << std::oct << dir_mode;
  }
  ::chmod(dir.c_str(), 0700);
}

TEST(Secret, NoPlaceForTheKeyFailsClearly) {
  TempEnv env;
  // With neither variable set, KeyPath throws inside Protect, whose wrapper adds the prefix.
  env.Set("XDG_DATA_HOME", std::nullopt);
  env.Set("HOME", std::nullopt);
  try {
    Protect("x");
    FAIL();
  } catch (const std::exception& e) {
    // Only the prefix is checked; the wrapped reason follows it.
    EXPECT_EQ(std::string(e.what()).rfind("failed to protect secret: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace ostrel::secret
