// Text helpers every component shares: trimming and ASCII case.
//
// Case mapping is ASCII only, whatever the process locale (GTK sets one from
// the environment): names and keywords that reach a server or a file must
// not change with the user's language settings, and bytes above 127 (UTF-8
// or not) are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The blanks of the C locale's isspace: space, tab, line feed, vertical
// tab, form feed, carriage return.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// s without the characters of blanks at either end. The result views s: it
// is valid as long as the text s refers to.
std::string_view Trim(std::string_view s, std::string_view blanks = kWhitespace);

// s with the ASCII letters a–z turned to A–Z; every other byte unchanged.
std::string Upper(std::string_view s);
// s with the ASCII letters A–Z turned to a–z; every other byte unchanged.
std::string Lower(std::string_view s);

}  // namespace ostrel
