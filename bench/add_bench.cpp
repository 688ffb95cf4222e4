// Adding projects with real Blender, driven in-process through the program's
// own functions: eight small .blend files read by the extractor one after
// another, each Blender run to its end as the program runs it, against the
// same eight added at once with "+ Add Project" until their rows are drawn
// (as many Blenders at once as add_parallel and the cores allow, each reading
// several projects in turn). Between them, the extractor run one project a
// Blender by as many plain threads as Blenders run at once, without the
// window: what running Blenders side by side alone gains.
//
// Run under a display, with Blender on PATH:
//   xvfb-run -a build/add_bench [rounds]
// (default: 3 rounds, each timing both ways; the medians are printed).
#include "app_fixture.h"
#include "blend_files.h"

#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
namespace addresses = functions::addresses;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The extractor's runs one after another; false when one failed.
bool read_one_by_one(const std::string& blender, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    Result<int> run = platform::run_and_wait(functions::extract_command(blender, path));
    if (!run || run.value() != 0) {
      std::fprintf(stderr, "the extractor failed on %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

// The extractor's runs, one project a Blender, `at_once` at a time on plain
// threads, without the window.
bool read_in_streams(const std::string& blender, const std::vector<std::string>& paths,
                     size_t at_once) {
  std::atomic<size_t> next = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> streams;
  for (size_t s = 0; s < at_once; ++s)
    streams.emplace_back([&] {
      for (size_t i = next++; i < paths.size(); i = next++) {
        Result<int> run = platform::run_and_wait(functions::extract_command(blender, paths[i]));
        if (!run || run.value() != 0) failed = true;
      }
    });
  for (auto& stream : streams) stream.join();
  if (failed) std::fprintf(stderr, "the extractor failed\n");
  return !failed;
}

// "+ Add Project" of every path at once, until each row is drawn; false when
// a row is missing.
bool add_at_once(const std::vector<std::string>& paths) {
  functions::add_projects(addresses::render_table(), paths);
  while (functions::projects_being_read() > 0) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  tk::update();
  for (const auto& path : paths)
    if (!functions::project["que"].contains(path)) {
      std::fprintf(stderr, "%s was not added\n", path.c_str());
      return false;
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : 3;
  const std::string blender = find_blender();
  if (blender.empty()) {
    std::fprintf(stderr, "no blender on PATH\n");
    return 1;
  }
  std::cout.rdbuf(nullptr);
  TempWorkdir workdir;
  std::vector<BlendProject> projects;
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i) {
    const fs::path file = workdir.path() / ("shot_" + std::to_string(i) + ".blend");
    projects.push_back({file, 5, "//render_" + std::to_string(i) + "/frame_"});
    paths.push_back(file.string());
  }
  make_blend_files(blender, projects);

  Dialogs dialogs;
  if (!start_program(dialogs)) {
    std::fprintf(stderr, "the window never started\n");
    return 1;
  }
  functions::update_settings([&](json& s) { functions::store_blender(s, blender); });
  const size_t at_once =
      std::min(functions::blenders_at_once(functions::read_settings()), paths.size());

  std::vector<double> one_by_one, streams, together;
  for (int round = 0; round < rounds; ++round) {
    functions::update_settings([](json& s) { s["que"] = json::object(); });
    auto start = Clock::now();
    if (!read_one_by_one(blender, paths)) return 1;
    one_by_one.push_back(seconds_since(start));

    functions::update_settings([](json& s) { s["que"] = json::object(); });
    start = Clock::now();
    if (!read_in_streams(blender, paths, at_once)) return 1;
    streams.push_back(seconds_since(start));

    functions::clear_all(addresses::render_table());
    functions::update_settings([](json& s) { s["que"] = json::object(); });
    start = Clock::now();
    if (!add_at_once(paths)) return 1;
    together.push_back(seconds_since(start));
    if (!dialogs.calls_of("tk_messageBox").empty()) {
      std::fprintf(stderr, "adding told: %s\n",
                   dialogs.calls_of("tk_messageBox")[0].option("-message").c_str());
      return 1;
    }
    functions::clear_all(addresses::render_table());
  }
  const double serial = median(one_by_one), floor = median(streams), parallel = median(together);
  std::printf("8 projects, %u cores, %zu Blenders at once (medians of %d rounds)\n",
              std::thread::hardware_concurrency(), at_once, rounds);
  std::printf("  extractor one after another: %6.2f s\n", serial);
  std::printf("  one a Blender, %zu at once:    %6.2f s (%.2f x)\n", at_once, floor, floor / serial);
  std::printf("  added at once, rows drawn:   %6.2f s\n", parallel);
  std::printf("  ratio: %.2f x the one-after-another time\n", parallel / serial);
  tk::shutdown();
  return 0;
}
