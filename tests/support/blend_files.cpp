/*
 * Makes small .blend projects with a real Blender and tracks its processes. One Blender run makes
 * a whole batch: the projects travel as command-line arguments behind "--", and an embedded Python
 * script takes them off again in fixed-size groups. Processes are found by text in their command
 * line, read from /proc, so runs nobody holds a handle on can still be waited for.
 */
#include "blend_files.h"

#include "core/platform.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Debian's Cycles has no denoiser, so denoising must be off on the scene and
// on every view layer, or the render fails. The projects come in as groups of
// seven after "--": file, last frame, output path, width, height, samples,
// "1" for a second scene; nothing is spliced into the code.
const char* const kMakeScenes = R"(
import bpy, sys
args = sys.argv[sys.argv.index("--") + 1:]
scene = bpy.context.scene
scene.render.engine = "CYCLES"
scene.cycles.use_denoising = False
for layer in scene.view_layers:
    layer.cycles.use_denoising = False
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"
for i in range(0, len(args), 7):
    scene.frame_start, scene.frame_end = 1, int(args[i + 1])
    scene.render.filepath = args[i + 2]
    scene.render.resolution_x, scene.render.resolution_y = int(args[i + 3]), int(args[i + 4])
    scene.cycles.samples = int(args[i + 5])
    second = None
    if args[i + 6] == "1":
        second = bpy.data.scenes.new("Second")
        second.render.engine = "CYCLES"
        second.cycles.samples = scene.cycles.samples
        second.cycles.use_denoising = False
        for layer in second.view_layers:
            layer.cycles.use_denoising = False
        second.render.resolution_x, second.render.resolution_y = scene.render.resolution_x, scene.render.resolution_y
        second.render.resolution_percentage = 100
        second.render.image_settings.file_format = "PNG"
        second.frame_start, second.frame_end = 7, 9
        second.render.filepath = "//second/s_"
        second.camera = bpy.data.objects.new("Far", bpy.data.cameras.new("Far"))
        second.collection.objects.link(second.camera)
    bpy.ops.wm.save_as_mainfile(filepath=args[i], copy=True)
    if second:
        bpy.data.scenes.remove(second)
)";

}  // namespace

// Takes the first match in PATH order. An unset PATH is read as an empty one and gives "".
std::string find_blender() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // A leading, trailing or doubled ':' gives an empty entry, which would otherwise become the
    // relative path "blender" in the current folder.
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / "blender";
    // Made absolute so that a relative PATH entry still leads to the same file after the current
    // folder changes.
    if (platform::is_executable_file(candidate.string())) return fs::absolute(candidate).string();
  }
  return "";
}

void make_blend_files(const std::string& blender, const std::vector<BlendProject>& projects) {
  std::vector<std::string> argv = {blender, "-b", "--factory-startup", "--python-expr",
                                   kMakeScenes, "--"};
  for (const auto& project : projects) {
    fs::create_directories(project.file.parent_path());
    // Exactly seven arguments per project, in the order the script indexes them. Two projects give
    // 14, which its range(0, 14, 7) visits at 0 and 7; a value added here needs the script's step
    // and indexes changed too.
    argv.insert(argv.end(), {project.file.string(), std::to_string(project.last_frame),
                             project.output, std::to_string(project.width),
                             std::to_string(project.height), std::to_string(project.samples),
                             project.second_scene ? "1" : "0"});
  }
  Result<int> run = platform::run_and_wait(argv);
  if (!run || run.value() != 0)
    throw std::runtime_error("Blender could not make the test projects: " +
                             (run ? "exit status " + std::to_string(run.value()) : run.reason()));
  // Blender can exit with 0 although the Python expression raised an error, so the status alone
  // does not prove that the files exist.
  for (const auto& project : projects)
    if (!fs::is_regular_file(project.file))
      throw std::runtime_error("Blender did not save " + project.file.string());
}

// The text must lie within one argument, since NULs and not spaces stand between them. The calling
// process is listed too if its own command line holds the text.
std::vector<int> processes_mentioning(const std::string& text) {
  std::vector<int> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names: "1234" is kept, "self" is skipped. This also
    // keeps std::stoi below to digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments, separated by NUL; empty for a process that has ended
    // but is not reaped yet.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // A process that ends during the scan leaves nothing to read, so its command line is empty and
    // does not match.
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ids.push_back(std::stoi(name));
  }
  return ids;
}

// Scans before looking at the clock, so even a zero limit gets one scan. With a limit of 120 ms
// and quick scans, they fall at about 0, 50, 100 and 150 ms, and the last one gives up.
bool wait_for_processes_to_end(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!processes_mentioning(text).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace testing_support
