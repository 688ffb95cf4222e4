// The render table at scale, driven in-process through the program's own
// functions, with a session file of the program's own form:
//   open:   File > Open of a session of N queued projects, until the rows
//           are drawn; the program's memory then (resident and peak), its
//           widgets and Tk images;
//   check:  one status check while a render runs (a project of the middle
//           rendering, a new preview picture written before each check),
//           the window's time for it, median and worst of the checks;
//   soak:   that check again and again; memory, Tk images, Tcl commands and
//           open file handles after a warm-up and at the end;
//   clear:  Clear All of the N rows.
//   night:  with --night SECONDS, a render of the stand-in Blender through
//           Render, the automatic check running: every project takes its
//           time in many progress updates, each with a new preview picture;
//           memory, Tk images, Tcl commands and handles after a warm-up
//           (every banner picture shown once) and at the end.
//
// Run under a display:
//   xvfb-run -a build/table_bench [rows ...] [--soak CHECKS] [--same-preview]
//                                 [--night SECONDS]
// (default: 1000 rows, 300 checks of soak, a new preview before each check;
// --same-preview leaves the preview as it is, to tell the growth of the
// preview from that of the rows).
#include "app_fixture.h"
#include "render_page_driver.h"

#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/session_files.h"
#include "functions/status.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace testing_support;
namespace addresses = functions::addresses;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

size_t open_handles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

size_t widgets_under(const std::string& widget) {
  size_t n = 1;
  for (const auto& child : tk::children(widget)) n += widgets_under(child);
  return n;
}

std::string path_of(int i) { return "/projects/shot_" + std::to_string(i) + ".blend"; }

void write_session(const fs::path& file, int rows) {
  json que = json::object();
  for (int i = 1; i <= rows; ++i)
    que[path_of(i)] = {{"project_name", "shot_" + std::to_string(i)},
                       {"frames", "250 (1 to 250)"},
                       {"animation", true},
                       {"frame_list", "Animation"},
                       {"render_engine", "CYCLES"},
                       {"output_folder", "/renders/shot_" + std::to_string(i)},
                       {"status", i % 2 == 0},
                       {"render_status", "waiting"},
                       {"blender_app", "blender"}};
  json session = {{"save_file", ""}, {"open_project", "temp.json"}, {"que", que},
                  {"Que_list", json::object()}};
  write_file(file, session.dump());
}

// A render that runs: the middle project renders, the others wait.
void pretend_render(int rows) {
  json list = json::object();
  for (int i = 1; i <= rows; ++i) list[path_of(i)] = "Animation";
  functions::update_settings([&](json& s) {
    s["Que_list"] = list;
    s["finished"] = json::array();
  });
  functions::update_app_state([&](json& s) {
    s["rendering"] = path_of(rows / 2);
    s["frame"] = 12;
    s["percentage"] = 40;
    s["preview_frame"] = "preview.png";
  });
}

// A new preview picture under the same name, as Blender writes each frame.
void new_preview(const fs::path& workdir) {
  fs::copy_file(workdir / "img/slider_imgs/03_animation.png", workdir / "preview.png",
                fs::copy_options::overwrite_existing);
}

bool g_new_previews = true;

double one_check(const fs::path& workdir) {
  if (g_new_previews) new_preview(workdir);
  const auto start = Clock::now();
  functions::check_jobs(addresses::render_page(), addresses::render_table());
  const double ms = ms_since(start);
  // What a check hands to another thread is shown before the next one.
  page::wait_for_background_work();
  return ms;
}

struct Counts {
  double rss_mb;
  double heap_mb;  // what malloc has handed out and not had back
  size_t images, commands, handles;
};
Counts counts() {
  return {status_mb("VmRSS"), static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0),
          tk::call_list({"image", "names"}).size(),
          tk::call_list({"info", "commands"}).size(), open_handles()};
}

void bench_rows(Dialogs& dialogs, const fs::path& workdir, int rows, int soak) {
  const fs::path session = workdir / ("session_" + std::to_string(rows) + ".json");
  write_session(session, rows);
  functions::open_project("New", ".");
  dialogs.answer("tk_getOpenFile", session.string());
  auto start = Clock::now();
  functions::open_project("Open", ".");
  tk::update();
  const double open_ms = ms_since(start);
  std::printf("%6d rows: open %8.0f ms, then %7.1f MB resident (peak %7.1f MB), %zu widgets, "
              "%zu images\n",
              rows, open_ms, status_mb("VmRSS"), status_mb("VmHWM"),
              widgets_under("."), tk::call_list({"image", "names"}).size());

  pretend_render(rows);
  std::vector<double> checks;
  for (int i = 0; i < 21; ++i) checks.push_back(one_check(workdir));
  std::sort(checks.begin(), checks.end());
  std::printf("%6d rows: one status check %7.1f ms (median), %7.1f ms (worst of %zu)\n", rows,
              checks[checks.size() / 2], checks.back(), checks.size());

  if (soak > 0) {
    for (int i = 0; i < 100; ++i) one_check(workdir);  // warm-up
    const Counts before = counts();
    for (int i = 0; i < soak; ++i) one_check(workdir);
    const Counts after = counts();
    std::printf("%6d rows: %d checks: memory %+.2f MB (%.1f -> %.1f; malloc'ed %+.2f MB), "
                "images %zu -> %zu, commands %zu -> %zu, handles %zu -> %zu\n",
                rows, soak, after.rss_mb - before.rss_mb, before.rss_mb, after.rss_mb,
                after.heap_mb - before.heap_mb,
                before.images, after.images, before.commands, after.commands, before.handles,
                after.handles);
  }

  start = Clock::now();
  functions::clear_all(addresses::render_table());
  tk::update();
  std::printf("%6d rows: Clear All %8.0f ms\n\n", rows, ms_since(start));
}

