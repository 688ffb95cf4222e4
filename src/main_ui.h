// Start-up: the working files, the main window with its scrollable body, the
// top area, the notebook of pages, the status bar, then the event loop.
#pragma once

#include <string>

namespace main_ui {

// Runs the whole start-up up to the event loop (the window is not yet shown).
void build();
// build(), then the event loop; returns the process exit status.
int run();

// The mouse-wheel handlers of the scrollable body.
void _bound_to_mousewheel(const std::string& canvas);
void _unbound_to_mousewheel(const std::string& canvas);
void _on_mousewheel(const std::string& canvas, int delta);

// Path names of the main window's parts.
inline const std::string kScrollCanvas = ".scroll_frame.scroll_canvas";
inline const std::string kMainFrame = ".scroll_frame.scroll_canvas.main_frame";
inline const std::string kTopFrame = ".scroll_frame.scroll_canvas.main_frame.top_frame";
inline const std::string kNotebook = ".scroll_frame.scroll_canvas.main_frame.bottom_frame.app_tabs";
inline const std::string kStatusLine = ".app_status.app_log";

}  // namespace main_ui
