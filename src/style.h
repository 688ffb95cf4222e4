// The 15-point font table and the icon table by full path used by the page
// builders.
#pragma once

#include "tk/photos.h"

#include <optional>
#include <string>
#include <vector>

namespace style {

// A Tk font description: {"Helvetica", "<size>", "<weight>"}.
std::vector<std::string> get_font(const std::string& item);
// The icon `icon_name` of the table, scaled to `size` (its own size if none).
tk::Photo get_icons(const std::string& icon_name,
                    std::optional<pictures::Size> size = std::nullopt);
// The file and size get_icons() decodes, for decoding it ahead
// (pictures::prefetch); no path for a name the table lacks.
pictures::Request icon_request(const std::string& icon_name, std::optional<pictures::Size> size);

}  // namespace style
