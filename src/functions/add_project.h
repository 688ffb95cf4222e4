// Blender setup and adding a project to the queue.
#pragma once

#include "core/json_text.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace functions {
// Asks whether to locate Blender when none is stored, or when the stored one
// no longer runs.
void check_for_blender_app();
// Shows the locate dialog and stores its answer ("" when cancelled).
void locate_blender();
// The locate dialog alone: opens on the stored Blender, or on one installed the
// usual way, over the window of `parent`; returns the chosen path, "" when
// cancelled.
std::string ask_for_blender(const std::string& parent = ".");
// The command of "+ Add Project": several Blenders read the projects chosen
// at once (blenders_at_once) while the window goes on; each row appears once
// its file and those chosen before it are read, and one message names every
// file that could not be added.
void add_project(const std::string& table);
// Adds the projects at `paths` as if chosen in that dialog: one already
// queued or being read is refused with a message, Blender reads the others.
void add_projects(const std::string& table, const std::vector<std::string>& paths);
// How many of the chosen projects Blender has still to read.
size_t projects_being_read();
// Ends every reading at once: Blender is ended, nothing of it is added, and
// what it leaves behind is no longer waited for. Clear All, New, Open, the
// Cancel beside the reading label and the program's end call it.
void cancel_reading();
// How long one project's reading may take before Blender is ended and the
// project is not added (tests shorten it).
void set_reading_time_limit(std::chrono::milliseconds limit);
// The label of the button row that tells which project Blender reads, and the
// button that cancels the reading; shown only while it reads.
inline const char* const kReadingLabel = "reading";
inline const char* const kCancelReadingButton = "cancel_reading";
}  // namespace functions
