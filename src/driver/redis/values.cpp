// How the Redis driver writes and reads its texts: command lines and
// quoted words, names in their page form, replies in the general form and
// as rows, values as command text and as export records.
#include <algorithm>
#include <charconv>
#include <map>

#include "base/base64.h"
#include "base/number.h"
#include "driver/redis/driver.h"
#include "driver/redis/internal.h"

namespace ostrel::driver::redis {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape that the backslash at s[i] begins inside double quotes: \n,
// \r, \t or \xHH appended to out, i left on its last byte; false, with
// nothing changed, for any other.
bool Escape(std::string_view s, size_t& i, std::string& out) {
  if (i + 1 >= s.size()) return false;
  switch (s[i + 1]) {
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'x': {
      const int hi = i + 3 < s.size() ? HexDigit(s[i + 2]) : -1;
      const int lo = hi >= 0 ? HexDigit(s[i + 3]) : -1;
      if (lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
      return true;
    }
    default:
      return false;
  }
  i += 1;
  return true;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::optional<int64_t> Decimal(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A text reply's text; "" for anything else.
std::string TextOf(const Reply& r) {
  return r.kind == Kind::kBulk || r.kind == Kind::kStatus ? r.text : "";
}

// A value as command text: texts as they are, numbers in decimal without
// exponent, true and false as 1 and 0; {"base64": …} as its bytes.
std::string ValueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  if (v.is_null()) return "";
  if (v.is_object() && v.size() == 1 && v.contains("base64") && v["base64"].is_string())
    return Base64Decode(v["base64"].get<std::string>());
  return v.dump();
}

// Bytes as they go into an export file: a text when they are UTF-8, else
// {"base64": …}.
Json BytesJson(const std::string& s) {
  if (ValidUtf8(s)) return s;
  return Json{{"base64", Base64Encode(s)}};
}

// A hash as it goes into an export file: an object of field to value while
// every field is UTF-8, else a list of {"field": …, "value": …} records, as
// a field that is not UTF-8 cannot be an object's key.
Json HashJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const bool text =
      std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return ValidUtf8(p.first); });
  Json out = text ? Json::object() : Json::array();
  for (const auto& [f, v] : pairs) {
    if (text)
      out[f] = BytesJson(v);
    else
      out.push_back({{"field", BytesJson(f)}, {"value", BytesJson(v)}});
  }
  return out;
}

// A reply's elements as texts (an array or set of bulk strings).
std::vector<std::string> Texts(const Reply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.elements) out.push_back(GeneralForm(e));
  return out;
}

// The field-value pairs of HGETALL under either protocol (a map, or a flat
// array of alternating fields and values), sorted by field.
std::vector<std::pair<std::string, std::string>> Pairs(const Reply& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 1 < r.elements.size(); i += 2)
    out.emplace_back(GeneralForm(r.elements[i]), GeneralForm(r.elements[i + 1]));
  std::sort(out.begin(), out.end());
  return out;
}

// ZRANGE … WITHSCORES under either protocol as (member, score) pairs: RESP3
// gives [member, score] arrays, RESP2 a flat array.
std::vector<std::pair<std::string, double>> Scored(const Reply& r) {
  std::vector<std::pair<std::string, double>> out;
  auto score = [](const Reply& s) {
    if (s.kind == Kind::kDouble) return s.real;
    return std::strtod(s.text.c_str(), nullptr);
  };
  if (!r.elements.empty() && r.elements[0].kind == Kind::kArray) {
    for (const auto& e : r.elements)
      if (e.elements.size() == 2)
        out.emplace_back(GeneralForm(e.elements[0]), score(e.elements[1]));
  } else {
    for (size_t i = 0; i + 1 < r.elements.size(); i += 2)
      out.emplace_back(GeneralForm(r.elements[i]), score(r.elements[i + 1]));
  }
  return out;
}

std::vector<std::string> ParseCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size()) {
        if (quote != '"' || !Escape(line, i, word)) word += line[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string GeneralForm(const Reply& r) {
  switch (r.kind) {
    case Kind::kStatus:
    case Kind::kBulk:
    case Kind::kError:
    case Kind::kBigNumber:
      return r.text;
    case Kind::kInteger:
      return std::to_string(r.integer);
    case Kind::kDouble:
      return ShortestFloat(r.real);
    case Kind::kBoolean:
      return r.boolean ? "true" : "false";
    case Kind::kNil:
      return "<nil>";
    case Kind::kArray:
    case Kind::kSet:
    case Kind::kPush: {
      std::string out = "[";
      for (size_t i = 0; i < r.elements.size(); ++i) {
        if (i) out += ' ';
        out += GeneralForm(r.elements[i]);
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::vector<std::pair<std::string, std::string>> entries = Pairs(r);
      std::string out = "map[";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ' ';
        out += entries[i].first + ":" + entries[i].second;
      }
      return out + "]";
    }
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> ReplyRows(const std::string& label,
                                                           const Reply& r) {
  switch (r.kind) {
    case Kind::kError:
      return {{label, "(error) " + r.text}};
    case Kind::kNil:
      return {{label, "(error) redis: nil"}};
    case Kind::kInteger:
      return {{label, "(integer) " + std::to_string(r.integer)}};
    case Kind::kStatus:
    case Kind::kBulk:
      return {{label, r.text}};
    case Kind::kArray:
    case Kind::kSet:
    case Kind::kPush: {
      if (r.elements.empty()) return {{label, "(empty list)"}};
      std::vector<std::pair<std::string, std::string>> out;
      for (size_t i = 0; i < r.elements.size(); ++i)
        out.emplace_back(std::to_string(i + 1) + ")", GeneralForm(r.elements[i]));
      return out;
    }
    default:
      return {{label, GeneralForm(r)}};
  }
}

std::string DurationText(int64_t s) {
  int64_t h = s / 3600, m = s % 3600 / 60, sec = s % 60;
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(sec) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

std::string TtlText(int64_t ttl) {
  if (ttl == -1) return "no expiry";
  if (ttl > 0) return DurationText(ttl);
  return "";
}

std::string QuotedWord(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool utf8 = ValidUtf8(s);
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7f || (b >= 0x80 && !utf8)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string NameForPage(std::string_view bytes) {
  if (ValidUtf8(bytes) && (bytes.empty() || bytes[0] != '"')) return std::string(bytes);
  return QuotedWord(bytes);
}

std::string NameFromPage(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::string(text);
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (i + 1 == text.size()) return out;
      break;
    }
    if (c != '\\') {
      out += c;
    } else if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
    } else if (!Escape(text, i, out)) {
      break;
    }
  }
  throw Error("invalid name: " + std::string(text) +
              " (a name that begins with a double quote is one quoted word)");
}

std::optional<int> DatabaseIndex(std::string_view name) {
  if (name.size() > 2 && name.substr(0, 2) == "db") name.remove_prefix(2);
  if (name.empty() || name.size() > 9) return std::nullopt;
  for (char c : name)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(std::string(name));
}

}  // namespace ostrel::driver::redis
