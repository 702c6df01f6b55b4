// Reading the body of a SaveFileAs or SaveBinaryFileAs call as it arrives:
// the JSON array [defaultName, filterName, filterPattern, content], whose
// content (hundreds of megabytes for a big export) goes out unescaped, and
// Base64-decoded for a binary save, piece by piece, never whole in memory.
#pragma once

#include <string>

#include "base/error.h"
#include "base/input.h"
#include "base/output.h"

namespace ostrel::app {

// The body is not the argument array of a save: malformed JSON, cut off,
// more than four arguments, or a name longer than kMaxSaveName.
class BadSaveBody : public Error {
 public:
  using Error::Error;
};

struct SaveArguments {
  std::string default_name;
  std::string filter_name;
  std::string filter_pattern;
};

// The longest default name, filter name or pattern a save body may carry.
constexpr size_t kMaxSaveName = 64 * 1024;

// Reads body to its end and writes the content to out in pieces of about
// 1 MiB. As the bound call's arguments are read: a missing argument or null
// is empty text, any other value that is not a string fails with
// "invalid value for "argument N": expected text". With base64 the content
// is standard padded Base64 text, and text that is not fails with
// "failed to decode content: illegal base64 data at input byte N" as
// Base64Decode words it. Malformed JSON (invalid UTF-8 and lone surrogates
// included) throws BadSaveBody; so does a body that ends early, and the
// Input's own error comes through when it is cut. On any failure, part of
// the content may already have been written to out.
SaveArguments ReadSaveBody(Input& body, bool base64, Output& out);

}  // namespace ostrel::app
