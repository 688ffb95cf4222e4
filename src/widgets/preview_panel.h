// The render preview panel laid over the top area.
#pragma once

#include <string>

namespace widgets {
// Builds render_area in top_frame; `widget` is the render page's wrapper.
void draw_render_preview(const std::string& widget);
}  // namespace widgets
