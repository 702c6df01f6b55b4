// Protection of stored secrets (passwords, API keys) at rest.
//
// A protected value is "enc1:" + base64(nonce ‖ ciphertext ‖ tag), sealed
// with AES-256-GCM under a random 32-byte key in an owner-only file in the
// user's data folder (<DataDir>/Ostrel/secret.key, folder 0700, file 0600),
// created on first need. The key never lives in the configuration folder, so
// a copy of that folder does not carry it. Safe to use from several threads.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::secret {

inline constexpr std::string_view kPrefix = "enc1:";

// The protected form of plain; the empty text stays empty (nothing to hide).
// A missing key file is created only when may_create_key is true: the caller
// passes false while protected values are stored, since a new key would not
// open them. Throws Error("failed to protect secret: …") when the key cannot
// be had, e.g. "key file <path> is missing: …" or "key file <path> is damaged".
std::string Protect(std::string_view plain, bool may_create_key = true);

// The plain text of a stored value. A value without the prefix is clear text
// from an earlier version and is returned as it is. A value with the prefix
// that does not open (key file missing, replaced or damaged, damaged text)
// throws Error("stored <what> cannot be decrypted: the key file has changed or
// is damaged") of kind kUndecryptable; it is never handed out as plain text.
std::string Unprotect(std::string_view stored, std::string_view what = "password");

// True when stored carries the prefix (whether or not it opens).
inline bool IsProtected(std::string_view stored) {
  return stored.substr(0, kPrefix.size()) == kPrefix;
}

// The text Unprotect throws for what.
std::string UndecryptableMessage(std::string_view what);

// Removes group and other permissions from the key file and its folder when
// they exist and have any (an older version or the user may have loosened
// them). Throws nothing; a failure leaves the mode as it was.
void TightenKeyFileModes();

// Path of the key file for the current environment; throws like paths::DataDir.
std::string KeyPath();

}  // namespace ostrel::secret
