// Standard Base64 (RFC 4648 alphabet "A–Z a–z 0–9 + /", "=" padding).
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The Base64 text of bytes, padded to a multiple of four characters.
std::string Base64Encode(std::string_view bytes);
// The same text appended to out.
void AppendBase64(std::string& out, std::string_view bytes);

// The bytes of padded standard Base64 text. Strict: no other characters (no
// blanks or line breaks), the length a multiple of four, "=" only as the
// final padding, and the unused bits of the last character zero. Throws
// Error("illegal base64 data at input byte N"), N counted from 0, at the
// first place where the text breaks a rule.
std::string Base64Decode(std::string_view text);

}  // namespace ostrel
