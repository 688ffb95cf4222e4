// Blender setup and adding a project to the queue.
#pragma once

#include "core/json_text.h"

#include <cstddef>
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
// The command of "+ Add Project": Blender reads the projects chosen one after
// another while the window goes on; each row appears once its file is read,
// and one message names every file that could not be added.
void add_project(const std::string& table);
// How many of the chosen projects Blender has still to read.
size_t projects_being_read();
// The label of the button row that tells which project Blender reads; shown
// only while it reads.
inline const char* const kReadingLabel = "reading";
}  // namespace functions
