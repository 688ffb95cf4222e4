#include "functions/farm_render.h"

#include "core/farm_records.h"
#include "core/file_names.h"
#include "core/json_values.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/render_settings.h"
#include "core/unattended.h"
#include "functions/working_files.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace functions {

Outcome start_farm_run(farm::Farm& farm, const farm::Settings& setting, const json& settings,
                       const json& que_list, const std::string& run) {
  std::vector<farm::Job> jobs;
  for (const auto& [path, frame_list] : que_list.items()) {
    farm::Frames frames = farm::frames_of(path, frame_list, settings);
    if (!frames.error.empty())
      return Outcome::failure("The project \"" + platform::shown_path(path) + "\" cannot be sent to the farm: " +
                              frames.error + ".");
    farm::Job job;
    job.project = path;
    job.blender = setting.blender.empty() ? "blender" : setting.blender;
    job.tasks = farm::split_frames(frames.frames, setting.frames_per_task, frames.animation);
    if (const json* entry = farm::queue_entry(settings, path)) job.overrides = render_settings::overrides_of(*entry);
    jobs.push_back(job);
  }
  json records = json::object();
  std::vector<std::string> submitted;
  for (const auto& job : jobs) {
    const Result<std::string> job_id = farm.submit(job);
    if (!job_id) {
      // All or nothing: a run that is half on the farm could never be told
      // apart from a finished one.
      std::string refused = "The farm refused the project \"" + job.project + "\": " + job_id.reason();
      if (Outcome cancelled = farm.cancel(submitted); !cancelled) {
        logging::error("farm: submitted jobs not cancelled: " + cancelled.reason());
        refused += "\nThe jobs already submitted for the other projects could not be cancelled and "
                   "may still run: " + cancelled.reason();
      }
      return Outcome::failure(refused);
    }
    submitted.push_back(job_id.value());
    records[job.project] = farm::job_record(job_id.value(), job);
  }
  update_app_state([&](json& state) {
    raise_render_flag(state);
    state["preview_frame"] = file_names::join({"img", "icons", "render_starting.gif"});
    state["render_run"] = run;
    state["rendering"] = "";
    state[kFarmJobsKey] = records;
  });
  return {};
}

namespace {

std::vector<std::string> ids_waiting_for_cancel(const json& state) {
  return json_values::text_list(state, kFarmCancelKey);
}

// The jobs `ids` join those waiting in `state` to be cancelled.
void wait_for_cancel(json& state, const std::vector<std::string>& ids) {
  std::vector<std::string> waiting = ids_waiting_for_cancel(state);
  for (const auto& id : ids)
    if (std::find(waiting.begin(), waiting.end(), id) == waiting.end()) waiting.push_back(id);
  if (!waiting.empty()) state[kFarmCancelKey] = waiting;
}

// A project of the run as one check finds it.
struct ProjectCheck {
  std::string path;
  bool over = true;  // every task of its job is over
  bool ok = true;    // ... and every frame is on disk
  std::string reason;         // the first failed task's
  bool refused = false;       // ... that could not render with the project's settings
  std::string device;         // what rendered its tasks, as the render script says it
  std::vector<int> missing;   // frames of the job's tasks not on disk
  size_t frames = 0;          // frames of the job's tasks
  size_t on_disk = 0;         // ... of them on disk
  size_t done_before = 0;     // frames earlier attempts left on disk
  // The newest frame file on disk, with its frame.
  std::optional<std::pair<fs::file_time_type, std::pair<std::string, int>>> newest;
  json record;                // the job record, a new one once resubmitted
  std::string failed;         // why the project failed, once it has
  bool resubmitted = false;

  double share() const {
    const size_t all = done_before + frames;
    return all == 0 ? 100.0 : 100.0 * static_cast<double>(done_before + on_disk) / all;
  }
};

// A project whose tasks are all over with frames missing: submitted again for
// those frames alone while attempts are left, failed with each attempt's
// reason once none is.
void resubmit_or_fail(farm::Farm& farm, const farm::Settings& setting, int attempts,
                      const farm::Job& job, ProjectCheck& p) {
  std::vector<std::string> reasons = json_values::text_list(p.record, kFarmReasonsKey);
  reasons.push_back(p.reason);
  if (static_cast<int>(reasons.size()) >= attempts || p.missing.empty() || p.refused) {
    p.failed = final_reason(reasons);
    return;
  }
  std::vector<int> missing = p.missing;
  std::sort(missing.begin(), missing.end());
  farm::Job again = job;
  again.tasks = farm::split_frames(missing, setting.frames_per_task, false);
  const Result<std::string> job_id = farm.submit(again);
  if (!job_id) {
    p.failed = final_reason(reasons) + "\nIts missing frames could not be submitted again: " +
               job_id.reason();
    return;
  }
  json record = farm::job_record(job_id.value(), again);
  record[kFarmReasonsKey] = reasons;
  record[kFarmDoneBeforeKey] = p.done_before + p.on_disk;
  p.record = record;
  p.resubmitted = true;
  p.over = false;
}

}  // namespace

