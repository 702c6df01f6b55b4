#include "base/mask.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel {
namespace {

TEST(MaskPassword, ShortPasswordsOnlyWhereTheyStandAlone) {
  struct Case {
    const char* password;
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      // One letter: the words that hold it keep it.
      {"a", "Adaptive Server connection failed", "Adaptive Server connection failed"},
      {"a", "Login failed for 'a' (a)", "Login failed for '***' (***)"},
      {"a", "PWD=a;UID=sa", "PWD=***;UID=sa"},
      {"a", "a", "***"},
      {"a",
       "a_b 1a \xc3\xa9"
       "a",
       "a_b 1a \xc3\xa9"
       "a"},
      {"ab", "abc cab ab\n\"ab\"", "abc cab ***\n\"***\""},
      {"-", "foo-bar - x", "foo-bar *** x"},
      {"p'w", "N'p'w' is weak", "N'***' is weak"},
      // Four bytes and more: wherever it stands.
      {"weak", "Password validation failed: 'weak' is too short; weakest",
       "Password validation failed: '***' is too short; ***est"},
      {"secret", "Login failed for secret", "Login failed for ***"},
      {"aaaa", "aaaaaa and aaaa", "*** and ***"},
      {"", "nothing to mask", "nothing to mask"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskPassword(c.text, c.password), c.masked) << c.password << " in " << c.text;
  }
}

TEST(MaskKey, EveryRunOfEightOrMoreOfTheKeysBytes) {
  const std::string key = "sk-test-0123456789abcdef";
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"Incorrect API key provided: " + key + ".", "Incorrect API key provided: ***."},
      // All of it but its last byte, or its first few.
      {"key " + key.substr(0, key.size() - 1) + " refused", "key *** refused"},
      {"key ..." + key.substr(5) + " refused", "key ...*** refused"},
      // Two pieces glued to each other and to other text.
      {"x" + key.substr(0, 9) + key.substr(12, 8) + "y", "x***y"},
      // Seven bytes are no run; pieces of other texts are not the key's.
      {"sk-test sk-tes 0123456 abcdefgh", "sk-test sk-tes 0123456 abcdefgh"},
      {"ends in sk-test-0", "ends in ***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskKey(c.text, key), c.masked) << c.text;
  // A short key is masked as a password is.
  EXPECT_EQ(MaskKey("sk-1 in task-1", "sk-1"), "*** in ta***");
  EXPECT_EQ(MaskKey("a Adaptive", "a"), "*** Adaptive");
}

// Against a direct search of every piece: the same ranges, on texts made of
// the key's own bytes.
TEST(MaskKey, MasksWhatADirectSearchFinds) {
  std::mt19937 random(15);
  auto direct = [](const std::string& text, const std::string& key) {
    std::vector<bool> masked(text.size(), false);
    for (size_t i = 0; i < text.size(); ++i) {
      for (size_t n = kKeyRun; i + n <= text.size(); ++n) {
        if (key.find(text.substr(i, n)) == std::string::npos) break;
        for (size_t k = i; k < i + n; ++k) masked[k] = true;
      }
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (!masked[i]) {
        out += text[i];
      } else if (i == 0 || !masked[i - 1]) {
        out += "***";
      }
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::string key, text;
    for (size_t i = 0, n = 8 + random() % 40; i < n; ++i) key += "ab-"[random() % 3];
    for (size_t i = 0, n = random() % 120; i < n; ++i) text += "ab-x"[random() % 4];
    EXPECT_EQ(MaskKey(text, key), direct(text, key)) << key << " / " << text;
  }
}

}  // namespace
}  // namespace ostrel
