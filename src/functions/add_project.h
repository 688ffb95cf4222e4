// Blender setup and adding a project to the queue.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {
// Asks whether to locate Blender when none is stored, or when the stored one
// no longer runs.
void check_for_blender_app();
// Shows the locate dialog and stores its answer ("" when cancelled).
void locate_blender();
// The locate dialog alone: opens on the stored Blender, or on one installed the
// usual way; returns the chosen path, "" when cancelled.
std::string ask_for_blender();
// The extractor's answer for `path`; throws with a message for the user when
// there is none.
json get_blend_data(const std::string& path);
// The command of "+ Add Project".
void add_project(const std::string& table);
}  // namespace functions
