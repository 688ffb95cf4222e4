// A render run on this computer: Blender with the render script, one
// Blender at a time for the render list, watched until it ends.
#include "functions/render_run.h"

#include "core/file_names.h"
#include "core/log.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "core/run_times.h"
#include "core/unattended.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/farm_render.h"
#include "functions/working_files.h"
#include "tk/tk.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace functions {
namespace {

const int kWatchMs = 500;
const size_t kLogLines = 10;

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

// What changes while Blender works: its log grows as it prints, the app
// state changes with every frame it reports.
struct Progress {
  std::uintmax_t log_size = 0;
  std::string reported;
  bool operator==(const Progress&) const = default;
};

Progress progress_now() {
  Progress now;
  std::error_code ec;
  now.log_size = std::filesystem::file_size(platform::to_path(kRenderLog), ec);
  if (ec) now.log_size = 0;
  const json state = read_object(kAppStateFile);
  for (const char* key : {"rendering", "frame", "percentage", "attempt"})
    if (state.contains(key)) now.reported += json_text::dump(state[key]);
  return now;
}

// One Blender of a run, watched every kWatchMs until it ends: a child of
// this program, or a Blender an earlier window started, which holds
// render.lock for as long as it lives.
struct Watched {
  std::string run;
  std::optional<platform::Child> child;
  int stall_seconds = 0;
  Progress last;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  std::string stalled;  // why it was ended, once it was
};

void watch(std::optional<platform::Child> child, const std::string& run);

// Starts Blender with the render script on `path` for the run `run` and
// watches it.
Outcome start_render(const std::string& path, const json& frame_list, const std::string& run) {
  Result<platform::Child> child = platform::start_watched(
      render_command(stored_blender(read_settings()).path(), path, frame_list), kRenderLog);
  if (!child) return Outcome::failure(child.reason());
  update_app_state([&](json& state) {
    if (flag_up_for(state, run)) set_blender_pid(state, child.value().pid);
  });
  watch(child.value(), run);
  return {};
}

// The attempt at the project Blender was on failed for `reason`: it is tried
// again while attempts are left, else it fails and the rest of the list goes
// on in a new Blender.
void attempt_failed(std::string reason, const std::string& run) {
  const int attempts = unattended::settings_from(read_object(kSettingsFile)).retries + 1;
  while (true) {
    const json settings = read_object(kSettingsFile);
    const json* queued = find_render_list(settings);
    if (!queued || queued->empty()) break;
    // The render script takes each project off the list once it is done
    // with it, so the first left is the one Blender was on.
    const std::string project = queued->begin().key();
    const json frame_list = queued->begin().value();
    Attempt attempt;
    update_app_state([&](json& state) {
      attempt = attempt_at(state, project, attempts);
      attempt.reasons.push_back(reason);
      attempt.number = static_cast<int>(attempt.reasons.size()) + 1;
      if (attempt.number <= attempt.of) set_attempt(state, attempt);
      else forget_blender_records(state);
    });
    std::string next_project;
    json next_frames;
    if (attempt.number <= attempt.of) {
      logging::error("render: attempt " + std::to_string(attempt.number - 1) + " at " + project +
                     " failed, trying again: " + reason);
      next_project = project;
      next_frames = frame_list;
    } else {
      update_settings([&](json& s) {
        mark_failed(s, project, final_reason(attempt.reasons));
        drop_from_render_list(s, project);
        if (const json* left = find_render_list(s); left && !left->empty()) {
          next_project = left->begin().key();
          next_frames = left->begin().value();
        }
      });
      logging::error("render: a project failed: " + final_reason(attempt.reasons));
      if (next_project.empty()) break;
    }
    const Outcome started = start_render(next_project, next_frames, run);
    if (started) return;
    reason = "Blender could not be started: " + started.reason();
  }
  lower_flag_for(run);
}

// The record of the run's Blender while a window handles its end and starts
// the next one.
const long long kEndBeingHandled = -1;

// The Blender `pid` of the run `run` is gone (`reason`, why it ended): when
// the run still wants to render, a fresh Blender goes on where it asked for
// one, and otherwise its attempt failed. Every window that follows the run
// sees the end; the one whose claim finds the record still naming this
// Blender handles it, the others follow the Blender it starts.
void blender_gone(const std::string& reason, const std::string& run, long long pid) {
  bool going = false, claimed = false;
  try {
    update_app_state([&](json& state) {
      going = flag_up_for(state, run);
      if (!going || blender_pid(state) != pid) return;
      set_blender_pid(state, kEndBeingHandled);
      claimed = true;
    });
  } catch (const std::exception& e) {
    // The file caught while it is replaced: asked again.
    logging::error(std::string("render: ") + e.what());
    tk::after(kWatchMs, [reason, run, pid] { blender_gone(reason, run, pid); });
    return;
  }
  if (!going) return;
  if (!claimed) return watch(std::nullopt, run);
  try {
    bool restart = false;
    update_app_state([&](json& s) { restart = take_restart_request(s); });
    if (restart) {
      // Its share of frames done, Blender made way for a new one: no attempt
      // ended, and the new one starts after the last frame written.
      const json settings = read_object(kSettingsFile);
      const json* queued = find_render_list(settings);
      if (!queued || queued->empty()) return lower_flag_for(run);
      const Outcome started = start_render(queued->begin().key(), queued->begin().value(), run);
      if (started) return;
      return attempt_failed("Blender could not be started: " + started.reason(), run);
    }
    std::string why = reason;
    if (std::string tail = log_tail(); !tail.empty()) why += "\nBlender's last lines:" + tail;
    attempt_failed(why, run);
  } catch (const std::exception& e) {
    // Whatever went wrong, the flag must not stay up for a Blender that is gone.
    logging::error(std::string("render: ") + e.what());
    lower_flag_for(run);
  }
}

// A Blender that prints nothing and reports no frame for longer than the
// stall limit is ended; its end is then a failed attempt like any other.
void end_if_stalled(Watched& w) {
  const Progress now = progress_now();
  const auto t = std::chrono::steady_clock::now();
  if (now != w.last) {
    w.last = now;
    w.since = t;
    return;
  }
  if (t - w.since < std::chrono::seconds(w.stall_seconds)) return;
  const long long pid = w.child ? w.child->pid : blender_pid(read_object(kAppStateFile));
  if (const Outcome ended = platform::end_process(pid); !ended) {
    logging::error("render: a Blender without progress could not be ended: " + ended.reason());
    w.since = t;  // asked again after another stall limit
    return;
  }
  w.stalled = "no progress for " + run_times::duration_text(w.stall_seconds) + ", Blender was ended.";
}

// Is the run's Blender, started elsewhere, gone? It holds render.lock once its
// script runs, and its id is recorded from its start; a record of an end
// that another window handles is no Blender to wait for yet.
bool gone_elsewhere(long long& pid) {
  pid = blender_pid(read_object(kAppStateFile));
  if (pid == kEndBeingHandled || platform::lock_is_held(kRenderLock)) return false;
  return pid == 0 || !platform::process_alive(pid);
}

void poll(const std::shared_ptr<Watched>& w) {
  std::optional<std::string> ended;
  long long pid = 0;
  if (w->child) {
    pid = w->child->pid;
    if (std::optional<platform::Exit> exit = platform::child_exit(*w->child))
      ended = "Blender ended before the project was rendered (" + exit->text() + ").";
  } else if (gone_elsewhere(pid)) {
    ended = "Blender ended before the project was rendered (it was started before this window "
            "opened; its exit status is unknown).";
  }
  if (ended) return blender_gone(w->stalled.empty() ? *ended : w->stalled, w->run, pid);
  if (w->stalled.empty()) end_if_stalled(*w);
  tk::after(kWatchMs, [w] { poll(w); });
}

void watch(std::optional<platform::Child> child, const std::string& run) {
  auto watched = std::make_shared<Watched>();
  watched->run = run;
  watched->child = std::move(child);
  watched->stall_seconds = unattended::settings_from(read_object(kSettingsFile)).stall_seconds;
  watched->last = progress_now();
  tk::after(kWatchMs, [watched] { poll(watched); });
}

void settle_left_over(const std::string& run) {
  const std::string reason =
      "Blender ended while no window of the program was open; its exit status is unknown.";
  update_settings([&](json& settings) {
    const json* queued = find_render_list(settings);
    if (!queued || queued->empty()) return;
    const std::string project = queued->begin().key();
    mark_failed(settings, project, reason);
    drop_from_render_list(settings, project);
  });
  update_app_state([&](json& state) {
    if (!flag_up_for(state, run)) return;
    lower_render_flag(state);
    forget_blender_records(state);
  });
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
      return Outcome::failure("The stored Blender executable \"" + platform::shown_path(path) +
                              "\" does not exist or cannot be run. Locate the Blender executable again.");
    return {};
  }

