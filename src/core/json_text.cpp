#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

namespace json_text {
namespace {

void append_u(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for a broken one.
unsigned next_code_point(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80) return c;
  if (extra == 0 || (c >= 0xF8)) return 0xFFFD;
  unsigned code = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return code;
}

void dump_string(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned code = next_code_point(s, i);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (code >= 0x20 && code < 0x7F) {
          out += static_cast<char>(code);
        } else if (code > 0xFFFF) {
          code -= 0x10000;
          append_u(out, 0xD800 + (code >> 10));
          append_u(out, 0xDC00 + (code & 0x3FF));
        } else {
          append_u(out, code);
        }
    }
  }
  out += '"';
}

void dump_value(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        dump_string(out, key);
        out += ": ";
        dump_value(out, item);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        dump_value(out, item);
      }
      out += ']';
      break;
    }
    case json::value_t::string: dump_string(out, v.get_ref<const std::string&>()); break;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case json::value_t::number_float: out += format_double(v.get<double>()); break;
    default: out += "null"; break;
  }
}

void dump_indented_at(std::string& out, const json& value, int depth) {
  const bool object = value.is_object();
  if ((!object && !value.is_array()) || value.empty()) {
    dump_value(out, value);
    return;
  }
  const std::string inner(4 * (depth + 1), ' ');
  std::vector<std::pair<std::string, const json*>> items;
  if (object) {
    for (const auto& [key, item] : value.items()) items.emplace_back(key, &item);
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  } else {
    for (const auto& item : value) items.emplace_back("", &item);
  }
  out += object ? "{\n" : "[\n";
  bool first = true;
  for (const auto& [key, item] : items) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    if (object) {
      dump_string(out, key);
      out += ": ";
    }
    dump_indented_at(out, *item, depth + 1);
  }
  out += "\n" + std::string(4 * depth, ' ') + (object ? "}" : "]");
}

}  // namespace

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Shortest round-trip digits in scientific form: "d.ddde[+-]x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

  std::string out;
  // Python's repr uses plain notation for exponents from -4 to 15.
  if (exponent < -4 || exponent >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (exponent < 0) {
    out = "0." + std::string(-exponent - 1, '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exponent + 1) {
    out = digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  }
  return negative ? "-" + out : out;
}

std::string dump(const json& value) {
  std::string out;
  dump_value(out, value);
  return out;
}

std::string dump_indented(const json& value) {
  std::string out;
  dump_indented_at(out, value, 0);
  return out;
}

namespace {

// Builds the value of a parse. The library's own builder looks every member
// up by its key before adding it, which in an ordered object is a search of
// the members before it: an object of n members then takes n*n/2 key
// comparisons (a render list of 10,000 projects, 50 million). This one adds
// members at the end and finds a repeated key through an index of the open
// object's keys; as with the library's builder, a repeated key keeps its
// first place and takes the last value.
class ValueBuilder {
 public:
  json take() { return std::move(root_); }

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return put(json(value)); }
  bool string(std::string& value) { return put(json(std::move(value))); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(std::string& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (error.id >= 400 && error.id < 500)
      throw *static_cast<const json::out_of_range*>(&error);
    throw *static_cast<const json::parse_error*>(&error);
  }

 private:
  struct Open {
    json* value;
    std::unordered_map<std::string, std::size_t> places;  // member key -> index
    std::string key;                                       // of the next member
  };
  using Members = json::object_t::Container;

  // Where the next value goes: the root, the open array's end, or the open
  // object's member of the last key read.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->get_ref<json::array_t&>().push_back(std::move(value));
      return &top.value->get_ref<json::array_t&>().back();
    }
    Members& members = top.value->get_ref<json::object_t&>();
    auto [at, fresh] = top.places.try_emplace(top.key, members.size());
    if (!fresh) {
      members[at->second].second = std::move(value);
      return &members[at->second].second;
    }
    members.emplace_back(top.key, std::move(value));
    return &members.back().second;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  // The value stays where it is while it is open: nothing is added beside it
  // until it is closed.
  bool open(json value) {
    open_.push_back({place(std::move(value)), {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<Open> open_;
};

}  // namespace

json parse(const std::string& text) {
  // The parser itself copes with any depth, but the value it builds could not
  // be copied or written without overflowing the stack: refuse it here, by a
  // scan of the brackets outside strings.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        throw json::parse_error::create(
            113, i + 1, "nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  ValueBuilder builder;
  json::sax_parse(text, &builder);
  return builder.take();
}

}  // namespace json_text
