#include "functions/blender_commands.h"

#include <charconv>

#include "core/frame_lists.h"

namespace functions {

std::vector<std::string> open_command(const std::string& blender, const std::string& project) {
  return {blender, project};
}

std::vector<std::string> extract_command(const std::string& blender, const std::string& project,
                                         const std::vector<std::string>& further) {
  std::vector<std::string> argv = {blender, project, "--background", "--python", kExtractorScript};
  if (!further.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), further.begin(), further.end());
  }
  return argv;
}

std::optional<std::pair<size_t, int>> extractor_mark(const std::string& line) {
  static const std::string kMark = "render-manager: read ";
  if (!line.starts_with(kMark)) return std::nullopt;
  size_t n = 0;
  int status = 0;
  const char* at = line.data() + kMark.size();
  const char* end = line.data() + line.size();
  while (end > at && (end[-1] == '\r' || end[-1] == ' ')) --end;
  auto [after_n, n_error] = std::from_chars(at, end, n);
  if (n_error != std::errc() || after_n == end || *after_n != ' ') return std::nullopt;
  auto [after_status, status_error] = std::from_chars(after_n + 1, end, status);
  if (status_error != std::errc() || after_status != end) return std::nullopt;
  return std::pair{n, status};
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
