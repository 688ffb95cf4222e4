// Helpers for tests that drive the real Blender: finding it, making tiny
// .blend projects on the spot, and waiting for the Blender runs that the
// program starts without keeping a handle on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A project to make: a Cycles scene with one sample, no denoising, 32x24
// pixels (unless asked otherwise), PNG frames 1 to `last_frame`, written to Blender's output path
// `output` (such as "//render_a/frame_", relative to the .blend).
struct BlendProject {
  std::filesystem::path file;
  int last_frame = 5;
  std::string output;
  // Costlier frames for benchmarks.
  int width = 32, height = 24, samples = 1;
  // A second scene "Second" beside the first, with its own camera "Far",
  // frames 7 to 9 and output path "//second/s_".
  bool second_scene = false;
};

// The absolute path of the `blender` found on PATH, or "" when there is none.
std::string find_blender();

// Makes every project of `projects` with one background run of `blender`;
// throws when the run fails or a file is missing afterwards.
void make_blend_files(const std::string& blender, const std::vector<BlendProject>& projects);

// Ids of the running processes whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text);

// Waits until no process mentions `text`; true when that happened in time.
bool wait_for_processes_to_end(const std::string& text, std::chrono::milliseconds limit);

}  // namespace testing_support
