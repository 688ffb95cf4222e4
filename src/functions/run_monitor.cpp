#include "functions/run_monitor.h"

#include "core/frame_lists.h"
#include "core/json_values.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/render_settings.h"
#include "core/run_times.h"
#include "functions/render.h"
#include "functions/render_run.h"
#include "functions/session.h"
#include "functions/status.h"
#include "functions/when_done.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/tk.h"

#include <ctime>
#include <algorithm>
#include <optional>
#include <vector>

namespace functions {
namespace {

// The run being followed. `generation` tells a scheduled check whether it
// still belongs to the run it was scheduled for.
struct FollowedRun {
  bool stopped = false;
  bool attention = false;  // the window asks for attention
  int generation = 0;
  double started = 0;  // seconds since the epoch
  std::string table, stop_btn, page, times;
};
FollowedRun g_run;

double now() { return static_cast<double>(std::time(nullptr)); }

using json_values::member;

double number_or(const json& object, const char* key, double fallback) {
  const json* value = member(object, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

// The frames the run still has to render and those of its failed projects,
// counted from the queue entries that Render copied into the settings.
run_times::Progress progress_of(const json& state, const json& settings) {
  run_times::Progress progress;
  progress.elapsed = now() - g_run.started;
  const double total = number_or(state, "render_frames", -1);
  const json* que = member(settings, "que");
  if (total < 0 || !que || !que->is_object()) {
    progress.frames_known = false;
    return progress;
  }
  auto count = [&](const std::string& path, const json& frame_list) {
    auto entry = que->find(path);
    return entry == que->end() ? 0.0 : static_cast<double>(frame_lists::count(*entry, frame_list));
  };
  const json* rendering = member(state, "rendering");
  const double share = number_or(state, "percentage", 0) / 100.0;
  double left = 0;
  if (const json* queued = find_render_list(settings))
    for (const auto& [path, frame_list] : queued->items())
      left += count(path, frame_list) * (rendering && *rendering == path ? 1.0 - share : 1.0);
  double failed = 0;
  if (const json* failed_projects = failures(settings))
    for (const auto& [path, reason] : failed_projects->items()) {
      auto entry = que->find(path);
      if (entry != que->end() && entry->is_object())
        failed += count(path, entry->value("frame_list", json("Animation")));
    }
  progress.frames_left = left;
  progress.frames_done = std::max(0.0, total - left - failed);
  return progress;
}

void show_times(const std::string& text) {
  if (tk::exists(g_run.times)) tk::configure(g_run.times, {{"text", text}});
}

// The taskbar button shows what the status line shows: the frames done over
// those the run asked for; red once a project of the run failed, paused
// while the farm's jobs wait and none runs.
void show_taskbar(const run_times::Progress& progress, const json& state, const json& settings,
                  bool waiting) {
  const double total = number_or(state, "render_frames", 0);
  const double done = progress.frames_known && total > 0 ? progress.frames_done / total : 0;
  const json* failed = failures(settings);
  const tk::Progress shown = failed && !failed->empty() ? tk::Progress::error
                             : waiting                  ? tk::Progress::paused
                                                        : tk::Progress::normal;
  tk::show_progress(".", shown, done);
}

// Where the run stands, beside the status line and on the taskbar button.
void show_run_progress(const json& state, const json& settings, bool waiting) {
  const run_times::Progress progress = progress_of(state, settings);
  show_times(run_times::progress_text(progress));
  show_taskbar(progress, state, settings, waiting);
}

void ask_for_attention() {
  tk::set_attention(".", true);
  g_run.attention = true;
  // The user is back: the desktop may stop pointing at the window.
  tk::bind(".", "<FocusIn>", [](const std::vector<std::string>&) {
    if (!g_run.attention) return;
    g_run.attention = false;
    tk::set_attention(".", false);
  });
}

// The names of the run's projects that asked for the GPU and rendered on the
// CPU, none being usable.
std::vector<std::string> cpu_instead_of_gpu(const json& settings) {
  std::vector<std::string> names;
  const json* devices = render_devices(settings);
  if (!devices) return names;
  for (const auto& [path, _] : render_list(project).items())
    if (auto device = devices->find(path);
        device != devices->end() && *device == render_settings::kNoUsableGpuDevice)
      names.push_back(project["que"].contains(path)
                          ? json_values::text_field(project["que"][path], "project_name")
                          : path);
  return names;
}

void end_run(const json& settings) {
  ++g_run.generation;
  show_running(g_run.stop_btn, false);
  const json* failed = failures(settings);
  const int failed_count = failed ? static_cast<int>(failed->size()) : 0;
  const json* queued = find_render_list(settings);
  // A list the script did not get through was stopped, here or elsewhere.
  const bool stopped = g_run.stopped || (queued && !queued->empty());
  const std::time_t ended = std::time(nullptr);
  const std::tm local = platform::local_time(ended);
  const std::string text =
      run_times::end_text(stopped, local, static_cast<double>(ended) - g_run.started, failed_count,
                          cpu_instead_of_gpu(settings));
  show_times(text);
  tk::show_progress(".", tk::Progress::none);
  if (stopped) return;
  // An overnight run that ends by itself: the desktop tells the user.
  if (Outcome told = platform::notify_desktop("Render Manager", text); !told)
    logging::error("no desktop notice of the render's end: " + told.reason());
  ask_for_attention();
  when_queue_done();
}

void check(int generation) {
  if (generation != g_run.generation) return;
  // Scheduled first: a check that fails does not end the following.
  tk::after(kRunCheckMs, [generation] { check(generation); });
  // The flag is read before the check, so that a run seen ended is checked
  // with its final files. A read that fails (the file caught while it is
  // replaced, say) says nothing of the run: the next check reads again.
  std::optional<json> state;
  try {
    state = read_json(kAppStateFile);
  } catch (const std::exception& e) {
    logging::error("render: the run's state is not readable now, checking again: " +
                   std::string(e.what()));
    return;
  }
  const bool going = state && render_flag_up(*state);
  // A farm that cannot be asked is told beside the status line, not in a
  // message box every few seconds. A farm is asked off the window's thread;
  // while it has not answered, the next checks start none of their own.
  check_status(g_run.page, g_run.table, [generation, going](const Result<RunCheck>& checked) {
    if (generation != g_run.generation) return;
    const json settings = read_object(kSettingsFile);
    if (!going)
      end_run(settings);
    else if (!checked)
      show_times("Farm Error: " + checked.reason());
    else
      show_run_progress(read_object(kAppStateFile), settings, !checked.value().waiting.empty());
  });
}

}  // namespace

void follow_run(const std::string& table, const std::string& stop_btn, const std::string& wrapper) {
  const json state = read_object(kAppStateFile);
  g_run.stopped = false;
  g_run.started = number_or(state, "render_started", now());
  g_run.table = table;
  g_run.stop_btn = stop_btn;
  g_run.page = tk::parent(wrapper);
  g_run.times = addresses::seen_from(g_run.page, addresses::render_page(), addresses::run_times());
  show_running(stop_btn, true);
  show_run_progress(state, read_object(kSettingsFile), false);
  const int generation = ++g_run.generation;
  tk::after(kRunCheckMs, [generation] { check(generation); });
}

void run_stopped() { g_run.stopped = true; }

void show_running(const std::string& stop_btn, bool running) {
  if (!tk::exists(stop_btn)) return;
  tk::configure(stop_btn, {{"state", running ? "normal" : "disabled"}});
  const json* render = tk::get_value(stop_btn, "render_button");
  if (render && render->is_string() && tk::exists(render->get<std::string>()))
    tk::configure(render->get<std::string>(), {{"state", running ? "disabled" : "normal"}});
}

void forget_run() {
  ++g_run.generation;
  show_running(g_run.stop_btn, false);
  show_times("");
  tk::show_progress(".", tk::Progress::none);
}

}  // namespace functions
