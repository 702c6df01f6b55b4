// Secrets kept out of error texts: a password or an API key that a server
// or service echoes in its refusal is shown as "***".
//
// Masking must not itself show the secret: replacing every occurrence of a
// one-letter password turns "Adaptive" into "Ada***tive" and tells where its
// letters stand. So a short password is masked only where it stands alone,
// and a key wherever a long enough piece of it stands, also when a service
// echoes all of it but a character or two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// A password of fewer bytes than this is masked only where it stands alone.
constexpr size_t kPasswordInWords = 4;
// A piece of a key of this many bytes or more is masked wherever it stands.
constexpr size_t kKeyRun = 8;

// text with password shown as "***" where it stands: every occurrence of a
// password of kPasswordInWords bytes or more; of a shorter one, only the
// occurrences that stand alone, as a word or a quoted value (the bytes right
// before and after them are no letters, digits, "_" or bytes of a
// multi-byte character: "'ab'", "=ab;", " ab "). Overlapping or touching
// occurrences become one "***". An empty password masks nothing.
std::string MaskPassword(std::string_view text, std::string_view password);

// text with every run of kKeyRun or more bytes that also stands in key, as
// one piece, shown as "***" (the whole key, and all of it but its last byte
// or its first few). A key shorter than kKeyRun is masked as a password is.
// Costs time linear in the text's length.
std::string MaskKey(std::string_view text, std::string_view key);

}  // namespace ostrel
