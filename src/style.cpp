#include "style.h"

#include "core/file_names.h"
#include "core/log.h"

#include <map>

namespace style {

std::vector<std::string> get_font(const std::string& item) {
  static const std::map<std::string, std::pair<std::string, std::string>> fonts = {
      {"h1", {"15", "normal"}}, {"h1_b", {"15", "bold"}}, {"h2", {"13", "normal"}},
      {"h2_b", {"13", "bold"}}, {"b", {"10", "bold"}},    {"p", {"10", "normal"}},
      {"e", {"8", "normal"}}};
  const auto& [size, weight] = fonts.at(item);
  return {"Helvetica", size, weight};
}

pictures::Request icon_request(const std::string& icon_name, std::optional<pictures::Size> size) {
  // Keys need not match file names: "output_folder" leads to output_btn.png in img/icons.
  static const std::map<std::string, std::string> icons = {
      {"close_icon", "close_icon.png"},     {"placeholder", "placeholder.jpg"},
      {"open_project", "open_project.png"}, {"output_folder", "output_btn.png"},
      {"animation_toggle", "animation_toggle.png"}, {"image_toggle", "image_toggle.png"}};
  auto it = icons.find(icon_name);
  if (it == icons.end()) return {"", size};
  return {file_names::join({"img", "icons", it->second}), size};
}

tk::Photo get_icons(const std::string& icon_name, std::optional<pictures::Size> size) {
  const pictures::Request request = icon_request(icon_name, size);
  // An empty path is how icon_request reports a name that its table lacks.
  if (request.path.empty()) {
    logging::error("no icon named " + icon_name);
    return tk::stand_in_photo(size);
  }
  return tk::load_photo(request.path, size);
}

}  // namespace style