// The night: `rows` projects, every one ticked, rendered by the stand-in
// Blender for `seconds`, each project 8 s of 400 progress updates.
void bench_night(Dialogs& dialogs, const fs::path& workdir, int rows, double seconds) {
  const double warm_up = std::min(180.0, seconds / 2);
  json que = json::object(), list = json::object();
  for (int i = 1; i <= rows; ++i) {
    const fs::path file = workdir / ("night_" + std::to_string(i) + ".blend");
    write_file(file, "");
    que[file.string()] = {{"project_name", "night_" + std::to_string(i)},
                          {"frames", "400 (1 to 400)"}, {"animation", true},
                          {"frame_list", "Animation"}, {"render_engine", "CYCLES"},
                          {"output_folder", (workdir / "out").string()}, {"status", true},
                          {"render_status", "waiting"}, {"blender_app", "blender"}};
    list[file.string()] = "Animation";
  }
  const fs::path session = workdir / "night.json";
  write_file(session, json({{"save_file", ""}, {"open_project", "temp.json"}, {"que", que},
                            {"Que_list", list}}).dump());
  functions::open_project("New", ".");
  dialogs.answer("tk_getOpenFile", session.string());
  functions::open_project("Open", ".");
  functions::update_settings([](json& s) {
    s["blend_app"] = (source_dir() / "tests/fake_blender.py").string();
  });
  setenv("FAKE_BLENDER_RENDER", "1", 1);
  setenv("FAKE_BLENDER_SECONDS", "8", 1);
  setenv("FAKE_BLENDER_PROGRESS", "400", 1);
  const std::string preview = (workdir / "img/slider_imgs/03_animation.png").string();
  setenv("FAKE_BLENDER_PREVIEW", preview.c_str(), 1);
  fs::remove(workdir / "fake_blender_progress");
  page::press(page::render_button());

  auto updates = [&] {
    std::error_code ec;
    const auto size = fs::file_size(workdir / "fake_blender_progress", ec);
    return ec ? 0 : static_cast<size_t>(size);
  };
  auto run_for = [](double s) {
    const auto end = Clock::now() + std::chrono::duration<double>(s);
    while (Clock::now() < end) {
      tk::update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  run_for(warm_up);
  const Counts before = counts();
  const size_t updates_before = updates();
  run_for(seconds - warm_up);
  const Counts after = counts();
  std::printf("%6d rows: a night of %.0f s, %zu progress updates after %.0f s of warm-up: memory "
              "%+.2f MB (%.1f -> %.1f; malloc'ed %+.2f MB), images %zu -> %zu, commands %zu -> "
              "%zu, handles %zu -> %zu\n",
              rows, seconds, updates() - updates_before, warm_up, after.rss_mb - before.rss_mb,
              before.rss_mb, after.rss_mb, after.heap_mb - before.heap_mb, before.images,
              after.images, before.commands, after.commands, before.handles, after.handles);
  page::press(page::stop_button());
  run_for(2);
  if (page::render_flag()) std::fprintf(stderr, "the render did not stop\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int soak = 300;
  double night = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--soak" && i + 1 < argc)
      soak = std::stoi(argv[++i]);
    else if (arg == "--night" && i + 1 < argc)
      night = std::stod(argv[++i]);
    else if (arg == "--same-preview")
      g_new_previews = false;
    else
      sizes.push_back(std::stoi(arg));
  }
  if (sizes.empty()) sizes = {1000};
  // Each status check prints the render list; the figures would drown in it.
  std::cout.rdbuf(nullptr);
  TempWorkdir workdir;
  Dialogs dialogs;
  if (!start_program(dialogs)) {
    std::fprintf(stderr, "the window never started\n");
    return 1;
  }
  if (night > 0)
    for (int rows : sizes) bench_night(dialogs, workdir.path(), rows, night);
  else
    for (int rows : sizes) bench_rows(dialogs, workdir.path(), rows, soak);
  tk::shutdown();
  return 0;
}
