// Follows a render run while it lasts: the status check every few seconds,
// exactly as the check-status button runs it, with the elapsed time, the
// average time a frame and the time left beside the status line; at the end
// the window, the Stop button and the desktop say how the run went.
#pragma once

#include <string>

namespace functions {

// How often the status check runs by itself while a render runs.
inline constexpr int kRunCheckMs = 2000;

// Starts following the run whose flag is up (a run followed before is let
// go). The widgets are the ones the Render button hands to
// render_queued.
void follow_run(const std::string& table, const std::string& stop_btn, const std::string& wrapper);
// Stop was pressed here: the run ends as stopped, with no notification.
void run_stopped();
// Stop enabled and Render disabled while a run of this window's renders
// (`running`), the other way round otherwise. Render is the button the page
// hung on Stop as its "render_button".
void show_running(const std::string& stop_btn, bool running);
// Clear All, New or Open: the run and its times are gone from the window.
void forget_run();

}  // namespace functions
