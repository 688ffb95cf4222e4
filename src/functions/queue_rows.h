// Queue rows: the visible form of the queue entries in the render table.
#pragma once

#include "core/json_text.h"

#include <cstddef>
#include <string>

namespace functions {

// The ttk style of a queue row's progress bar.
inline const char* const kBarStyle = "red.Horizontal.TProgressbar";

// Draws row `n` of the render table for the queue entry of `path`.
void draw_que(const std::string& table, int n, const std::string& path);
// The queue checkbox's command: `variable` holds the new tick.
void que_file(const std::string& table, const std::string& path, const std::string& variable);
void open_blender_project(const std::string& path);
void open_output_folder(const std::string& folder);
void remove_project(const std::string& table, const std::string& button_name,
                    const std::string& path);
// Shows in the row of `path` what the project renders with: its name marked
// when it has settings of its own, listed on hover, and the frames of its
// chosen scene.
void show_row_settings(const std::string& table, const std::string& path);
// The columns of a row (row_window.h's rows_of) that others read.
inline constexpr size_t kNameColumn = 2;
inline constexpr size_t kFramesColumn = 4;
inline constexpr size_t kBarColumn = 9;
// The device that rendered the project `path` (a string from the render
// script's record), shown on hover over the row's name label; null for none.
void show_render_device(const std::string& name_label, const std::string& path, const json& device);
// Shows `text` in a row's frame list label (column 6), cut to the label's
// width and shown whole on hover.
void set_frame_list_text(const std::string& label, const std::string& text);
// The "Clear All" button's command: asks first when there are projects to
// lose or a render to stop, then clears.
void confirm_clear_all(const std::string& table);
// Empties the table and the queue and resets the working files' render keys.
void clear_all(const std::string& table);

}  // namespace functions
