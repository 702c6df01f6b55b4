/*
 * Answers whether a statement delimiter starts at a position of a script. A long delimiter gets a
 * border table once; DelimiterSearch then reads the text forward from the asked position, carrying
 * a partial match from question to question, while a short delimiter is compared byte by byte.
 */
#include "sqlscript/delimiter.h"

namespace ostrel::sqlscript {

DelimiterText::DelimiterText(std::string_view text) : text_(text.empty() ? ";" : text) {
  const size_t n = text_.size();
  // Short delimiters keep an empty border_, so At must compare them directly.
  if (n <= kShort) return;
  border_.assign(n, 0);
  for (size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && text_[i] != text_[k]) k = border_[k - 1];
    if (text_[i] == text_[k]) ++k;
    // For "abab" the table is 0, 0, 1, 2.
    border_[i] = k;
  }
}

const DelimiterText& DelimiterText::Semicolon() {
  static const DelimiterText semicolon(";");
  return semicolon;
}

DelimiterSearch::DelimiterSearch(std::string_view text,
                                 std::shared_ptr<const DelimiterText> delimiter)
    : text_(text) {
  Set(std::move(delimiter));
}

void DelimiterSearch::Set(std::shared_ptr<const DelimiterText> delimiter) {
  shared_ = std::move(delimiter);
  delimiter_ = shared_ ? shared_.get() : &DelimiterText::Semicolon();
  reading_ = false;
}

bool DelimiterSearch::At(size_t at) {
  const std::string& d = delimiter_->text_;
  const size_t n = d.size();
  // Checking at first keeps text_.size() - at from wrapping around.
  if (at > text_.size() || text_.size() - at < n) return false;
  if (n <= DelimiterText::kShort) {
    for (size_t i = 0; i < n; ++i) {
      ++comparisons_;
      if (text_[at + i] != d[i]) return false;
    }
    return true;
  }
  // The delimiter begins at at when the reading, carried to its last byte,
  // ends on a whole match.
  const size_t end = at + n;
  // Restarts when asked behind the reading's start, or when it already read past this delimiter's
  // end.
  if (!reading_ || at < start_ || read_ > end) {
    reading_ = true;
    start_ = read_ = at;
    matched_ = 0;
  }
  const std::vector<size_t>& border = delimiter_->border_;
  while (read_ < end) {
    // After a whole match, falls back to its border so overlapping matches are still found.
    if (matched_ == n) matched_ = border[n - 1];
    const char c = text_[read_++];
    for (;;) {
      ++comparisons_;
      if (d[matched_] == c) {
        ++matched_;
        break;
      }
      if (matched_ == 0) break;
      matched_ = border[matched_ - 1];
    }
  }
  return matched_ == n;
}

}  // namespace ostrel::sqlscript
