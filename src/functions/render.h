// Starting and stopping a render.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {
// The Render button's command; `widget` is the page's wrapper frame.
void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget);
// Does a render run at this moment, whoever started it: a render script (it
// holds render.lock for its whole life) or a farm run whose jobs are on the
// cluster?
bool render_in_progress();
// At start-up, for a render started before this window opened: when its
// Blender dies, its project fails and the rest of the list goes on, as for
// a Blender this window started.
void adopt_render();
// The Stop button's command: lowers the render flag.
void stop_queued(const std::string& btn, const std::string& widget);
}  // namespace functions
