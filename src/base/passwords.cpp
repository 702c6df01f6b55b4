#include "base/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/hex.h"

namespace ostrel::passwords {
namespace {

constexpr std::string_view kBcryptAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kBcryptHashSize = 60;

bool IsBcryptPrefix(std::string_view prefix) {
  return prefix == "$2a$" || prefix == "$2b$" || prefix == "$2y$";
}

// Why bcrypt cannot take password whole, or "" when it can.
std::string RefusalOf(std::string_view password) {
  if (password.size() > kBcryptMaxBytes) {
    return "password is longer than 72 bytes (" + std::to_string(password.size()) + " bytes)";
  }
  if (password.find('\0') != std::string_view::npos) return "password contains a NUL byte";
  return "";
}

// "$2x$NN$" + 53 characters of bcrypt's alphabet, with a cost of 4..31.
bool IsWellFormed(std::string_view hash) {
  if (hash.size() != kBcryptHashSize || !IsBcryptPrefix(hash.substr(0, 4))) return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || hash[6] != '$') {
    return false;
  }
  int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  return hash.substr(7).find_first_not_of(kBcryptAlphabet) == std::string_view::npos;
}

// crypt_rn of password under setting; "" when libcrypt fails (errno says why).
std::string Crypt(const std::string& password, const std::string& setting) {
  // crypt_data is tens of kilobytes: keep it off the stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  errno = 0;
  const char* out =
      crypt_rn(password.c_str(), setting.c_str(), data.get(), int(sizeof(crypt_data)));
  std::string result = out == nullptr || out[0] == '*' ? "" : out;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string HexDigest(std::string_view value, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (md == nullptr || EVP_Digest(value.data(), value.size(), digest, &size, md, nullptr) != 1) {
    throw Error("digest failed");
  }
  return HexEncode(digest, size);
}

}  // namespace

std::string BcryptHash(std::string_view password, int cost, std::string_view prefix) {
  if (!IsBcryptPrefix(prefix)) throw Error("bcrypt error: unknown version " + std::string(prefix));
  if (std::string why = RefusalOf(password); !why.empty()) throw Error("bcrypt error: " + why);
  if (cost < 4 || cost > 31) cost = kBcryptDefaultCost;

  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt,
                       int(sizeof salt)) == nullptr) {
    throw Error(std::string("bcrypt error: cannot make a salt: ") +
                (errno ? std::strerror(errno) : "unknown cause"));
  }
  std::string hash = Crypt(std::string(password), salt);
  if (hash.size() != kBcryptHashSize || hash.compare(0, 4, "$2b$") != 0) {
    throw Error(std::string("bcrypt error: hashing failed: ") +
                (errno ? std::strerror(errno) : "unknown cause"));
  }
  // libcrypt writes "$2b$"; for a password within 72 bytes "$2a$" and "$2y$"
  // name the same computation, so the chosen version is written over it.
  hash.replace(0, 4, prefix);
  return hash;
}

bool BcryptVerify(std::string_view password, std::string_view hash) {
  if (!IsWellFormed(hash) || !RefusalOf(password).empty()) return false;
  std::string computed = Crypt(std::string(password), std::string(hash));
  return computed.size() == hash.size() &&
         CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

std::string Hash(std::string_view value, std::string_view algorithm, int64_t cost,
                 std::string_view variant) {
  std::string name = ToLower(algorithm);
  if (name == "bcrypt") {
    std::string_view prefix = variant == "2b" ? "$2b$" : variant == "2y" ? "$2y$" : "$2a$";
    int c = cost >= 4 && cost <= 31 ? int(cost) : kBcryptDefaultCost;
    return BcryptHash(value, c, prefix);
  }
  if (name == "md5") return HexDigest(value, EVP_md5());
  if (name == "sha256") return HexDigest(value, EVP_sha256());
  if (name == "sha512") return HexDigest(value, EVP_sha512());
  if (name == "sha3-256") return HexDigest(value, EVP_sha3_256());
  if (name == "sha3-512") return HexDigest(value, EVP_sha3_512());
  throw Error("unsupported algorithm: " + std::string(algorithm));
}

}  // namespace ostrel::passwords
