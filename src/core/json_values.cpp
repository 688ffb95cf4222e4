/*
 * Type-checked lookups built on member, whose null result the other helpers turn into an empty
 * string or list.
 */
#include "core/json_values.h"

namespace json_values {

std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : json_text::dump(value);
}

std::string text_field(const json& object, const char* key) {
  const json* value = member(object, key, &json::is_string);
  return value ? value->get<std::string>() : "";
}

std::vector<std::string> text_list(const json& object, const char* key) {
  std::vector<std::string> texts;
  if (const json* list = member(object, key, &json::is_array))
    for (const auto& item : *list)
      if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

const json* member(const json& object, const char* key, bool (json::*is_type)() const) {
  // On a value that is no object, find gives end(), so the result is null. The pointer returned
  // refers into `object` and lasts only while that is unchanged.
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return !is_type || ((*it).*is_type)() ? &*it : nullptr;
}

}  // namespace json_values
