#include "functions/render.h"

#include "core/file_names.h"
#include "core/frame_lists.h"
#include "functions/render_run.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/status.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <ctime>
#include <memory>
#include <random>

namespace functions {
namespace {

std::string new_run_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> any;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", any(random));
  return text;
}

}  // namespace

bool render_in_progress() { return current_run()->in_progress(); }

bool render_left_over() {
  return render_flag_up(read_object(kAppStateFile)) && !render_in_progress();
}

void adopt_render() { current_run()->follow_earlier(); }

void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget) {
  std::unique_ptr<RenderRun> runner = chosen_run(read_settings());
  runner->prepare();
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
  if (Outcome can = runner->can_start(settings); !can) {
    tk::message_box("error", runner->failure_title(), can.reason());
    return;
  }

  const std::string run = new_run_id();
  if (Outcome taken = runner->hand_over(queued, run); !taken) {
    tk::message_box("error", runner->failure_title(), taken.reason());
    return;
  }
  // The run's start and size, for its elapsed time and the time left.
  long long frames = 0;
  for (const auto& [path, frame_list] : queued.items())
    frames += frame_lists::count(project["que"].value(path, json()), frame_list);
  // Test and raise the flag in one locked cycle, so that a render script
  // cannot slip a change in between.
  bool busy = false;
  update_app_state([&](json& state) {
    busy = !runner->raise_flag(state, run);
    if (busy) return;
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

  if (Outcome begun = runner->begin(queued, run); !begun) {
    tk::configure(stop_btn, {{"state", "disabled"}});
    tk::message_box("error", runner->failure_title(), begun.reason());
    return;
  }
  follow_run(table, stop_btn, widget);
}

void stop_queued(const std::string& btn, const std::string&) {
  // The flag falls whatever the farm says, so that a farm that cannot be
  // reached never leaves Render refused for good.
  std::unique_ptr<RenderRun> runner = current_run();
  const Outcome stopped = runner->stop();
  update_app_state([](json& state) { lower_render_flag(state); });
  // Nothing renders any more: the following status check says the run stopped.
  run_stopped();
  if (tk::exists(btn)) tk::configure(btn, {{"state", "disabled"}});
  if (!stopped) tk::message_box("error", runner->failure_title(), stopped.reason());
}

}  // namespace functions
