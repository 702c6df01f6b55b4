// The page's files (frontend/dist), embedded in the executable at build time
// and served from memory by both front doors. Read-only; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace ostrel::shell {

struct Asset {
  std::string_view path;   // "/index.html", "/assets/index-ab12.js"
  std::string_view bytes;  // the file's content
  std::string_view mime;   // Content-Type, from the file name
};

// The file at path ("/" and "" mean "/index.html"; a query or fragment is
// ignored), or nullptr when the page has no such file.
const Asset* FindAsset(std::string_view path);

// Every embedded file, sorted by path.
const std::vector<Asset>& Assets();

// The Content-Type for a file name.
std::string_view MimeType(std::string_view path);

}  // namespace ostrel::shell
