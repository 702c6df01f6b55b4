// Random identifiers from the operating system's generator (OpenSSL).
#pragma once

#include <string>

namespace ostrel {

// A random version-4 UUID in its 36-character lower-case text form.
std::string NewUuid();

// n random bytes; throws Error when the generator fails.
std::string RandomBytes(size_t n);

}  // namespace ostrel
