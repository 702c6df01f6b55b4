// Input — where bytes come from in pieces: the body of a request as it
// arrives, a string already in memory. The reader asks for at most max bytes
// at a time and gets what is there, waiting when nothing is yet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ostrel {

class Input {
 public:
  virtual ~Input() = default;
  // Copies up to max bytes (max > 0) into buffer and returns how many; 0
  // once every byte was read. Throws Error when the bytes stop before their
  // end (a peer that went away).
  virtual size_t Read(char* buffer, size_t max) = 0;
};

// An Input over text the caller owns, handed out at most step bytes at a time.
class StringInput : public Input {
 public:
  explicit StringInput(std::string_view text, size_t step = SIZE_MAX) : text_(text), step_(step) {}
  size_t Read(char* buffer, size_t max) override {
    size_t n = std::min({max, step_, text_.size()});
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  size_t step_;
};

}  // namespace ostrel
