// Start-up: the working files, the main window with its scrollable body, the
// top area, the notebook of pages, the status bar, then the event loop.
#pragma once

#include <string>
#include <vector>

namespace tk {
struct Desktop;
}

namespace main_ui {

// The main window's geometry for `desktop`: 1200x700 at 96 DPI, grown with
// the display's scale, but never more than the work area holds with the
// window's frame. "WxH" where that size fits; "WxH+X+Y" where it had to
// shrink, placed at the work area's top, centred across it, so that none of
// it lies under a taskbar or off the screen.
std::string window_geometry(const tk::Desktop& desktop);


// Runs the start-up up to the event loop (the window is not yet shown).
void build();
// The global Tcl variable that start-up sets to 1 once every page is built
// and every picture of the pages is in place. Tests and the start-up
// benchmark wait for it.
inline const std::string kStartupComplete = "::startup_complete";
// Runs the event loop until start-up is complete; false if it is not within
// `timeout_ms` or the main window is gone.
bool wait_until_started(int timeout_ms = 20000);
// The program: when another window is open in this working directory, hands
// it `files` (the command line's, turned into project paths) and ends;
// otherwise build(), the files added to the queue, then the event loop.
// Returns the process exit status.
int run(const std::vector<std::string>& files = {});

// The mouse-wheel handlers of the scrollable body.
void _bound_to_mousewheel(const std::string& canvas);
void _unbound_to_mousewheel(const std::string& canvas);
// `widget` is the one under the pointer ("" for none in particular).
void _on_mousewheel(const std::string& canvas, int delta, const std::string& widget = "");

}  // namespace main_ui
