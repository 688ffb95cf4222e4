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
  return {blender, project, "-b", "--python", kRenderScript, "--render-frame",
          frame_lists::blender_list(frame_list)};
}

}  // namespace functions
