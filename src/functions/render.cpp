#include "functions/render.h"

#include "core/file_names.h"
#include "core/frame_lists.h"
#include "core/log.h"
#include "core/platform.h"
#include "functions/farm_render.h"
#include "functions/background_work.h"
#include "functions/render_run.h"
#include "functions/row_window.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/status.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <random>

namespace functions {
namespace {

// Render has handed the list over and waits for the answer.
bool g_handing_over = false;

void start_handed_over(RenderRun& runner, const json& queued, const std::string& run,
                       const std::string& table, const std::string& stop_btn,
                       const std::string& widget);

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

void finish_farm_work() {
  // Longer than one scheduler command may take.
  background_work::wait_for_all(std::chrono::seconds(30));
  if (!farm_jobs_waiting_for_cancel()) return;
  if (Outcome told = platform::notify_desktop(
          "Render Manager",
          "The cluster has not confirmed that the stopped render's jobs are cancelled; they may "
          "still run. The next start of Render Manager cancels them.");
      !told)
    logging::error("farm: the stopped render's jobs are not cancelled yet");
}

void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget) {
  std::unique_ptr<RenderRun> runner = chosen_run(read_settings());
  runner->prepare();
  const json settings = read_settings();
  save_project_data();
  // A window opened while this run renders shows the session it renders.
  write_json(kScratchFile, project);

  std::optional<json> state = read_json(kAppStateFile);
  if (g_handing_over || (state && render_flag_up(*state))) {
    tk::message_box("error", "Queue Error", "Rendering already in progress");
    return;
  }
  update_rows(table, [](const std::string&, RowState& row) {
    row.bar = 0.0;
    row.failure = nullptr;
  });
  const json queued = render_list(project);
  if (queued.empty()) {
    tk::message_box("error", "Queue Error", "No projects queued");
    return;
  }
  if (Outcome can = runner->can_start(settings); !can) {
    tk::message_box("error", runner->failure_title(), can.reason());
    return;
  }

  const std::string run = new_run_id();
  // While a farm takes the jobs the window goes on; a second Render in the
  // meantime is the same render.
  g_handing_over = true;
  std::shared_ptr<RenderRun> shared(std::move(runner));
  shared->hand_over(queued, run, [=](const Outcome& taken) {
    g_handing_over = false;
    if (!taken) {
      tk::message_box("error", shared->failure_title(), taken.reason());
      return;
    }
    start_handed_over(*shared, queued, run, table, stop_btn, widget);
  });
}

namespace {

// The rest of Render, once the render list is in the hands of whoever
// renders it.
void start_handed_over(RenderRun& runner, const json& queued, const std::string& run,
                       const std::string& table, const std::string& stop_btn,
                       const std::string& widget) {
  // The run's start and size, for its elapsed time and the time left.
  long long frames = 0;
  for (const auto& [path, frame_list] : queued.items())
    frames += frame_lists::count(project["que"].value(path, json()), frame_list);
  // Test and raise the flag in one locked cycle, so that a render script
  // cannot slip a change in between.
  bool busy = false;
  update_app_state([&](json& state) {
    busy = !runner.raise_flag(state, run);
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

  if (!tk::exists(stop_btn)) return;  // the page went while the farm answered
  show_running(stop_btn, true);
  tk::place(addresses::seen_from(widget, addresses::render_wrapper(), addresses::render_area()),
            {{"x", tk::px(900)}, {"y", tk::px(100)}, {"relwidth", 0.2}, {"relheight", 0.26}});

  if (Outcome begun = runner.begin(queued, run); !begun) {
    show_running(stop_btn, false);
    tk::message_box("error", runner.failure_title(), begun.reason());
    return;
  }
  follow_run(table, stop_btn, widget);
}

}  // namespace

void stop_queued(const std::string& btn, const std::string&) {
  // The flag falls whatever the farm says, so that a farm that cannot be
  // reached never leaves Render refused for good.
  std::unique_ptr<RenderRun> runner = current_run();
  const Outcome stopped = runner->stop();
  update_app_state([](json& state) { lower_render_flag(state); });
  // Nothing renders any more: the following status check says the run stopped.
  run_stopped();
  show_running(btn, false);
  if (!stopped) tk::message_box("error", runner->failure_title(), stopped.reason());
}

}  // namespace functions
