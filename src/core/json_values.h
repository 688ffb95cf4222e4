// Reading values out of JSON documents whose shape is not guaranteed: the
// working files, session files and records that other programs or hands
// wrote. Each helper gives a plain answer where a value is missing or of
// another type, instead of throwing.
#pragma once

#include "core/json_text.h"

#include <string>
#include <vector>

namespace json_values {

// A string as it is, any other value in the JSON text form (20 -> "20",
// ["1"] -> "[\"1\"]").
std::string text_of(const json& value);

// The string member `key` of `object`, or "" when it is missing or not a
// string.
std::string text_field(const json& object, const char* key);

// The strings in the array member `key` of `object`, in order; none when it
// is missing or no array, and other elements are passed over.
std::vector<std::string> text_list(const json& object, const char* key);

// The member `key` of `object`, or nothing when it is missing; with
// `is_type`, also nothing when the member is not of that type
// (member(settings, "failed", &json::is_object)).
const json* member(const json& object, const char* key,
                   bool (json::*is_type)() const = nullptr);

}  // namespace json_values
