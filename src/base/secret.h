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
// Throws Error("failed to protect secret: …") when the key cannot be had.
std::string Protect(std::string_view plain);

// The plain text of a stored value. A value without the prefix is clear text
// from an earlier version and is returned as it is; so is a value that does
// not open (wrong key, damaged text). Never throws.
std::string Unprotect(std::string_view stored);

// Path of the key file for the current environment; throws like paths::DataDir.
std::string KeyPath();

}  // namespace ostrel::secret
