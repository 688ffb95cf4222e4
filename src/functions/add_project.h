// Blender setup and adding a project to the queue.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {
void check_for_blender_app();
void locate_blender();
// The extractor's answer for `path`; throws with a message for the user when
// there is none.
json get_blend_data(const std::string& path);
// The command of "+ Add Project".
void add_project(const std::string& table);
}  // namespace functions
