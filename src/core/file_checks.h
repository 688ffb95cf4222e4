// Checks of what other programs hand the program: a session file chosen with
// File > Open, and the record Blender's extractor script leaves for a
// project.
#pragma once

#include "core/json_text.h"

#include <string>

namespace file_checks {

// Blender's own limits of a frame number (MINAFRAME and MAXFRAME).
inline constexpr long long kFirstBlenderFrame = -1048574;
inline constexpr long long kLastBlenderFrame = 1048574;

// What keeps `file` from being a session file that rows can be drawn from,
// or "" when it is one.
std::string session_fault(const json& file);

// What is missing from the extractor's record for the program to use it, or
// "" when it is complete. Frame numbers beyond Blender's limits did not come
// from a scene (and could overflow the frame count): such a record is bad.
std::string record_fault(const json& record);

}  // namespace file_checks
