// Reading a bound call's arguments from its body.
#pragma once

#include <string_view>

#include "base/json.h"

namespace ostrel::shell {

// Arrays and objects nested deeper than this are refused: no real argument
// comes near it, and the decoding of a deeper tree recurses once per level.
constexpr int kMaxArgumentDepth = 512;

// Parses body, the JSON of the arguments ("" counts as []). Throws Error
// "arguments nested too deeply" before building anything when arrays and
// objects nest deeper than kMaxArgumentDepth, and ParseJson's error when the
// text is not JSON.
Json ParseArguments(std::string_view body);

}  // namespace ostrel::shell
