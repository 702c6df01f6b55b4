#include "app/save_body.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel::app {
namespace {

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kFlushAt = 1 << 20;
constexpr size_t kArguments = 4;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> Base64Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return v;
}
constexpr auto kBase64Values = Base64Values();

// The bytes of the body, buffered, with the count of those taken so far.
class Reader {
 public:
  explicit Reader(Input& in) : in_(in), buffer_(kReadSize) {}

  // The next byte without taking it, or -1 at the end of the body.
  int Peek() {
    if (at_ == size_ && !Fill()) return -1;
    return static_cast<unsigned char>(buffer_[at_]);
  }
  int Next() {
    int c = Peek();
    if (c >= 0) ++at_;
    return c;
  }
  // The bytes buffered from the current one on (empty at the end).
  std::string_view Available() {
    if (at_ == size_) Fill();
    return {buffer_.data() + at_, size_ - at_};
  }
  void Skip(size_t n) { at_ += n; }
  uint64_t offset() const { return taken_ + at_; }

 private:
  bool Fill() {
    taken_ += size_;
    at_ = size_ = 0;
    size_ = in_.Read(buffer_.data(), buffer_.size());
    return size_ > 0;
  }

  Input& in_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t size_ = 0;
  uint64_t taken_ = 0;  // bytes of the body before buffer_
};

// Where a string's unescaped bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Add(std::string_view bytes) = 0;
  virtual void End() = 0;
};

// Keeps a short string, refusing one beyond kMaxSaveName.
class ShortText : public Sink {
 public:
  explicit ShortText(size_t index) : index_(index) {}
  void Add(std::string_view bytes) override {
    if (text.size() + bytes.size() > kMaxSaveName) {
      throw BadSaveBody("argument " + std::to_string(index_ + 1) + " is too long");
    }
    text.append(bytes);
  }
  void End() override {}
  std::string text;

 private:
  size_t index_;
};

// Passes the bytes on to out in pieces of about kFlushAt.
class TextContent : public Sink {
 public:
  explicit TextContent(Output& out) : out_(out) { piece_.reserve(kFlushAt + kReadSize); }
  void Add(std::string_view bytes) override {
    piece_.append(bytes);
    if (piece_.size() >= kFlushAt) Flush();
  }
  void End() override { Flush(); }

 protected:
  void Flush() {
    if (piece_.empty()) return;
    out_.Write(piece_);
    piece_.clear();
  }
  std::string piece_;

 private:
  Output& out_;
};

// Decodes Base64 text as Base64Decode does, group by group as it comes. A
// group with padding is decided on only once it is known whether more text
// follows (padding belongs to the last group alone).
class Base64Content : public TextContent {
 public:
  using TextContent::TextContent;
  void Add(std::string_view text) override {
    for (char c : text) {
      if (held_) {
        Group(group_, 4, at_, false);  // padding before more text: throws
      }
      group_[filled_++] = c;
      if (filled_ < 4) continue;
      if (std::memchr(group_, '=', 4) != nullptr) {
        held_ = true;
      } else {
        Group(group_, 4, at_, false);
        at_ += 4;
        filled_ = 0;
      }
    }
    if (piece_.size() >= kFlushAt) Flush();
  }
  void End() override {
    if (held_) {
      Group(group_, 4, at_, true);
    } else if (filled_ > 0) {
      Group(group_, filled_, at_, true);  // cut short: throws
    }
    Flush();
  }

 private:
  [[noreturn]] static void Illegal(uint64_t at) {
    throw Error("failed to decode content: illegal base64 data at input byte " +
                std::to_string(at));
  }

  // One group of n characters (n < 4 only at the end) starting at text
  // offset at; last: whether it ends the text.
  void Group(const char* g, size_t n, uint64_t at, bool last) {
    const bool whole_last = last && n == 4;
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (k >= n) Illegal(at + n);
      unsigned char c = static_cast<unsigned char>(g[k]);
      if (c == '=') {
        if (!whole_last || k < 2) Illegal(at + k);
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0 || kBase64Values[c] < 0) Illegal(at + k);
      v[k] = kBase64Values[c];
    }
    uint32_t bits =
        uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    if ((pad == 1 && (bits & 0xff)) || (pad == 2 && (bits & 0xffff))) Illegal(at + 3 - pad);
    piece_ += char(bits >> 16);
    if (pad < 2) piece_ += char(bits >> 8 & 0xff);
    if (pad < 1) piece_ += char(bits & 0xff);
  }

  char group_[4] = {};
  size_t filled_ = 0;
  bool held_ = false;
  uint64_t at_ = 0;  // the text offset of group_
};

class Parser {
 public:
  explicit Parser(Input& in) : in_(in) {}

  [[noreturn]] void Bad(const std::string& what) {
    throw BadSaveBody("invalid JSON: " + what + " at byte " + std::to_string(in_.offset()));
  }

  void SkipBlanks() {
    for (;;) {
      int c = in_.Peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      in_.Next();
    }
  }
  int Peek() { return in_.Peek(); }
  int Next() { return in_.Next(); }

  void Expect(const char* word) {
    for (const char* p = word; *p; ++p) {
      if (Next() != *p) Bad("unexpected text");
    }
  }

