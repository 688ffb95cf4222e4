// Where the parts of the main window that other units look for stand in the
// widget tree. Each is named after its place: the render table is
// render_table of left_frame of wrapper of the render page, the status line
// app_log of app_status of the main window. Operations, page builders and
// tests find them only here, so that moving a part is a change in one file.
#pragma once

#include <string>

namespace functions::addresses {

// The main window: ".".
std::string main_window();
// scroll_canvas of scroll_frame of the main window: the scrollable body.
std::string scroll_canvas();
// main_frame of scroll_canvas (shown through the canvas's window item).
std::string main_frame();
// top_frame of main_frame: the banner, the tab bar and the preview panel.
std::string top_frame();
// app_tabs of bottom_frame of main_frame: the notebook of pages.
std::string notebook();
// banner_slider of layer_0 of top_frame: the banner label.
std::string banner();
// The page frame `key` ("home", "render", "learn", "inspiration") of the notebook.
std::string page(const std::string& key);
// The page "render" of the notebook.
std::string render_page();
// wrapper of the render page.
std::string render_wrapper();
// left_frame of wrapper: the table and the buttons under it.
std::string left_frame();
// render_table of left_frame.
std::string render_table();
// render_area of top_frame: the render preview panel.
std::string render_area();
// app_status of the main window: the status bar.
std::string status_bar();
// app_log of app_status: the status line.
std::string status_line();
// run_times of app_status: the running render's times beside the status line.
std::string run_times();

// `wanted` as found from `widget`, a widget that stands where `own` stands:
// up the chain of masters to the part that `own` and `wanted` share, then
// down to `wanted` by name. Handlers hold a widget, not the tree.
std::string seen_from(const std::string& widget, const std::string& own, const std::string& wanted);

}  // namespace functions::addresses
