// Frame selection: the render mode toggle of a queue row and its dialog.
#pragma once

#include <string>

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

}  // namespace functions