  void hand_over(const json&, const std::string&,
                 std::function<void(const Outcome&)> then) override {
    then(Outcome());
  }

  bool raise_flag(json& state, const std::string& run) override {
    if (render_flag_up(state)) return false;
    state.erase(kFarmJobsKey);
    raise_render_flag(state);
    state["preview_frame"] = file_names::join({"img", "icons", "render_starting.gif"});
    state["render_run"] = run;
    forget_blender_records(state);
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
  void check(std::function<void(const Result<RunCheck>&)> shown) override { shown(RunCheck{}); }

  // The render script ends at the next frame once the flag is down.
  Outcome stop() override { return {}; }

  void follow_earlier() override {
    const json state = read_object(kAppStateFile);
    // A flag raised for farm jobs is no Blender of this computer.
    if (farm_run_in_progress() || !render_flag_up(state)) return;
    const json* run = state.contains("render_run") ? &state["render_run"] : nullptr;
    if (!run || !run->is_string()) return;
    if (in_progress()) return watch(std::nullopt, run->get<std::string>());
    // The run's Blender ended while no window followed it: the project it
    // was on failed, and the rest stays queued for the user to render again.
    settle_left_over(run->get<std::string>());
  }

  // A render script holds render.lock for its whole life; a Blender just
  // started, whose script has not taken the lock yet, has its id recorded.
  bool in_progress() override {
    if (platform::lock_is_held(kRenderLock)) return true;
    const json state = read_object(kAppStateFile);
    return render_flag_up(state) && platform::process_alive(blender_pid(state));
  }

  const char* failure_title() const override { return "Render Error"; }

  std::string log_of(const std::string&) const override {
    std::error_code ec;
    return platform::from_path(std::filesystem::absolute(platform::to_path(kRenderLog), ec));
  }
};

}  // namespace

std::unique_ptr<RenderRun> local_run() { return std::make_unique<LocalRun>(); }

}  // namespace functions
