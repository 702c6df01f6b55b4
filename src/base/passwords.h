// Password hashing: bcrypt through libcrypt and hex digests through OpenSSL.
//
// Used for the screen-lock password and for the grid's hashing tool. Every
// function is stateless and safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::passwords {

// bcrypt works on at most this many bytes of a password.
inline constexpr size_t kBcryptMaxBytes = 72;
inline constexpr int kBcryptDefaultCost = 10;

// The bcrypt hash of password's bytes in the standard 60-character text form,
// with a fresh random salt. prefix is the version written in front: "$2a$",
// "$2b$" or "$2y$" (the three compute the same hash for a password that bcrypt
// takes whole). A cost outside 4..31 is taken as 10.
// Throws Error("bcrypt error: …") for a password longer than 72 bytes or one
// holding a NUL byte (bcrypt would silently use only a part of either), for
// an unknown prefix, or when libcrypt fails.
std::string BcryptHash(std::string_view password, int cost, std::string_view prefix);

// True exactly when password matches hash, a bcrypt hash with the prefix
// "$2a$", "$2b$" or "$2y$". A malformed hash, or a password that BcryptHash
// would refuse, answers false. Never throws.
bool BcryptVerify(std::string_view password, std::string_view hash);

// The hash of value by the named algorithm, the name read without regard to
// case: "bcrypt" (BcryptHash with the given cost; variant "2b" writes "$2b$",
// "2y" writes "$2y$", anything else "$2a$"), or "md5", "sha256", "sha512",
// "sha3-256", "sha3-512": the digest as lower-case hexadecimal.
// Throws Error("unsupported algorithm: " + algorithm as given) for any other
// name, and BcryptHash's errors.
std::string Hash(std::string_view value, std::string_view algorithm, int64_t cost,
                 std::string_view variant);

}  // namespace ostrel::passwords
