// A project's own render settings: the "overrides" of its queue entry, and
// what the entry recorded of the file when it was added ("scenes" with their
// frames, cameras and view layers; the saved format, resolution percentage,
// samples and device). Every override is optional: a key that is missing
// means "as saved in the file".
#pragma once

#include "core/json_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render_settings {

inline const char* const kOverridesKey = "overrides";

// How the render script records the device of a project that asked for the
// GPU, found none usable and was allowed to fall back to the CPU; and what
// the row, the end-of-run report and the notice say of it.
inline const char* const kNoUsableGpuDevice = "CPU (rendered on CPU: no usable GPU)";
inline const char* const kNoUsableGpuText = "rendered on CPU: no usable GPU";

// The entry's overrides, or an empty object when it has none (or the value
// is not an object).
json overrides_of(const json& entry);

// The record of the scene the project renders: the chosen scene's, or the
// one the file was saved with ("scene"; the first when not recorded);
// nothing when the entry recorded no
// scenes (an older session) or names a scene it does not know.
const json* scene_record(const json& entry);
// The record of the scene called `name` (the first scene for ""); nothing
// when the entry recorded no such scene.
const json* scene_named(const json& entry, const std::string& name);

// The frames an animation of the project renders, first and last: the chosen
// scene's range, or the file's own ("frames": [a, b] or "250 (1 to 250)").
std::optional<std::pair<int, int>> animation_range(const json& entry);

// The "No. of frames" text of the project's row: "250 (1 to 250)".
std::string frames_text(const json& entry);

// The folder the frames go to: the override's folder when the output is
// chosen, or the file's own output folder.
std::string output_folder(const json& entry);

// One line per override, for the row's hover text: "Camera: Side".
std::vector<std::string> override_lines(const json& entry);

}  // namespace render_settings
