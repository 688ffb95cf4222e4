// A project's own render settings, chosen in a dialog from its row: what one
// render of the project changes of what its file was saved with, without
// touching the file. They live in the queue entry's "overrides"
// (core/render_settings.h); the render script applies them inside Blender.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {

// Opens the "Render Settings" dialog of the row of `path` in `table`: every
// field shows the file's own value until it is changed.
void open_project_settings(const std::string& table, const std::string& path);

// Makes `overrides` the project's own settings (an empty object: none),
// keeps them with the session and shows them in its row. False when the
// project is no longer queued.
bool set_project_overrides(const std::string& table, const std::string& path,
                           const json& overrides);

}  // namespace functions
