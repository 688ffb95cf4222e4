// The render preview panel laid over the top area.
#pragma once

#include <string>

namespace widgets {
// Builds render_area in top_frame; `widget` is the render page's wrapper.
void draw_render_preview(const std::string& widget);
// top_frame's render_area, found from `widget` `levels` masters up.
std::string find_render_area(const std::string& widget, int levels);
}  // namespace widgets
