// JSON helpers shared by every record that crosses the bound interface.
//
// Json keeps keys in insertion order, so records are written in the order
// their fields are declared. Decoding from the page follows one rule: a
// missing key or null gives the zero value, unknown keys are ignored, and a
// value of the wrong type throws Error naming the key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string DumpJson(const Json& value);

// Parses JSON text; throws Error("invalid JSON: …") on malformed input.
Json ParseJson(std::string_view text);

// Appending JSON text without building a Json value, byte for byte as
// DumpJson writes the same value: a string in quotes, escaped, with each
// invalid UTF-8 sequence as U+FFFD; a real as the shortest text that reads
// back, with ".0" on whole numbers, and NaN or infinity as null.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonReal(std::string& out, double value);
void AppendJsonInt(std::string& out, int64_t value);
void AppendJsonUInt(std::string& out, uint64_t value);
// Whether text is well-formed UTF-8 (what AppendJsonString keeps unchanged).
bool ValidUtf8(std::string_view text);

// Reads a JSON array one element at a time from a stream of text, so that a
// file of any length costs the memory of its largest element: the bytes of
// one element are found by a scan of brackets and strings, then parsed by
// nlohmann's parser.
class JsonArrayReader {
 public:
  // read appends up to max bytes to out and returns false at the end.
  using ReadFn = std::function<bool(std::string& out, size_t max)>;
  explicit JsonArrayReader(ReadFn read) : read_(std::move(read)) {}
  // The next element into out; false after the last. Throws Error("invalid
  // JSON: …") when the text is not one JSON array (trailing text included).
  bool Next(Json& out);

 private:
  bool More();
  void SkipSpace();
  [[noreturn]] void Fail(const std::string& why);

  ReadFn read_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int state_ = 0;  // 0 before "[", 1 before an element or "]", 2 after one, 3 done
};

namespace json_field {

// Decoding one value that is present and not null; name is how errors call it
// ("invalid value for \"<name>\": expected …"). Lists and maps are checked
// element by element.
void Decode(const Json& value, const char* name, std::string& out);
void Decode(const Json& value, const char* name, bool& out);
void Decode(const Json& value, const char* name, int64_t& out);
void Decode(const Json& value, const char* name, int& out);
void Decode(const Json& value, const char* name, std::vector<std::string>& out);
void Decode(const Json& value, const char* name, std::optional<std::vector<std::string>>& out);
void Decode(const Json& value, const char* name, std::map<std::string, std::string>& out);
// An object of any values, each kept as it is.
void Decode(const Json& value, const char* name, std::map<std::string, Json>& out);
void Decode(const Json& value, const char* name, Json& out);

// Records with a from_json overload.
template <typename T>
void Decode(const Json& value, const char*, T& out) requires requires(const Json& j, T& t) {
  from_json(j, t);
}
{ from_json(value, out); }

template <typename T>
void Decode(const Json& value, const char* name, std::optional<std::vector<T>>& out) {
  if (!value.is_array())
    throw Error(std::string("invalid value for \"") + name + "\": expected a list");
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    from_json(element, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

template <typename T>
void Decode(const Json& value, const char* name, std::vector<T>& out) {
  std::optional<std::vector<T>> items;
  Decode(value, name, items);
  out = std::move(*items);
}

// Reading one field of an object: leaves `out` unchanged (its zero value)
// when the key is missing or null, and throws Error naming the key when the
// type is wrong.
template <typename T>
void Read(const Json& object, const char* key, T& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  Decode(*it, key, out);
}

// Throws Error unless value is an object (null counts as an empty object).
void RequireObject(const Json& value, const char* what);

}  // namespace json_field

// Writing optional lists: absent → null, present → an array (possibly []).
template <typename T>
Json ListOrNull(const std::optional<std::vector<T>>& items) {
  if (!items) return Json(nullptr);
  Json array = Json::array();
  for (const auto& item : *items) array.push_back(Json(item));
  return array;
}

}  // namespace ostrel
