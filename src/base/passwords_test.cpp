/*
 * Checks the password and digest functions against known digests and their own round trips. It
 * covers each digest name in any case, the error text for unknown names, bcrypt under each of the
 * three version prefixes, the 72-byte limit and the NUL refusal, and malformed hashes that must
 * verify as false. Every bcrypt hash here uses cost 4, the lowest cost the header keeps as given.
 */
#include "base/passwords.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/errors.h"

namespace ostrel::passwords {
namespace {

using ostrel::testing::ErrorOf;

TEST(Passwords, DigestsMatchKnownVectors) {
  struct Case {
    const char* algorithm;
    const char* value;
    const char* hex;
  };
  const Case cases[] = {
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", "h\xc3\xa9llo",
       "3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179"},
      {"sha512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"sha3-512", "abc",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      {"SHA3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
  };
  for (const Case& c : cases) {
    // Cost and variant are passed as 0 and "" because only bcrypt reads them. The last case checks
    // that the name is matched without regard to case.
    EXPECT_EQ(Hash(c.value, c.algorithm, 0, ""), c.hex) << c.algorithm << " " << c.value;
  }
  // Bytes after a NUL count: the digest is of the whole value.
  EXPECT_NE(Hash(std::string("a\0b", 3), "md5", 0, ""), Hash("a", "md5", 0, ""));
}

TEST(Passwords, UnknownAlgorithmNamesTheNameAsGiven) {
  // Each name is close to a supported one: another hash, upper case, empty, an extra suffix, or a
  // dash. Each must fail with the name echoed exactly as given.
  for (const char* name : {"sha1", "SHA1", "", "bcrypt2", "sha-256"}) {
    EXPECT_EQ(ErrorOf([&] { Hash("x", name, 10, "2a"); }),
              std::string("unsupported algorithm: ") + name);
  }
}

TEST(Passwords, BcryptVerifiesTheReferenceVectorUnderEachVersion) {
  // The crypt_blowfish test vector; the three versions agree on it.
  const std::string tail = "05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    EXPECT_TRUE(BcryptVerify("U*U", prefix + tail)) << prefix;
    EXPECT_FALSE(BcryptVerify("U*V", prefix + tail)) << prefix;
  }
}

TEST(Passwords, BcryptHashCarriesTheChosenVersionAndCost) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    std::string h = BcryptHash("hunter2", 4, prefix);
    ASSERT_EQ(h.size(), 60u);
    // With cost 4, the first seven characters are the version followed by "04$", for example
    // "$2b$04$".
    EXPECT_EQ(h.substr(0, 7), std::string(prefix) + "04$");
    EXPECT_TRUE(BcryptVerify("hunter2", h));
    EXPECT_FALSE(BcryptVerify("hunter3", h));
  }
  // A fresh salt each time.
  EXPECT_NE(BcryptHash("same", 4, "$2a$"), BcryptHash("same", 4, "$2a$"));
  // "$1$" is no bcrypt version, so BcryptHash refuses it and names it in the error.
  EXPECT_EQ(ErrorOf([] { BcryptHash("x", 4, "$1$"); }), "bcrypt error: unknown version $1$");
}

TEST(Passwords, BcryptRefusesWhatItWouldCut) {
  // 72 bytes is exactly kBcryptMaxBytes and is accepted; one more byte makes 73, which is refused.
  std::string at_limit(72, 'a');
  std::string over_limit = at_limit + "b";
  std::string h = BcryptHash(at_limit, 4, "$2a$");
  EXPECT_TRUE(BcryptVerify(at_limit, h));
  // libcrypt alone would take the 73-byte text as the 72-byte one.
  EXPECT_FALSE(BcryptVerify(over_limit, h));
  EXPECT_EQ(ErrorOf([&] { BcryptHash(over_limit, 4, "$2a$"); }),
            "bcrypt error: password is longer than 72 bytes (73 bytes)");
  // A multi-byte character can take the text over the limit.
  std::string accents;
  // 37 two-byte sequences make 74 bytes, which is over the limit even though there are only 37
  // characters.
  for (int i = 0; i < 37; ++i) accents += "\xc3\xa9";
  EXPECT_NE(ErrorOf([&] { Hash(accents, "bcrypt", 4, "2a"); }).find("longer than 72 bytes"),
            std::string::npos);

  std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(ErrorOf([&] { BcryptHash(with_nul, 4, "$2a$"); }),
            "bcrypt error: password contains a NUL byte");
  // A password holding a NUL must not match the hash of the bytes before the NUL.
  EXPECT_FALSE(BcryptVerify(with_nul, BcryptHash("ab", 4, "$2a$")));
}

TEST(Passwords, MalformedHashesAnswerFalse) {
  std::string good = BcryptHash("pw", 4, "$2a$");
  ASSERT_TRUE(BcryptVerify("pw", good));
  std::string bad_char = good;
  // Index 20 lies inside the salt, which starts after the seven characters "$2a$04$". '!' is
  // outside bcrypt's base64 alphabet.
  bad_char[20] = '!';
  std::string bad_cost = good;
  // Cost 03 is below the minimum of 4.
  bad_cost.replace(4, 2, "03");
  // Each of these must answer false rather than throw: empty text, plain text, one character
  // short, one character extra, unknown versions, a bad salt character, a too-low or non-digit
  // cost, and a short non-hash string.
  const std::string cases[] = {
      "",
      "pw",
      good.substr(0, 59),
      good + "x",
      "$2x$" + good.substr(4),
      "$6$" + good.substr(3),
      bad_char,
      bad_cost,
      "$2a$1a$" + good.substr(7),
      "*0",
  };
  for (const std::string& hash : cases) EXPECT_FALSE(BcryptVerify("pw", hash)) << hash;
}

}  // namespace
}  // namespace ostrel::passwords
