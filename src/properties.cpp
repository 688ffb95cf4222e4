#include "properties.h"

#include "core/file_names.h"
#include "core/log.h"

#include <stdexcept>

namespace properties {

const std::string& colors(const std::string& key) {
  // Static, so the reference handed back stays valid after the call.
  static const std::map<std::string, std::string> palette = {
      {"blue_link", "#66c0f4"}, {"blue_1", "#183f4f"},   {"blue_2", "#264c63"},
      {"link_hover_1", "#a7dfff"}, {"dark", "#222"},     {"bg", "#116569"},
      {"bg_1", "#282b31"},      {"link", "#498cb3"},     {"text", "#fff"},
      {"f3", "#b9c7d2"},        {"f4", "#687285"},       {"fg", "#3b6c8b"},
      {"fg_1", "#373b45"},      {"white", "#fff"},       {"blue_light", "#62A2C4"},
  };
  auto it = palette.find(key);
  if (it == palette.end()) throw std::out_of_range("no colour named " + key);
  return it->second;
}

std::vector<std::string> get_font(const std::string& item) {
  static const std::map<std::string, std::pair<std::string, std::string>> fonts = {
      {"h1", {"20", "normal"}}, {"h1_b", {"20", "bold"}}, {"h2", {"13", "normal"}},
      {"h2_b", {"13", "bold"}}, {"b", {"10", "bold"}},    {"p", {"10", "normal"}},
      {"e", {"8", "normal"}}};
  // at() throws std::out_of_range for an unknown key; "h2_b" gives {"Helvetica", "13", "bold"}.
  const auto& [size, weight] = fonts.at(item);
  return {"Helvetica", size, weight};
}

pictures::Request image_request(const std::string& name, std::optional<pictures::Size> size) {
  static const std::map<std::string, std::string> icons = {
      {"check_status", "check_status.png"},
      {"render_btn", "render_btn.png"},
      {"stop_que_btn", "stop_que_btn.png"},
      {"window_icon", "render_manager.png"}};
  auto it = icons.find(name);
  // The size is kept even without a path.
  if (it == icons.end()) return {"", size};
  return {file_names::join({"img", "icons", it->second}), size};
}

tk::Photo load_image(const std::string& name, std::optional<pictures::Size> size) {
  const pictures::Request request = image_request(name, size);
  if (request.path.empty()) {
    logging::error("no icon named " + name);
    return tk::stand_in_photo(size);
  }
  return tk::load_photo(request.path, size);
}

}  // namespace properties
