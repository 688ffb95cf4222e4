#include "functions/blender_commands.h"

#include <algorithm>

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
  std::string frames;
  for (const auto& frame : frame_list) {
    std::string text = frame.is_string() ? frame.get<std::string>() : json_text::dump(frame);
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    if (!frames.empty()) frames += ",";
    frames += text;
  }
  return {blender, project, "-b", "--python", kRenderScript, "--render-frame", frames};
}

}  // namespace functions
