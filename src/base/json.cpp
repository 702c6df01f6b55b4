#include "base/json.h"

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

namespace json_field {
namespace {

[[noreturn]] void WrongType(const char* key, const char* expected) {
  throw Error(std::string("invalid value for \"") + key + "\": expected " + expected);
}

const Json* Find(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

void RequireObject(const Json& value, const char* what) {
  if (!value.is_null() && !value.is_object()) {
    throw Error(std::string("invalid value for ") + what + ": expected an object");
  }
}

void Read(const Json& object, const char* key, std::string& out) {
  const Json* v = Find(object, key);
  if (!v) return;
  if (!v->is_string()) WrongType(key, "text");
  out = v->get<std::string>();
}

void Read(const Json& object, const char* key, bool& out) {
  const Json* v = Find(object, key);
  if (!v) return;
  if (!v->is_boolean()) WrongType(key, "a boolean");
  out = v->get<bool>();
}

void Read(const Json& object, const char* key, int64_t& out) {
  const Json* v = Find(object, key);
  if (!v) return;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
      WrongType(key, "a 64-bit integer");
    }
    out = v->get<int64_t>();
    return;
  }
  WrongType(key, "an integer");
}

void Read(const Json& object, const char* key, int& out) {
  int64_t wide = 0;
  Read(object, key, wide);
  if (wide < INT32_MIN || wide > INT32_MAX) WrongType(key, "a 32-bit integer");
  if (Find(object, key)) out = int(wide);
}

void Read(const Json& object, const char* key, std::optional<std::vector<std::string>>& out) {
  const Json* v = Find(object, key);
  if (!v) return;
  if (!v->is_array()) WrongType(key, "a list of text");
  std::vector<std::string> items;
  for (const auto& element : *v) {
    if (!element.is_string()) WrongType(key, "a list of text");
    items.push_back(element.get<std::string>());
  }
  out = std::move(items);
}

void Read(const Json& object, const char* key, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> items;
  Read(object, key, items);
  if (items) out = std::move(*items);
}

void Read(const Json& object, const char* key, std::map<std::string, std::string>& out) {
  const Json* v = Find(object, key);
  if (!v) return;
  if (!v->is_object()) WrongType(key, "a map of text");
  std::map<std::string, std::string> items;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) WrongType(key, "a map of text");
    items[it.key()] = it.value().get<std::string>();
  }
  out = std::move(items);
}

void Read(const Json& object, const char* key, Json& out) {
  const Json* v = Find(object, key);
  if (v) out = *v;
}

}  // namespace json_field
}  // namespace ostrel
