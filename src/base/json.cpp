#include "base/json.h"

#include <charconv>
#include <cmath>

namespace ostrel {

std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    throw Error(std::string("invalid JSON: ") + e.what());
  }
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[i] (2 to
// 4), or the number of bytes before the first one that cannot continue it:
// 0 when text[i] cannot start a sequence; for a sequence cut off by the end,
// the bytes up to the end. A sequence is well formed as the Unicode standard
// defines it: no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Sequence(std::string_view text, size_t i, bool& complete) {
  const auto b = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    complete = false;
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      complete = false;
      return k;
    }
    const auto c = static_cast<unsigned char>(text[i + k]);
    bool fits = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!fits) {
      complete = false;
      return k;
    }
  }
  complete = true;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // The plain run up to the next byte that needs a look.
    size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default: {
          char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(escape, sizeof escape);
        }
      }
      ++i;
      continue;
    }
    bool complete = false;
    size_t n = Utf8Sequence(text, i, complete);
    if (complete) {
      out.append(text.data() + i, n);
      i += n;
      continue;
    }
    // One replacement for the bytes that began a sequence; the byte that
    // broke it is read again on its own (a cut-off end is one replacement).
    out.append(kReplacement, 3);
    i += n == 0 ? 1 : n;
  }
  out.push_back('"');
}

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    size_t n = Utf8Sequence(text, i, complete);
    if (!complete) return false;
    i += n;
  }
  return true;
}

void AppendJsonReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Json's own shortest form (Grisu2 with its exponent rules), so that a
  // value reads and looks the same as when a Json tree is dumped.
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

void AppendJsonInt(std::string& out, int64_t value) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

void AppendJsonUInt(std::string& out, uint64_t value) {
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

namespace json_field {
namespace {

[[noreturn]] void WrongType(const char* name, const char* expected) {
  throw Error(std::string("invalid value for \"") + name + "\": expected " + expected);
}

}  // namespace

void RequireObject(const Json& value, const char* what) {
  if (!value.is_null() && !value.is_object()) {
    throw Error(std::string("invalid value for ") + what + ": expected an object");
  }
}

void Decode(const Json& value, const char* name, std::string& out) {
  if (!value.is_string()) WrongType(name, "text");
  out = value.get_ref<const std::string&>();
}

void Decode(const Json& value, const char* name, bool& out) {
  if (!value.is_boolean()) WrongType(name, "a boolean");
  out = value.get<bool>();
}

void Decode(const Json& value, const char* name, int64_t& out) {
  if (!value.is_number_integer()) WrongType(name, "an integer");
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) {
    WrongType(name, "a 64-bit integer");
  }
  out = value.get<int64_t>();
}

void Decode(const Json& value, const char* name, int& out) {
  int64_t wide = 0;
  Decode(value, name, wide);
  if (wide < INT32_MIN || wide > INT32_MAX) WrongType(name, "a 32-bit integer");
  out = int(wide);
}

void Decode(const Json& value, const char* name, std::optional<std::vector<std::string>>& out) {
  if (!value.is_array()) WrongType(name, "a list of text");
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) WrongType(name, "a list of text");
    items.push_back(element.get_ref<const std::string&>());
  }
  out = std::move(items);
}

void Decode(const Json& value, const char* name, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> items;
  Decode(value, name, items);
  out = std::move(*items);
}

void Decode(const Json& value, const char* name, std::map<std::string, std::string>& out) {
  if (!value.is_object()) WrongType(name, "a map of text");
  std::map<std::string, std::string> items;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) WrongType(name, "a map of text");
    items[it.key()] = it.value().get_ref<const std::string&>();
  }
  out = std::move(items);
}

void Decode(const Json& value, const char* name, std::map<std::string, Json>& out) {
  if (!value.is_object()) WrongType(name, "an object");
  std::map<std::string, Json> items;
  for (auto it = value.begin(); it != value.end(); ++it) items[it.key()] = it.value();
  out = std::move(items);
}

void Decode(const Json& value, const char*, Json& out) { out = value; }

}  // namespace json_field
bool JsonArrayReader::More() {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  size_t before = buf_.size();
  if (!read_(buf_, 1 << 16)) eof_ = true;
  return buf_.size() > before || !eof_;
}

void JsonArrayReader::SkipSpace() {
  for (;;) {
    while (pos_ < buf_.size() &&
           (buf_[pos_] == ' ' || buf_[pos_] == '\n' || buf_[pos_] == '\r' || buf_[pos_] == '\t'))
      ++pos_;
    if (pos_ < buf_.size() || !More()) return;
  }
}

void JsonArrayReader::Fail(const std::string& why) {
  state_ = 3;
  throw Error("invalid JSON: " + why);
}

bool JsonArrayReader::Next(Json& out) {
  if (state_ == 3) return false;
  SkipSpace();
  if (state_ == 0) {
    if (pos_ >= buf_.size() || buf_[pos_] != '[') Fail("not an array");
    ++pos_;
    state_ = 1;
    SkipSpace();
    if (pos_ < buf_.size() && buf_[pos_] == ']') {
      ++pos_;
      state_ = 2;
    }
  } else if (state_ == 2) {
    if (pos_ >= buf_.size()) Fail("unexpected end of the array");
    if (buf_[pos_] == ']') {
      ++pos_;
    } else if (buf_[pos_] == ',') {
      ++pos_;
      state_ = 1;
      SkipSpace();
    } else {
      Fail("expected ',' or ']' in the array");
    }
  }
  if (state_ == 2) {
    // The closing bracket was read: only white space may follow.
    SkipSpace();
    if (pos_ < buf_.size()) Fail("text after the array");
    state_ = 3;
    return false;
  }
  // One element: up to the end of its brackets, or of a scalar.
  if (pos_ >= buf_.size()) Fail("unexpected end of the array");
  size_t start = pos_, i = pos_;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (;;) {
    if (i >= buf_.size()) {
      size_t off_start = start - pos_, off_i = i - pos_;
      if (!More()) {
        if (depth == 0 && !in_string && i > start) break;
        Fail("unexpected end of the array");
      }
      start = pos_ + off_start;
      i = pos_ + off_i;
      continue;
    }
    char c = buf_[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      ++i;
      if (!in_string && depth == 0) break;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;  // the array's own end, after a scalar
      if (--depth == 0) {
        ++i;
        break;
      }
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
      break;
    }
    ++i;
  }
  try {
    out = Json::parse(std::string_view(buf_).substr(start, i - start));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  pos_ = i;
  state_ = 2;
  return true;
}

}  // namespace ostrel
