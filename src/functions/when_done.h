// What the computer does when a render queue is done by itself (the setting
// "unattended"."when_done"): nothing, or after a countdown that the user can
// cancel, go to sleep or shut down.
#pragma once

#include <string>

namespace functions {

// The countdown window's path name; there is never more than one.
inline const std::string kCountdownDialog = ".when_done";
// How long the countdown gives the user to cancel.
inline constexpr int kCountdownSeconds = 60;

// For a run that ended by itself (never after Stop): opens the countdown
// when the settings ask for sleep or shut down.
void when_queue_done();

// Counts `seconds` down in its window, then asks the system to sleep
// ("sleep") or to power off ("shutdown"); Cancel or closing the window ends
// it first. A refused request is told in the window.
void start_countdown(const std::string& when_done, int seconds);

}  // namespace functions