Result<FarmCheck> check_farm_run(farm::Farm& farm) {
  FarmCheck check;
  const json state = read_json(kAppStateFile).value_or(json::object());
  auto jobs = state.find(kFarmJobsKey);
  if (jobs == state.end() || !jobs->is_object() || jobs->empty()) return check;
  // After Stop, or once the run is over, the working files already hold the
  // last word; the farm is asked only while the run goes on.
  if (!render_flag_up(state)) return check;
  // The farm answers off the window's thread: what it says is written only
  // while this run still goes on (a Stop meanwhile has the last word).
  const std::string run = json_values::text_field(state, "render_run");
  const auto still_going = [&run] {
    return flag_up_for(read_json(kAppStateFile).value_or(json::object()), run);
  };
  const json settings_file = read_object(kSettingsFile);
  const farm::Settings setting = farm::settings_from(settings_file);
  const int attempts = unattended::settings_from(settings_file).retries + 1;

  std::vector<ProjectCheck> projects;
  bool any_running = false;
  std::vector<std::string> waiting;  // the reasons, each once
  for (const auto& [path, record] : jobs->items()) {
    std::optional<farm::Job> job = farm::job_from(path, record);
    if (!job) continue;
    const std::string job_id = record["job_id"].get<std::string>();
    const Result<std::vector<farm::TaskStatus>> status = farm.state(*job, job_id);
    if (!status) return Outcome::failure("The farm cannot be asked about the render: " + status.reason());
    ProjectCheck p;
    p.path = path;
    p.record = record;
    if (auto before = record.find(kFarmDoneBeforeKey); before != record.end() && before->is_number_unsigned())
      p.done_before = before->get<size_t>();
    for (size_t i = 0; i < job->tasks.size(); ++i) {
      const farm::TaskStatus& task = status.value()[i];
      const bool over = task.state == farm::TaskState::over;
      // A task's truth is its files: those of a task still running show its
      // progress, those of a task that is over whether it is done.
      const farm::TaskOutcome outcome = farm::examine_task(
          farm.task_files(*job, job_id, i), farm.task_log(*job, job_id, i), job->tasks[i], i, over);
      if (!outcome.device.empty()) p.device = outcome.device;
      const size_t frames = farm::task_frames(job->tasks[i]).size();
      p.frames += frames;
      p.on_disk += frames - std::min(frames, outcome.missing.size());
      for (const auto& [file, frame] : outcome.saved) {
        std::error_code ec;
        const auto when = fs::last_write_time(platform::to_path(file), ec);
        if (!ec && (!p.newest || when >= p.newest->first)) p.newest = {{when, {file, frame}}};
      }
      if (!over) {
        p.over = false;
        any_running = any_running || task.state == farm::TaskState::running;
        if (!task.reason.empty() &&
            std::find(waiting.begin(), waiting.end(), task.reason) == waiting.end())
          waiting.push_back(task.reason);
      } else if (!outcome.ok) {
        if (p.ok) {
          p.reason = outcome.reason;
          p.refused = outcome.refused;
        }
        p.ok = false;
        p.missing.insert(p.missing.end(), outcome.missing.begin(), outcome.missing.end());
      }
    }
    if (p.over && !p.ok) resubmit_or_fail(farm, setting, attempts, *job, p);
    projects.push_back(p);
    check.shares.emplace_back(path, p.share());
  }

  if (!any_running)
    for (const auto& reason : waiting) check.waiting += (check.waiting.empty() ? "" : ", ") + reason;

  // The line names the project that wrote a frame last with that frame, so
  // that both belong to the same task; before any frame, the first project
  // that is not over. The preview shows the newest frame of all.
  const ProjectCheck* current = nullptr;
  const ProjectCheck* newest = nullptr;
  bool all_over = true;
  for (const auto& p : projects) {
    all_over = all_over && p.over;
    if (p.newest && (!newest || p.newest->first >= newest->newest->first)) newest = &p;
    if (p.over) continue;
    if (!current || (p.newest && (!current->newest || p.newest->first >= current->newest->first)))
      current = &p;
  }
  // Once every project is over, the line (which no longer names one as
  // rendering) keeps the last frame written.
  if (!current) current = newest ? newest : projects.empty() ? nullptr : &projects.back();

  std::vector<std::string> resubmitted;
  for (const auto& p : projects)
    if (p.resubmitted) resubmitted.push_back(p.record["job_id"].get<std::string>());
  bool stopped = !still_going();
  if (!stopped) update_settings([&](json& settings) {
    for (const auto& p : projects) {
      if (!p.over) continue;
      drop_from_render_list(settings, p.path);
      if (p.failed.empty())
        mark_finished(settings, p.path, p.device);
      else
        mark_failed(settings, p.path, p.failed);
    }
  });
  if (!stopped) update_app_state([&](json& s) {
    if (!flag_up_for(s, run)) {
      stopped = true;
      return;
    }
    for (const auto& p : projects)
      if (p.resubmitted) s[kFarmJobsKey][p.path] = p.record;
    if (current) {
      const double share = current->share();
      s["rendering"] = current->path;
      s["percentage"] = share == static_cast<int>(share) ? json(static_cast<int>(share)) : json(share);
      s["frame"] = current->newest ? current->newest->second.second : 0;
    }
    if (newest) s["preview_frame"] = newest->newest->second.first;
    if (!s.contains("frame")) s["frame"] = 0;
    if (all_over) lower_render_flag(s);
  });
  // Stopped while missing frames were submitted again: those jobs go too.
  if (stopped && !resubmitted.empty()) {
    update_app_state([&](json& s) { wait_for_cancel(s, resubmitted); });
    if (Outcome cancelled = cancel_farm_jobs(farm); !cancelled)
      logging::error("farm: jobs submitted again are not cancelled yet: " + cancelled.reason());
  }
  return check;
}

