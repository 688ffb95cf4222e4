#include "properties.h"

#include <stdexcept>

namespace properties {

const std::string& colors(const std::string& key) {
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

}  // namespace properties
