// Queue rows: the visible form of the queue entries in the render table.
#pragma once

#include "core/json_text.h"
#include "functions/row_window.h"

#include <cstddef>
#include <string>
#include <vector>

namespace functions {

// The ttk style of a queue row's progress bar.
inline const char* const kBarStyle = "red.Horizontal.TProgressbar";

// Adds row `n` of the render table for the queue entry of `path`; its
// widgets are built while it is on screen (row_window.h).
void draw_que(const std::string& table, int n, const std::string& path);
// Builds the widgets of row `n` for the queue entry of `path`, showing
// `state`; in column order, none when the queue has no such entry.
std::vector<std::string> build_row(const std::string& table, int n, const std::string& path,
                                   const RowState& state);
// Repaints a built row of `path` that showed `before` to show `after`.
void paint_row(const std::vector<std::string>& widgets, const std::string& path,
               const RowState& before, const RowState& after);
// The queue checkbox's command: `variable` holds the new tick.
void que_file(const std::string& table, const std::string& path, const std::string& variable);
// Ticks or unticks the queue entry of `path`: a ticked one is in the render
// list with its frames.
void tick_project(const std::string& path, bool ticked);
void open_blender_project(const std::string& path);
void open_output_folder(const std::string& folder);
// Opens Blender's whole output on the project `path` (the render log here, its
// tasks' folder on a farm) with the system's viewer; offered in the row's
// menu once the project failed.
void open_blender_log(const std::string& path);
void remove_project(const std::string& table, const std::string& path);
// Shows in the row of `path` what the project renders with: its name marked
// when it has settings of its own, listed on hover, and the frames of its
// chosen scene.
void show_row_settings(const std::string& table, const std::string& path);
// The columns of a row (row_window.h's rows_of) that others read.
inline constexpr size_t kNameColumn = 2;
inline constexpr size_t kFramesColumn = 4;
inline constexpr size_t kBarColumn = 9;
// Shows `text` in a row's frame list label (column 6), cut to the label's
// width and shown whole on hover.
void set_frame_list_text(const std::string& label, const std::string& text);
// The "Clear All" button's command: asks first when there are projects to
// lose or a render to stop, then clears.
void confirm_clear_all(const std::string& table);
// Empties the table and the queue and resets the working files' render keys.
void clear_all(const std::string& table);

}  // namespace functions