bool farm_run_in_progress() {
  std::optional<json> state;
  try {
    state = read_json(kAppStateFile);
  } catch (const std::exception&) {
    return false;
  }
  if (!state || !render_flag_up(*state)) return false;
  auto jobs = state->find(kFarmJobsKey);
  return jobs != state->end() && jobs->is_object() && !jobs->empty();
}

bool mark_farm_jobs_for_cancel() {
  bool waiting = false;
  update_app_state([&](json& state) {
    std::vector<std::string> ids;
    if (auto jobs = state.find(kFarmJobsKey);
        render_flag_up(state) && jobs != state.end() && jobs->is_object())
      for (const auto& [_, record] : jobs->items())
        if (record.is_object() && record.value("job_id", json()).is_string())
          ids.push_back(record["job_id"].get<std::string>());
    wait_for_cancel(state, ids);
    waiting = !ids_waiting_for_cancel(state).empty();
  });
  return waiting;
}

bool farm_jobs_waiting_for_cancel() {
  try {
    return !ids_waiting_for_cancel(read_json(kAppStateFile).value_or(json::object())).empty();
  } catch (const std::exception&) {
    return false;
  }
}

Outcome cancel_farm_jobs(farm::Farm& farm) {
  const std::vector<std::string> ids =
      ids_waiting_for_cancel(read_json(kAppStateFile).value_or(json::object()));
  if (ids.empty()) return {};
  // A text that is no job id of this farm can never be cancelled: it is
  // named once and no longer waits; every other job is cancelled all the same.
  std::vector<std::string> jobs, not_jobs;
  for (const auto& id : ids) (farm.is_job_id(id) ? jobs : not_jobs).push_back(id);
  const Outcome cancelled = farm.cancel(jobs);
  update_app_state([&](json& state) {
    std::vector<std::string> left;
    for (const auto& id : ids_waiting_for_cancel(state))
      if (!cancelled && std::find(jobs.begin(), jobs.end(), id) != jobs.end()) left.push_back(id);
      else if (std::find(ids.begin(), ids.end(), id) == ids.end()) left.push_back(id);
    if (left.empty()) state.erase(kFarmCancelKey);
    else state[kFarmCancelKey] = left;
  });
  std::string why = cancelled.reason();
  if (!not_jobs.empty()) {
    std::string named;
    for (const auto& id : not_jobs) named += (named.empty() ? "\"" : ", \"") + id + "\"";
    why += (why.empty() ? "" : "\n") + named + (not_jobs.size() == 1 ? " is" : " are") +
           " not a job id of the cluster and cannot be cancelled";
  }
  return why.empty() ? Outcome() : Outcome::failure(why);
}

}  // namespace functions
