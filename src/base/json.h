// JSON helpers shared by every record that crosses the bound interface.
//
// Json keeps keys in insertion order, so records are written in the order
// their fields are declared. Decoding from the page follows one rule: a
// missing key or null gives the zero value, unknown keys are ignored, and a
// value of the wrong type throws Error naming the key.
#pragma once

#include <cstdint>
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

namespace json_field {

// Reading one field of an object. Each leaves `out` unchanged (its zero value)
// when the key is missing or null, and throws Error when the type is wrong.
void Read(const Json& object, const char* key, std::string& out);
void Read(const Json& object, const char* key, bool& out);
void Read(const Json& object, const char* key, int64_t& out);
void Read(const Json& object, const char* key, int& out);
void Read(const Json& object, const char* key, std::vector<std::string>& out);
void Read(const Json& object, const char* key, std::optional<std::vector<std::string>>& out);
void Read(const Json& object, const char* key, std::map<std::string, std::string>& out);
void Read(const Json& object, const char* key, Json& out);

// Records with a from_json overload.
template <typename T>
void Read(const Json& object, const char* key, T& out) requires requires(const Json& j, T& t) {
  from_json(j, t);
}
{
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  from_json(*it, out);
}

template <typename T>
void Read(const Json& object, const char* key, std::optional<std::vector<T>>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_array())
    throw Error(std::string("invalid value for \"") + key + "\": expected a list");
  std::vector<T> items;
  items.reserve(it->size());
  for (const auto& element : *it) {
    T item{};
    from_json(element, item);
    items.push_back(std::move(item));
  }
  out = std::move(items);
}

template <typename T>
void Read(const Json& object, const char* key, std::vector<T>& out) {
  std::optional<std::vector<T>> items;
  Read(object, key, items);
  if (items) out = std::move(*items);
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
