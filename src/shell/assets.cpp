/*
 * Serves the page files linked into the executable. A table of name, start and length records,
 * with its count, is turned once into Asset views sorted by path, and each view's Content-Type is
 * picked from the name's ending. FindAsset drops any query or fragment and then looks the path up
 * in that sorted list by binary search. It returns a pointer into the function-local static list.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cstdint>

namespace {

// Laid out by the generated page_files.S.
struct RawFile {
  // Read up to its terminating zero, while the content is taken by begin and size.
  const char* name;
  const char* begin;
  uint64_t size;
};

}  // namespace

extern "C" const RawFile ostrel_page_files[];
extern "C" const uint64_t ostrel_page_file_count;

namespace ostrel::shell {

std::string_view MimeType(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The first suffix that matches wins, and the match is case-sensitive, so "/a.CSS" falls through
  // to the octet-stream default.
  for (const auto& t : kTypes) {
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext)
      return t.mime;
  }
  return "application/octet-stream";
}

const std::vector<Asset>& Assets() {
  // Built on the first call only, and the static's initialisation runs once even when threads race
  // to it.
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> list;
    for (uint64_t i = 0; i < ostrel_page_file_count; ++i) {
      const RawFile& f = ostrel_page_files[i];
      std::string_view path(f.name);
      list.push_back({path, std::string_view(f.begin, f.size), MimeType(path)});
    }
    std::sort(list.begin(), list.end(),
              [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return list;
  }();
  return assets;
}

const Asset* FindAsset(std::string_view path) {
  // Cuts at whichever of '?' or '#' comes first, so "/a.js#b?c" becomes "/a.js". With neither
  // character, both finds give npos and the whole path stays.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty() || path == "/") path = "/index.html";
  const auto& list = Assets();
  auto it = std::lower_bound(list.begin(), list.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // Only an exact match counts, because lower_bound alone would return the next path in order.
  if (it == list.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace ostrel::shell
