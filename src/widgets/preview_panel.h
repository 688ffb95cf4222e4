// The render preview panel laid over the top area.
#pragma once

#include "core/pictures.h"

#include <string>
#include <vector>

namespace widgets {
// Builds render_area in top_frame; `widget` is the render page's wrapper.
void draw_render_preview(const std::string& widget);
// The panel's pictures at the sizes it shows them (decoded ahead at start-up).
std::vector<pictures::Request> preview_pictures();
}  // namespace widgets
