#include "functions/render.h"

#include "core/file_names.h"
#include "core/frame_lists.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/farm_render.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/status.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>

namespace functions {
namespace {

const int kWatchMs = 500;
const size_t kLogLines = 10;

// Why the stored Blender cannot be used to render, or "" when it can.
std::string blender_fault(const json& settings) {
  const std::string path = stored_blender(settings).path();
  if (path.empty())
    return "Blender is not set up yet: no Blender executable is stored. "
           "Locate the Blender executable first, then render again.";
  if (!platform::is_executable_file(path))
    return "The stored Blender executable \"" + path +
           "\" does not exist or cannot be run. Locate the Blender executable again.";
  return "";
}

// Is the flag up for the run `run`? A later Render owns the flag as soon as it
// has raised it, so an earlier Blender's end never touches it.
bool flag_up_for(const json& state, const std::string& run) {
  return render_flag_up(state) && state.contains("render_run") && state["render_run"] == run;
}

std::string new_run_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> any;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", any(random));
  return text;
}

// The last lines Blender printed, for a failure's reason.
std::string log_tail() {
  std::string tail;
  for (const auto& line : log_tail::last_lines_of(kRenderLog, kLogLines)) tail += "\n" + line;
  return tail;
}

void lower_flag_for(const std::string& run) {
  update_app_state([&](json& state) {
    if (flag_up_for(state, run)) lower_render_flag(state);
  });
}

void watch(platform::Child child, const std::string& run);

// Starts Blender with the render script on `path` for the run `run` and
// watches it; the error when it could not start.
std::string start_render(const std::string& path, const json& frame_list, const std::string& run) {
  platform::Child child = platform::start_watched(
      render_command(stored_blender(read_settings()).path(), path, frame_list), kRenderLog);
  if (!child.started) return child.error;
  watch(child, run);
  return "";
}

// Blender ended (`how`) while its run still wanted to render: the project it
// was on failed, and the rest of the list goes on in a new Blender.
void render_ended(const std::string& how, const std::string& run) {
  std::string reason = "Blender ended before the project was rendered (" + how + ").";
  if (std::string tail = log_tail(); !tail.empty()) reason += "\nBlender's last lines:" + tail;
  while (true) {
    std::optional<std::pair<std::string, json>> next;
    update_settings([&](json& settings) {
      json& queued = render_list(settings);
      if (!queued.is_object() || queued.empty()) return;
      // The render script takes each project off the list once it is done
      // with it, so the first left is the one Blender was on.
      const std::string failed = queued.begin().key();
      mark_failed(settings, failed, reason);
      queued.erase(failed);
      if (!queued.empty()) next.emplace(queued.begin().key(), queued.begin().value());
    });
    std::cerr << "render: a project failed: " << reason << std::endl;
    if (!next) break;
    reason = start_render(next->first, next->second, run);
    if (reason.empty()) return;
    reason = "Blender could not be started: " + reason;
  }
  lower_flag_for(run);
}

// The Blender of the run `run` is gone (`how`): when the run still wanted to
// render, its project failed and the rest goes on.
void blender_gone(const std::string& how, const std::string& run) {
  std::optional<json> state;
  try {
    state = read_json(kAppStateFile);
  } catch (const std::exception& e) {
    std::cerr << "render: " << e.what() << std::endl;
  }
  if (!state || !flag_up_for(*state, run)) return;
  try {
    render_ended(how, run);
  } catch (const std::exception& e) {
    // Whatever went wrong, the flag must not stay up for a Blender that is gone.
    std::cerr << "render: " << e.what() << std::endl;
    lower_flag_for(run);
  }
}

// Asks every kWatchMs whether the watched Blender has ended.
void poll(std::shared_ptr<platform::Child> child, const std::string& run) {
  if (std::optional<platform::Exit> exit = platform::child_exit(*child))
    blender_gone(exit->text(), run);
  else
    tk::after(kWatchMs, [child, run] { poll(child, run); });
}

void watch(platform::Child child, const std::string& run) {
  auto watched = std::make_shared<platform::Child>(child);
  tk::after(kWatchMs, [watched, run] { poll(watched, run); });
}

// A Blender started before this window opened is no child of this program;
// it holds render.lock for as long as it lives.
void watch_lock(const std::string& run) {
  if (platform::lock_is_held(kRenderLock))
    tk::after(kWatchMs, [run] { watch_lock(run); });
  else
    blender_gone("it was started before this window opened; its exit status is unknown", run);
}

}  // namespace

