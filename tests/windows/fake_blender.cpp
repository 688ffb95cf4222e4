// The fake Blender of tests/fake_blender.py as a Windows program: it appends
// its argument vector to $FAKE_BLENDER_LOG (one JSON array a line) and, when
// run with "--python blender_data_extractor.py", adds the extractor's record
// for its first argument to ./settings.json under the working files' lock
// (FAKE_BLENDER_FRAMES "1,250", FAKE_BLENDER_ENGINE, FAKE_BLENDER_OUTPUT;
// FAKE_BLENDER_EXIT=N exits N and FAKE_BLENDER_NO_RECORD=1 exits 0, both
// without a record).
#include "core/json_files.h"
#include "core/json_text.h"
#include "core/platform.h"
#include "windows_support.h"

#include <fstream>

namespace fs = std::filesystem;
using namespace windows_support;

namespace {

json extractor_record(const std::string& program, const std::string& path) {
  fs::path file = platform::to_path(path);
  std::string name = platform::from_path(file.filename());
  if (name.size() > 6) {
    std::string ending = name.substr(name.size() - 6);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending == ".blend") name.resize(name.size() - 6);
  }
  std::string frames = get_env("FAKE_BLENDER_FRAMES");
  if (frames.empty()) frames = "1,250";
  const size_t comma = frames.find(',');
  std::string engine = get_env("FAKE_BLENDER_ENGINE");
  std::string output = get_env("FAKE_BLENDER_OUTPUT");
  if (output.empty()) output = platform::from_path((fs::absolute(file).parent_path() / "render").make_preferred());
  json record = json::object();
  record["project_name"] = name;
  record["frames"] = {std::stoi(frames.substr(0, comma)), std::stoi(frames.substr(comma + 1))};
  record["render_engine"] = engine.empty() ? "CYCLES" : engine;
  record["output_folder"] = output;
  record["blender_app"] = program;
  return record;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_arguments();
  if (std::string log = get_env("FAKE_BLENDER_LOG"); !log.empty()) {
    std::ofstream out(platform::to_path(log), std::ios::binary | std::ios::app);
    out << json_text::dump(json(args)) << "\n";
  }
  bool extract = false;
  for (size_t i = 1; i + 1 < args.size(); ++i)
    extract = extract || (args[i] == "--python" && args[i + 1] == "blender_data_extractor.py");
  if (!extract) return 0;
  if (std::string code = get_env("FAKE_BLENDER_EXIT"); !code.empty()) return std::stoi(code);
  if (get_env("FAKE_BLENDER_NO_RECORD") == "1") return 0;
  const std::string path = args[1];
  json record = extractor_record(args[0], path);
  json_files::update("settings.json", [&](json& settings) {
    if (!settings.contains("que")) settings["que"] = json::object();
    settings["que"][path] = record;
  });
  return 0;
}
