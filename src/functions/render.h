// Starting and stopping a render.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {
// The Render button's command; `widget` is the page's wrapper frame.
void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget);
// Does a render of the kind the settings choose run at this moment, whoever
// started it?
bool render_in_progress();
// At start-up: was a render wanted whose Blender ended while no window was
// open? What it finished and what failed are then shown, the rest stays
// queued.
bool render_left_over();
// At start-up, for a render started before this window opened: when its
// Blender dies, its project fails and the rest of the list goes on, as for
// a Blender this window started. A render left over is settled: the project
// its Blender was on failed, and the flag falls.
void adopt_render();
// At the program's end, once the window has gone: farm work under way (the
// cancel of a stopped run's jobs) is let finish. Jobs the cluster has still
// not confirmed cancelled are named in a desktop notice; the next start
// cancels them.
void finish_farm_work();
// The Stop button's command: lowers the render flag, and ends what renders
// elsewhere.
void stop_queued(const std::string& btn, const std::string& widget);
}  // namespace functions