  // After the opening quote: the string's bytes, unescaped, to sink.
  void String(Sink& sink) {
    char utf8[4];
    for (;;) {
      std::string_view run = in_.Available();
      if (run.empty()) Bad("the text ends inside a string");
      // Plain ASCII goes over as it is, a run at a time.
      size_t n = 0;
      while (n < run.size()) {
        unsigned char c = static_cast<unsigned char>(run[n]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++n;
      }
      if (n > 0) {
        sink.Add(run.substr(0, n));
        in_.Skip(n);
        continue;
      }
      unsigned char c = static_cast<unsigned char>(run[0]);
      if (c == '"') {
        in_.Skip(1);
        sink.End();
        return;
      }
      if (c < 0x20) Bad("a control character inside a string");
      if (c == '\\') {
        in_.Skip(1);
        Escape(sink);
        continue;
      }
      size_t len = Utf8(utf8);
      sink.Add(std::string_view(utf8, len));
    }
  }

 private:
  // One well-formed UTF-8 sequence of 2 to 4 bytes into out.
  size_t Utf8(char* out) {
    int c = Next();
    size_t more;
    int low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      Bad("invalid UTF-8");
    }
    out[0] = static_cast<char>(c);
    for (size_t i = 1; i <= more; ++i) {
      int d = Next();
      if (d < low || d > high) Bad("invalid UTF-8");
      low = 0x80;
      high = 0xbf;
      out[i] = static_cast<char>(d);
    }
    return more + 1;
  }

  unsigned Hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = Next();
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) Bad("a \\u escape without four hex digits");
      v = v << 4 | unsigned(d);
    }
    return v;
  }

  void Escape(Sink& sink) {
    int c = Next();
    char one;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        one = static_cast<char>(c);
        break;
      case 'b':
        one = '\b';
        break;
      case 'f':
        one = '\f';
        break;
      case 'n':
        one = '\n';
        break;
      case 'r':
        one = '\r';
        break;
      case 't':
        one = '\t';
        break;
      case 'u': {
        unsigned code = Hex4();
        if (code >= 0xdc00 && code <= 0xdfff) Bad("a lone surrogate");
        if (code >= 0xd800 && code <= 0xdbff) {
          if (Next() != '\\' || Next() != 'u') Bad("a lone surrogate");
          unsigned low = Hex4();
          if (low < 0xdc00 || low > 0xdfff) Bad("a lone surrogate");
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        char out[4];
        size_t n;
        if (code < 0x80) {
          out[0] = char(code);
          n = 1;
        } else if (code < 0x800) {
          out[0] = char(0xc0 | code >> 6);
          out[1] = char(0x80 | (code & 0x3f));
          n = 2;
        } else if (code < 0x10000) {
          out[0] = char(0xe0 | code >> 12);
          out[1] = char(0x80 | (code >> 6 & 0x3f));
          out[2] = char(0x80 | (code & 0x3f));
          n = 3;
        } else {
          out[0] = char(0xf0 | code >> 18);
          out[1] = char(0x80 | (code >> 12 & 0x3f));
          out[2] = char(0x80 | (code >> 6 & 0x3f));
          out[3] = char(0x80 | (code & 0x3f));
          n = 4;
        }
        sink.Add(std::string_view(out, n));
        return;
      }
      default:
        Bad("an invalid escape");
    }
    sink.Add(std::string_view(&one, 1));
  }

  Reader in_;
};

}  // namespace

SaveArguments ReadSaveBody(Input& body, bool base64, Output& out) {
  Parser p(body);
  std::string names[kArguments - 1];
  TextContent text(out);
  Base64Content binary(out);
  Sink& content = base64 ? static_cast<Sink&>(binary) : text;

  p.SkipBlanks();
  if (p.Peek() < 0) {
    // No body at all counts as no arguments.
    content.End();
    return {};
  }
  if (p.Next() != '[') p.Bad("the arguments are not an array");
  p.SkipBlanks();
  size_t count = 0;
  if (p.Peek() == ']') {
    p.Next();
  } else {
    for (;;) {
      if (count == kArguments) throw BadSaveBody("a save takes four arguments");
      p.SkipBlanks();
      int c = p.Peek();
      if (c == '"') {
        p.Next();
        if (count < kArguments - 1) {
          ShortText name(count);
          p.String(name);
          names[count] = std::move(name.text);
        } else {
          p.String(content);
        }
      } else if (c == 'n') {
        p.Expect("null");
      } else if (c == '{' || c == '[' || c == 't' || c == 'f' || c == '-' ||
                 (c >= '0' && c <= '9')) {
        throw BadSaveBody("invalid value for \"argument " + std::to_string(count + 1) +
                          "\": expected text");
      } else if (c < 0) {
        p.Bad("the text ends inside the arguments");
      } else {
        p.Bad("unexpected text");
      }
      ++count;
      p.SkipBlanks();
      c = p.Next();
      if (c == ']') break;
      if (c == ',') continue;
      if (c < 0) p.Bad("the text ends inside the arguments");
      p.Bad("unexpected text");
    }
  }
  p.SkipBlanks();
  if (p.Peek() >= 0) p.Bad("text after the arguments");
  if (count < kArguments) content.End();  // an absent content is empty
  return {std::move(names[0]), std::move(names[1]), std::move(names[2])};
}

}  // namespace ostrel::app
