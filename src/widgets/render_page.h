// The Render Manager page: header bar with the check-status button, the
// render table and the button row.
#pragma once

#include "core/json_text.h"
#include "core/pictures.h"

#include <string>
#include <vector>

namespace widgets {
// Builds the page into the notebook page `render`.
void render_queue(const std::string& page);
// The page's pictures at the sizes it shows them (decoded ahead at start-up).
std::vector<pictures::Request> render_page_pictures();
// Draws a queue row for each entry of `record`'s queue, numbered from `n`.
void draw_session(const json& record, const std::string& table, int n);
// At start-up, when a render started earlier still runs: the page follows
// it as if its own Render button had started it.
void follow_running_render(const std::string& page);
// At start-up, for a render whose Blender ended while no window was open:
// settles it and shows what finished and what failed.
void show_left_over_render(const std::string& page);
}  // namespace widgets
