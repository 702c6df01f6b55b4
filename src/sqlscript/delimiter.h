// sqlscript::DelimiterText and DelimiterSearch — the text that ends a statement
// in a script, and the test for it at a position of the text.
//
// A DELIMITER line may set a text of any length. Comparing it afresh at each
// position would cost the delimiter's length at every byte (a word of 1 MB
// against a delimiter of 200 kB); instead a long delimiter is found as
// Knuth, Morris and Pratt find a pattern: the text ahead is read once, each
// byte a bounded number of times, whatever the delimiter. A short one (up to
// kShort bytes, ";" and "$$" among them) is compared where it is asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sqlscript {

// A delimiter with what finding it needs, built once when a DELIMITER line
// sets it and shared, unchanged, by every lexer state that holds it (so that
// copying a state copies no delimiter text); a state that holds none stands
// for ";". Safe to share between threads.
class DelimiterText {
 public:
  // Delimiters up to this length are compared where they are asked for.
  static constexpr size_t kShort = 16;

  explicit DelimiterText(std::string_view text);
  // The ";" every lexer starts with.
  static const DelimiterText& Semicolon();

  const std::string& text() const { return text_; }

 private:
  friend class DelimiterSearch;
  std::string text_;  // never empty
  // border_[i]: the length of the longest proper prefix of text_[0..i] that
  // is also its suffix (empty for a short delimiter).
  std::vector<size_t> border_;
};

// Whether a delimiter begins at a position of a text, asked at positions
// that never go back (as a lexer moves on). Reading the text ahead costs at
// most two comparisons per byte of the text for a long delimiter, and at
// most kShort per question for a short one. The text must outlive the
// object; one object is for one thread.
class DelimiterSearch {
 public:
  // A search for delimiter, or for ";" when it is null.
  DelimiterSearch(std::string_view text, std::shared_ptr<const DelimiterText> delimiter);

  // Whether the delimiter's bytes stand at text[at…]. A question at a
  // position before the last one's starts the reading anew from there.
  bool At(size_t at);
  // The delimiter from now on (";" when null); the reading starts anew at the
  // next question.
  void Set(std::shared_ptr<const DelimiterText> delimiter);

  // The delimiter's bytes.
  const std::string& text() const { return delimiter_->text(); }
  // The delimiter as a state keeps it: null for ";".
  const std::shared_ptr<const DelimiterText>& shared() const { return shared_; }
  // The comparisons of a text byte with a delimiter byte made so far.
  size_t comparisons() const { return comparisons_; }

 private:
  std::string_view text_;
  std::shared_ptr<const DelimiterText> shared_;  // null for ";"
  const DelimiterText* delimiter_ = nullptr;     // *shared_, or Semicolon()
  // A long delimiter's reading: text_[start_, read_) has been read, and its
  // longest suffix that begins the delimiter is matched_ bytes long.
  bool reading_ = false;
  size_t start_ = 0;
  size_t read_ = 0;
  size_t matched_ = 0;
  size_t comparisons_ = 0;
};

}  // namespace ostrel::sqlscript
