// Frame selection: the render mode toggle of a queue row and its dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace functions {

// The toggle's command. `toggle_name` and `label_name` are the names of the
// row's toggle (toggle_btn<n>) and frame list label (frame_list_<n>) in the
// render table. A row showing specific frames goes back to Animation; a row
// in Animation opens the frame selection dialog.
void enter_image_frames(const std::string& table, const std::string& toggle_name,
                        const std::string& label_name, const std::string& path);

// The dialog's Ok command: applies the typed frames, or shows the error label.
void verify_format(const std::string& dialog, const std::string& toggle,
                   const std::string& label, const std::string& error_label,
                   const std::string& entry, const std::string& path);

// The most frames one list may hold.
inline const size_t kMaxFrames = 100000;

// The frame texts typed as "1, 40,50-52": split at commas, each element a run
// of the digits 0 to 9 or a range "a-b" (a <= b) that gives every frame from a
// to b; blanks may stand around numbers but not inside them. Nothing when any
// element fails or the list would hold more than kMaxFrames frames.
std::optional<std::vector<std::string>> parse_frames(const std::string& text);

// The frames joined by `separator`, a run of three or more frames that follow
// one another written "a-b": "1,5,10-20".
std::string compact_frames(const std::vector<std::string>& frames,
                           const std::string& separator);

}  // namespace functions