bool render_in_progress() { return platform::lock_is_held(kRenderLock) || farm_run_in_progress(); }

void adopt_render() {
  const json state = read_object(kAppStateFile);
  if (farm_run_in_progress() || !render_flag_up(state)) return;
  const json* run = state.contains("render_run") ? &state["render_run"] : nullptr;
  if (run && run->is_string()) watch_lock(run->get<std::string>());
}

void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget) {
  // On a farm the nodes run their own Blender; this computer's is not needed.
  std::unique_ptr<farm::Farm> farm = chosen_farm(read_settings());
  if (!farm) check_for_blender_app();
  const json settings = read_settings();
  save_project_data();
  // A window opened while this run renders shows the session it renders.
  write_json(kScratchFile, project);

  std::optional<json> state = read_json(kAppStateFile);
  if (state && render_flag_up(*state)) {
    tk::message_box("error", "Queue Error", "Rendering already in progress");
    return;
  }
  for (const auto& child : tk::children(table))
    if (tk::get_value(child, "tag")) {
      tk::configure(child, {{"value", 0}});
      show_failure(child, nullptr);
    }
  const json& queued = render_list(project);
  if (queued.empty()) {
    tk::message_box("error", "Queue Error", "No projects queued");
    return;
  }
  // Refuse before the flag goes up: a flag raised for a Blender that can
  // never start would block every later Render until Stop.
  if (std::string fault = farm ? "" : blender_fault(settings); !fault.empty()) {
    tk::message_box("error", "Render Error", fault);
    return;
  }

  // Test and raise the flag in one locked cycle, so that a render script
  // cannot slip a change in between.
  const std::string run = new_run_id();
  if (farm) {
    // The flag goes up only once the farm has taken every job; the extractor's
    // records (an animation's frame range) were just saved.
    std::string refusal = start_farm_run(*farm, farm::settings_from(settings), read_settings(),
                                         queued, run);
    if (!refusal.empty()) {
      tk::message_box("error", "Farm Error", refusal);
      return;
    }
  }
  // The run's start and size, for its elapsed time and the time left.
  long long frames = 0;
  for (const auto& [path, frame_list] : queued.items())
    frames += frame_lists::count(project["que"].value(path, json()), frame_list);
  bool busy = false;
  update_app_state([&](json& state) {
    busy = !farm && render_flag_up(state);
    if (busy) return;
    if (!farm) {
      state.erase(kFarmJobsKey);
      raise_render_flag(state);
      state["preview_frame"] = file_names::join({"img", "icons", "render_starting.gif"});
      state["render_run"] = run;
    }
    state["render_started"] = static_cast<long long>(std::time(nullptr));
    state["render_frames"] = frames;
  });
  if (busy) {
    tk::message_box("error", "Queue Error", "Rendering already in progress");
    return;
  }
  // A new run starts with a clean record: no failures, and the projects it
  // renders again no longer count as finished.
  update_settings([&queued](json& settings) {
    forget_failures(settings);
    unmark_finished(settings, queued);
  });

  tk::configure(stop_btn, {{"state", "normal"}});
  tk::place(addresses::seen_from(widget, addresses::render_wrapper(), addresses::render_area()),
            {{"x", 900}, {"y", 100}, {"relwidth", 0.2}, {"relheight", 0.26}});

  if (farm) {
    follow_run(table, stop_btn, widget);
    return;
  }
  auto first = queued.begin();
  if (std::string error = start_render(first.key(), first.value(), run); !error.empty()) {
    lower_flag_for(run);
    tk::configure(stop_btn, {{"state", "disabled"}});
    tk::message_box("error", "Render Error", "Blender could not be started: " + error);
    return;
  }
  follow_run(table, stop_btn, widget);
}

void stop_queued(const std::string& btn, const std::string&) {
  // The flag falls whatever the farm says, so that a farm that cannot be
  // reached never leaves Render refused for good.
  const std::string not_cancelled = stop_farm_run();
  update_app_state([](json& state) { lower_render_flag(state); });
  // Nothing renders any more: the following status check says the run stopped.
  run_stopped();
  if (tk::exists(btn)) tk::configure(btn, {{"state", "disabled"}});
  tell_not_cancelled(not_cancelled);
}

}  // namespace functions
