/*
 * Seals secrets with AES-256-GCM under a 32-byte key file that is read from disk on every call.
 * LoadOrCreateKey reads the key, or, when allowed, writes a fresh one to a temporary file and
 * links it into place, so that a key another process made first wins. Protect and Unprotect both
 * go through it. The stored form is kPrefix plus the base64 of nonce, ciphertext and tag.
 * Unprotect turns every failure, from bad base64 to a missing key or a wrong tag, into one
 * kUndecryptable error.
 */
#include "base/secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/random.h"

namespace ostrel::secret {
namespace {

// 32 bytes is the AES-256 key length.
constexpr size_t kKeySize = 32;
// 12 bytes is GCM's standard nonce length.
constexpr size_t kNonceSize = 12;
// 16 bytes is the full-length GCM tag.
constexpr size_t kTagSize = 16;

std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Held while the key file is read or made, so that one process makes one key.
std::mutex g_mu;

// Returns false only when the file is missing. Any other open failure throws, and a file that is
// not exactly kKeySize bytes is reported damaged.
bool ReadKeyFile(const std::string& path, std::string& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw Error(SysError("open", path));
  }
  // One byte more than a key is asked for, so a file of 33 bytes or more reads 33 and is refused
  // just like a short one.
  key.assign(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != ssize_t(kKeySize)) throw Error("key file " + path + " is damaged");
  key.resize(kKeySize);
  return true;
}

// The key on disk, read at every use, so that a key file removed or replaced
// while the program runs is noticed at once. Creates it when missing and
// create is true; else a missing file gives "".
std::string LoadOrCreateKey(bool create) {
  std::string path = KeyPath();
  // The lock covers both reading and creating, so two threads never each make a key. Across
  // processes, link() settles it.
  std::lock_guard lock(g_mu);
  std::string key;
  if (!ReadKeyFile(path, key)) {
    if (!create) return "";
    // The folder is made with 0700 before the key is written inside it.
    paths::MakeDirs(path.substr(0, path.rfind('/')), 0700);
    key = RandomBytes(kKeySize);
    std::string tmp = path + ".tmp";
    // The file is created with 0600, so the key is never readable by others; the umask can only
    // narrow this.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(SysError("create", tmp));
    bool ok = ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when another process made the key first; then use that one.
    if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
      std::string err = SysError("write", path);
      ::unlink(tmp.c_str());
      throw Error(err);
    }
    ::unlink(tmp.c_str());
    // The key is read back from path instead of keeping the bytes just written. When link lost to
    // another process, that process's key is the one used.
    if (!ReadKeyFile(path, key)) throw Error("key file " + path + " vanished");
  }
  return key;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

}  // namespace

std::string KeyPath() { return paths::DataDir() + "/Ostrel/secret.key"; }

std::string UndecryptableMessage(std::string_view what) {
  return "stored " + std::string(what) +
         " cannot be decrypted: the key file has changed or is damaged";
}

void TightenKeyFileModes() {
  try {
    std::string path = KeyPath();
    // The folder and the file are each narrowed. Any exception is swallowed, including one from
    // KeyPath when no data folder can be found.
    paths::TightenMode(path.substr(0, path.rfind('/')), 0700);
    paths::TightenMode(path, 0600);
  } catch (const std::exception&) {
  }
}

std::string Protect(std::string_view plain, bool may_create_key) {
  // An empty value stays empty, and the key file is not touched.
  if (plain.empty()) return "";
  try {
    std::string key = LoadOrCreateKey(may_create_key);
    if (key.empty()) {
      throw Error("key file " + KeyPath() +
                  " is missing: the stored passwords were encrypted with it; restore it");
    }
    std::string nonce = RandomBytes(kNonceSize);
    // GCM ciphertext is as long as the plain text, so the buffer is nonce (12) + text + tag (16).
    // For example, 5 bytes of text give 33 bytes, which become 44 base64 characters after the
    // prefix.
    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    std::memcpy(sealed.data(), nonce.data(), kNonceSize);
    CipherPtr c(EVP_CIPHER_CTX_new());
    auto* out = reinterpret_cast<unsigned char*>(sealed.data() + kNonceSize);
    int len = 0, tail = 0;
    // For GCM, Final writes no bytes, so tail stays 0. The tag is stored right after the
    // ciphertext at out + plain.size().
    if (!c ||
        EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(c.get(), out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), out + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), out + plain.size()) !=
            1) {
      throw Error("encryption failed");
    }
    return std::string(kPrefix) + Base64Encode(sealed);
  } catch (const std::exception& e) {
    // Every failure, including those from KeyPath and from key creation, is rethrown with the
    // "failed to protect secret" prefix.
    throw Wrap("failed to protect secret", e);
  }
}

std::string Unprotect(std::string_view stored, std::string_view what) {
  if (!IsProtected(stored)) return std::string(stored);
  // The error is built once, so that every failure below (decode, key or cipher) throws the same
  // message and kind.
  const Error undecryptable(UndecryptableMessage(what), ErrorKind::kUndecryptable);
  std::string sealed, key;
  try {
    sealed = Base64Decode(stored.substr(kPrefix.size()));
    // Passing false means decrypting never creates a key, since a new key could not open the
    // value.
    key = LoadOrCreateKey(false);
  } catch (const std::exception&) {
    throw undecryptable;
  }
  // Fewer than 28 bytes cannot hold a nonce and a tag. An empty key means the key file is missing.
  if (sealed.size() < kNonceSize + kTagSize || key.empty()) throw undecryptable;
  size_t n = sealed.size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  auto* in = reinterpret_cast<unsigned char*>(sealed.data());
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherPtr c(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // The expected tag must be set before DecryptFinal, which checks it. On a mismatch the call
  // throws, and the decrypted bytes in plain are never returned.
  if (!c ||
      EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), in) != 1 ||
      EVP_DecryptUpdate(c.get(), out, &len, in + kNonceSize, int(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), in + kNonceSize + n) != 1 ||
      EVP_DecryptFinal_ex(c.get(), out + len, &tail) != 1) {
    throw undecryptable;
  }
  return plain;
}

}  // namespace ostrel::secret
