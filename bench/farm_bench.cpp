// The same two-project render (a list of frames and an animation) timed on
// this computer and on the private two-node Slurm cluster of the tests, in one
// run, driven through the program's own page as a user would: Render, then
// Check status until the render flag falls. The farm is timed at several
// frames-per-task sizes, which trade Blender's start-up per task against
// spreading the frames over the nodes.
//
// Run under a display: xvfb-run -a build/farm_bench
// (needs the slurm packages that tools/setup.sh installs, and root for the
// cluster's PID namespace).
#include "app_fixture.h"
#include "blend_files.h"
#include "render_page_driver.h"

#include "core/platform.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace testing_support::page;
using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 8;  // per project

// The private cluster for the length of the benchmark.
class Cluster {
 public:
  Cluster() : folder_(fs::temp_directory_path() / ("rm_bench_slurm_" + std::to_string(platform::process_id()))) {
    run("start");
    setenv("SLURM_CONF", (folder_ / "slurm.conf").c_str(), 1);
  }
  ~Cluster() {
    run("stop");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  void run(const char* action) {
    Result<int> r = platform::run_and_wait(
        {(source_dir() / "tests/slurm/private_cluster.sh").string(), action, folder_.string()});
    if (!r || r.value() != 0) throw std::runtime_error(std::string("cluster ") + action + " failed");
  }
  fs::path folder_;
};

// Seconds from pressing Render until a status check finds the flag down.
double timed_render(const fs::path& projects) {
  fs::remove_all(projects / "out_a");
  fs::remove_all(projects / "out_b");
  const auto start = std::chrono::steady_clock::now();
  press(render_button());
  do {
    std::this_thread::sleep_for(100ms);
    press(check_status_button());
  } while (render_flag());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const json settings = read_json_file(functions::kSettingsFile);
  if (settings["finished"].size() != 2) throw std::runtime_error("render incomplete: " + settings.dump());
  return seconds;
}

// The benchmark; a failure throws, so that the cluster is stopped on the way
// out.
void run() {
  Cluster cluster;
  TempWorkdir workdir;
  const std::string blender = find_blender();
  const fs::path projects = workdir.path() / "projects";
  const fs::path a = projects / "a.blend", b = projects / "b.blend";
  make_blend_files(blender, {{a, kFrames, "//out_a/frame_", 160, 120, 16},
                             {b, kFrames, "//out_b/frame_", 160, 120, 16}});
  Dialogs dialogs;
  // The render page is laid once start-up is done.
  if (!start_program(dialogs)) throw std::runtime_error("the window never started");
  functions::update_settings([&](json& s) { s["blend_app"] = blender; });
  for (const fs::path& p : {a, b}) add_project(dialogs, p);
  press(row_widget("check_btn", 1));
  press(row_widget("check_btn", 2));
  std::string all;
  for (int f = 1; f <= kFrames; ++f) all += (f > 1 ? "," : "") + std::to_string(f);
  choose_frames(1, all);

  std::printf("Two projects of %d frames each (160x120, 16 samples), one as a frame list,\n"
              "one as an animation; the cluster's two one-CPU nodes share this machine.\n\n",
              kFrames);
  const double local = timed_render(projects);
  std::printf("%-34s %7.1f s\n", "this computer (one Blender)", local);
  // Each task starts Blender once and loads the project once, whatever its
  // frames; the slope of the time over the number of tasks, times the two
  // nodes that share them, is what a task costs beyond its frames.
  std::vector<std::pair<double, double>> timed;  // tasks, seconds
  for (int per_task : {1, 2, 4, 8}) {
    functions::update_settings([&](json& s) {
      s["farm"] = {{"kind", "slurm"}, {"partition", "render"}, {"blender", blender},
                   {"frames_per_task", per_task}, {"sbatch_options", ""}};
    });
    const double farm = timed_render(projects);
    const int tasks = 2 * ((kFrames + per_task - 1) / per_task);
    std::printf("cluster, %d frame(s) per task (%2d tasks) %7.1f s   local/cluster %.2f\n", per_task,
                tasks, farm, local / farm);
    timed.emplace_back(tasks, farm);
  }
  double mean_tasks = 0, mean_seconds = 0;
  for (const auto& [tasks, seconds] : timed) {
    mean_tasks += tasks / timed.size();
    mean_seconds += seconds / timed.size();
  }
  double covariance = 0, variance = 0;
  for (const auto& [tasks, seconds] : timed) {
    covariance += (tasks - mean_tasks) * (seconds - mean_seconds);
    variance += (tasks - mean_tasks) * (tasks - mean_tasks);
  }
  std::printf("\noverhead per task (beyond its frames, on one node): %.2f s\n", 2 * covariance / variance);
  if (!dialogs.calls_of("tk_messageBox").empty())
    std::printf("message shown: %s\n", dialogs.calls_of("tk_messageBox").front().option("-message").c_str());
  tk::shutdown();
}

}  // namespace

int main() {
  // Each status check prints the render list; the figures would drown in it.
  std::cout.rdbuf(nullptr);
  try {
    run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "farm_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
