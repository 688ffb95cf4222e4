// Every Blender command line the program uses, in one place: the Blender
// executable, the project path exactly as the open dialog gave it, then the
// arguments of the use.
#pragma once

#include "core/json_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace functions {

inline const std::string kExtractorScript = "blender_data_extractor.py";
inline const std::string kRenderScript = "render_functions.py";
// The render script holds this lock file for Blender's whole life.
inline const std::string kRenderLock = "render.lock";
// What the rendering Blender prints, kept for the reason of a failure.
inline const std::string kRenderLog = "blender_render.log";

// Opens the project in Blender's window.
std::vector<std::string> open_command(const std::string& blender, const std::string& project);
// Runs the extractor script in the background (the caller waits); the same
// Blender then reads the `further` projects too, one after another.
std::vector<std::string> extract_command(const std::string& blender, const std::string& project,
                                         const std::vector<std::string>& further = {});
// The line the extractor prints once it has read the `n`th project of its
// command line (0 the first): "render-manager: read <n> <status>", status 0
// when it was read. Its number and status; nothing for any other line.
std::optional<std::pair<size_t, int>> extractor_mark(const std::string& line);
// The longest frame list given on a command line: Windows takes about 32,000
// characters for a whole command line, Linux 128 KiB for one argument.
inline constexpr size_t kLongestFrameArgument = 8000;
// Renders with the render script: "-a" for "Animation", otherwise
// "--render-frame" and the frame texts joined by "," (double quotes removed,
// runs in Blender's "a..b" form), or no frame argument at all for a list
// longer than kLongestFrameArgument.
std::vector<std::string> render_command(const std::string& blender, const std::string& project,
                                        const json& frame_list);

}  // namespace functions
