// Output — where text goes in pieces: an answer on its way to the page, a
// string being built. A writer calls Write as often as it likes; Write
// returns false once the destination is gone (the peer closed), and the
// writer then stops writing.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

class Output {
 public:
  virtual ~Output() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

// An Output that appends to a string the caller owns.
class StringOutput : public Output {
 public:
  explicit StringOutput(std::string& text) : text_(text) {}
  bool Write(std::string_view bytes) override {
    text_.append(bytes);
    return true;
  }

 private:
  std::string& text_;
};

}  // namespace ostrel
