/*
 * Trims a view without copying, and maps case by comparing byte ranges, so the locale never takes
 * part.
 */
#include "base/text.h"

namespace ostrel {

std::string_view Trim(std::string_view s, std::string_view blanks) {
  const size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  // Once begin is found, find_last_not_of cannot be npos, so the length is at least 1.
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ostrel
