// The palette, the 20-point font table and the icon table keyed by name.
#pragma once

#include "tk/photos.h"
#include "tk/tk.h"

#include <map>
#include <string>
#include <utility>
#include <vector>
#include <optional>

namespace properties {

// The application's named colours; read by key, never changed.
const std::string& colors(const std::string& key);

// A Tk font description: {"Helvetica", "<size>", "<weight>"}.
std::vector<std::string> get_font(const std::string& item);

// The picture img/icons/<file> that the key `name` gives, scaled to `size`.
tk::Photo load_image(const std::string& name, std::optional<pictures::Size> size = std::nullopt);
// The file and size load_image() decodes, for decoding it ahead
// (pictures::prefetch); no path for a name the table lacks.
pictures::Request image_request(const std::string& name, std::optional<pictures::Size> size);

}  // namespace properties
