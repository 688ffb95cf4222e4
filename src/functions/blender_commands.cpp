#include "functions/blender_commands.h"

#include "core/frame_lists.h"

namespace functions {

std::vector<std::string> open_command(const std::string& blender, const std::string& project) {
  return {blender, project};
}

std::vector<std::string> extract_command(const std::string& blender, const std::string& project) {
  return {blender, project, "--background", "--python", kExtractorScript};
}

std::vector<std::string> render_command(const std::string& blender, const std::string& project,
                                        const json& frame_list) {
  if (frame_list.is_string() && frame_list.get<std::string>() == "Animation")
    return {blender, project, "-b", "--python", kRenderScript, "-a"};
  std::string frames = frame_lists::blender_list(frame_list);
  // The render script reads every frame list from the settings file and
  // quits Blender before the trailing argument; a list that would make the
  // command line too long for the system is left to the settings file alone.
  if (frames.size() > kLongestFrameArgument)
    return {blender, project, "-b", "--python", kRenderScript};
  return {blender, project, "-b", "--python", kRenderScript, "--render-frame", frames};
}

}  // namespace functions
