#include "base/mask.h"

#include <map>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b >= 0x80;
}

// Byte ranges to mask, added in order of their starts; touching or
// overlapping ranges merge.
class Ranges {
 public:
  void Add(size_t begin, size_t end) {
    if (!ranges_.empty() && begin <= ranges_.back().second) {
      if (end > ranges_.back().second) ranges_.back().second = end;
      return;
    }
    ranges_.emplace_back(begin, end);
  }
  // text with each range as "***".
  std::string Apply(std::string_view text) const {
    if (ranges_.empty()) return std::string(text);
    std::string out;
    size_t from = 0;
    for (const auto& [begin, end] : ranges_) {
      out.append(text, from, begin - from);
      out += "***";
      from = end;
    }
    out.append(text, from);
    return out;
  }

 private:
  std::vector<std::pair<size_t, size_t>> ranges_;
};

// The substrings of a text, as a suffix automaton: reading a text through it
// gives, at each byte, the longest piece ending there that stands in it.
class Substrings {
 public:
  explicit Substrings(std::string_view text) {
    states_.push_back({});
    size_t last = 0;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      const size_t cur = states_.size();
      states_.push_back({states_[last].length + 1, kNone, {}});
      size_t p = last;
      while (p != kNone && !states_[p].next.count(c)) {
        states_[p].next[c] = cur;
        p = states_[p].link;
      }
      if (p == kNone) {
        states_[cur].link = 0;
      } else {
        const size_t q = states_[p].next[c];
        if (states_[p].length + 1 == states_[q].length) {
          states_[cur].link = q;
        } else {
          const size_t clone = states_.size();
          State copy = states_[q];
          copy.length = states_[p].length + 1;
          states_.push_back(std::move(copy));
          while (p != kNone && states_[p].next[c] == q) {
            states_[p].next[c] = clone;
            p = states_[p].link;
          }
          states_[q].link = clone;
          states_[cur].link = clone;
        }
      }
      last = cur;
    }
  }

  // Calls f(end, length) for each byte of text: the longest piece of text
  // ending just before end that stands in the automaton's text.
  template <typename F>
  void Read(std::string_view text, F&& f) const {
    size_t state = 0, length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      while (state != 0 && !states_[state].next.count(c)) {
        state = states_[state].link;
        length = states_[state].length;
      }
      auto it = states_[state].next.find(c);
      if (it == states_[state].next.end()) {
        length = 0;
      } else {
        state = it->second;
        ++length;
      }
      f(i + 1, length);
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct State {
    size_t length = 0;    // the longest piece this state stands for
    size_t link = kNone;  // the state of its longest suffix of another class
    std::map<unsigned char, size_t> next;
  };
  std::vector<State> states_;
};

}  // namespace

std::string MaskPassword(std::string_view text, std::string_view password) {
  if (password.empty()) return std::string(text);
  const bool anywhere = password.size() >= kPasswordInWords;
  Ranges ranges;
  for (size_t at = text.find(password); at != std::string_view::npos;
       at = text.find(password, at + 1)) {
    const size_t end = at + password.size();
    const bool alone =
        (at == 0 || !IsWordByte(text[at - 1])) && (end == text.size() || !IsWordByte(text[end]));
    if (anywhere || alone) ranges.Add(at, end);
  }
  return ranges.Apply(text);
}

std::string MaskKey(std::string_view text, std::string_view key) {
  if (key.size() < kKeyRun) return MaskPassword(text, key);
  Ranges ranges;
  Substrings(key).Read(text, [&](size_t end, size_t length) {
    if (length >= kKeyRun) ranges.Add(end - length, end);
  });
  return ranges.Apply(text);
}

}  // namespace ostrel
