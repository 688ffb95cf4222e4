// Checks of what other programs hand the program: a session file chosen with
// File > Open, and the record Blender's extractor script leaves for a
// project.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <string>

namespace file_checks {

// Blender's own limits of a frame number (MINAFRAME and MAXFRAME).
inline constexpr long long kFirstBlenderFrame = -1048574;
inline constexpr long long kLastBlenderFrame = 1048574;

// Is `file` a session file that rows can be drawn from? If not, what keeps
// it from being one.
Outcome check_session(const json& file);

// Is the extractor's record complete for the program to use it? If not, what
// is missing. Frame numbers beyond Blender's limits did not come from a scene
// (and could overflow the frame count): such a record is bad.
Outcome check_record(const json& record);

}  // namespace file_checks
