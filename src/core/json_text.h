// The one JSON text form the program writes: the form of Python's
// json.dumps with default options, which the Blender scripts write too.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

using json = nlohmann::ordered_json;

namespace json_text {

// One line, ", " and ": " separators, ASCII only (\uXXXX escapes in lower
// case, surrogate pairs beyond U+FFFF), floats in their shortest round-trip
// form as Python's repr writes them (100.0, 1e-05, 1e+16).
std::string dump(const json& value);

// The form of Python's json.dumps(value, indent=4, sort_keys=True): one
// member or element a line, nested levels four blanks deeper, keys in code
// point order (byte order of UTF-8), empty arrays and objects and scalars as
// dump writes them.
std::string dump_indented(const json& value);

// Python's repr of a float, as json.dumps writes it.
std::string format_double(double value);

// Deepest nesting of arrays and objects that parse accepts. Far beyond
// anything the program or Blender writes, and shallow enough that the writer
// and copies of a value, which recurse once per level, stay well inside the
// stack.
inline constexpr int kMaxDepth = 512;

// Parses JSON text; throws json::parse_error on bad input, including text
// nested deeper than kMaxDepth.
json parse(const std::string& text);

}  // namespace json_text
