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
}  // namespace ostrel
