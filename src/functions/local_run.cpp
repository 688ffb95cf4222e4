// A render run on this computer: Blender with the render script, one
// Blender at a time for the render list, watched until it ends.
#include "functions/render_run.h"

#include "core/file_names.h"
#include "core/log.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/farm_render.h"
#include "functions/working_files.h"
#include "tk/tk.h"

#include <memory>
#include <optional>

namespace functions {
namespace {

const int kWatchMs = 500;
const size_t kLogLines = 10;

// Is the flag up for the run `run`? A later Render owns the flag as soon as it
// has raised it, so an earlier Blender's end never touches it.
bool flag_up_for(const json& state, const std::string& run) {
  return render_flag_up(state) && state.contains("render_run") && state["render_run"] == run;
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
// watches it.
Outcome start_render(const std::string& path, const json& frame_list, const std::string& run) {
  Result<platform::Child> child = platform::start_watched(
      render_command(stored_blender(read_settings()).path(), path, frame_list), kRenderLog);
  if (!child) return Outcome::failure(child.reason());
  watch(child.value(), run);
  return {};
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
    logging::error("render: a project failed: " + reason);
    if (!next) break;
    const Outcome started = start_render(next->first, next->second, run);
    if (started) return;
    reason = "Blender could not be started: " + started.reason();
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
    logging::error(std::string("render: ") + e.what());
  }
  if (!state || !flag_up_for(*state, run)) return;
  try {
    render_ended(how, run);
  } catch (const std::exception& e) {
    // Whatever went wrong, the flag must not stay up for a Blender that is gone.
    logging::error(std::string("render: ") + e.what());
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

class LocalRun : public RenderRun {
 public:
  void prepare() override { check_for_blender_app(); }

  Outcome can_start(const json& settings) override {
    // Refused before the flag goes up: a flag raised for a Blender that can
    // never start would block every later Render until Stop.
    const std::string path = stored_blender(settings).path();
    if (path.empty())
      return Outcome::failure(
          "Blender is not set up yet: no Blender executable is stored. "
          "Locate the Blender executable first, then render again.");
    if (!platform::is_executable_file(path))
      return Outcome::failure("The stored Blender executable \"" + path +
                              "\" does not exist or cannot be run. Locate the Blender executable again.");
    return {};
  }

  Outcome hand_over(const json&, const std::string&) override { return {}; }

  bool raise_flag(json& state, const std::string& run) override {
    if (render_flag_up(state)) return false;
    state.erase(kFarmJobsKey);
    raise_render_flag(state);
    state["preview_frame"] = file_names::join({"img", "icons", "render_starting.gif"});
    state["render_run"] = run;
    return true;
  }

  Outcome begin(const json& queued, const std::string& run) override {
    auto first = queued.begin();
    if (Outcome started = start_render(first.key(), first.value(), run); !started) {
      lower_flag_for(run);
      return Outcome::failure("Blender could not be started: " + started.reason());
    }
    return {};
  }

  // The render script writes its progress itself.
  Result<RunCheck> check() override { return RunCheck{}; }

  // The render script ends at the next frame once the flag is down.
  Outcome stop() override { return {}; }

  void follow_earlier() override {
    const json state = read_object(kAppStateFile);
    // A flag raised for farm jobs is no Blender of this computer.
    if (farm_run_in_progress() || !render_flag_up(state)) return;
    const json* run = state.contains("render_run") ? &state["render_run"] : nullptr;
    if (run && run->is_string()) watch_lock(run->get<std::string>());
  }

  // A render script holds render.lock for its whole life.
  bool in_progress() override { return platform::lock_is_held(kRenderLock); }

  const char* failure_title() const override { return "Render Error"; }
};

}  // namespace

std::unique_ptr<RenderRun> local_run() { return std::make_unique<LocalRun>(); }

}  // namespace functions
