#include "functions/farm_render.h"

#include "core/farm_records.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/platform.h"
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
      return Outcome::failure("The project \"" + path + "\" cannot be sent to the farm: " +
                              frames.error + ".");
    farm::Job job;
    job.project = path;
    job.blender = setting.blender.empty() ? "blender" : setting.blender;
    job.tasks = farm::split_frames(frames.frames, setting.frames_per_task, frames.animation);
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
  const std::string run = state.value("render_run", json("")).is_string()
                              ? state["render_run"].get<std::string>()
                              : "";
  const auto still_going = [&run] {
    return flag_up_for(read_json(kAppStateFile).value_or(json::object()), run);
  };

  struct Project {
    std::string path;
    bool over = true;
    bool ok = true;
    std::string reason;
    double share = 0;
  };
  std::vector<Project> projects;
  std::pair<fs::file_time_type, std::pair<std::string, int>> newest{};
  bool any_output = false;
  bool any_running = false;
  std::vector<std::string> waiting;  // the reasons, each once
  for (const auto& [path, record] : jobs->items()) {
    std::optional<farm::Job> job = farm::job_from(path, record);
    if (!job) continue;
    const std::string job_id = record["job_id"].get<std::string>();
    const Result<std::vector<farm::TaskStatus>> status = farm.state(*job, job_id);
    if (!status) return Outcome::failure("The farm cannot be asked about the render: " + status.reason());
    Project p;
    p.path = path;
    size_t done = 0;
    for (size_t i = 0; i < job->tasks.size(); ++i) {
      const farm::TaskStatus& task = status.value()[i];
      if (task.state != farm::TaskState::over) {
        p.over = false;
        any_running = any_running || task.state == farm::TaskState::running;
        if (!task.reason.empty() &&
            std::find(waiting.begin(), waiting.end(), task.reason) == waiting.end())
          waiting.push_back(task.reason);
        continue;
      }
      farm::TaskOutcome outcome = farm::examine_task(farm.task_files(*job, job_id, i),
                                                     farm.task_log(*job, job_id, i), job->tasks[i], i, true);
      if (outcome.ok) ++done;
      else if (p.ok) {
        p.ok = false;
        p.reason = outcome.reason;
      }
      for (const auto& [file, frame] : outcome.saved) {
        std::error_code ec;
        auto when = fs::last_write_time(platform::to_path(file), ec);
        if (ec) continue;
        if (!any_output || when >= newest.first) newest = {when, {file, frame}};
        any_output = true;
      }
    }
    p.share = job->tasks.empty() ? 100.0 : 100.0 * done / job->tasks.size();
    projects.push_back(p);
    check.shares.emplace_back(path, p.share);
  }

  if (!any_running)
    for (const auto& reason : waiting) check.waiting += (check.waiting.empty() ? "" : ", ") + reason;

  const Project* current = nullptr;
  bool all_over = true;
  for (const auto& p : projects) {
    if (!p.over && !current) current = &p;
    all_over = all_over && p.over;
  }
  if (!current && !projects.empty()) current = &projects.back();

  if (!still_going()) return check;
  update_settings([&](json& settings) {
    for (const auto& p : projects) {
      if (!p.over) continue;
      drop_from_render_list(settings, p.path);
      if (p.ok)
        mark_finished(settings, p.path);
      else
        mark_failed(settings, p.path, p.reason);
    }
  });
  update_app_state([&](json& s) {
    if (!flag_up_for(s, run)) return;
    if (current) {
      s["rendering"] = current->path;
      s["percentage"] = current->share == static_cast<int>(current->share)
                            ? json(static_cast<int>(current->share))
                            : json(current->share);
    }
    if (any_output) {
      s["frame"] = newest.second.second;
      s["preview_frame"] = newest.second.first;
    } else if (!s.contains("frame")) {
      s["frame"] = 0;
    }
    if (all_over) lower_render_flag(s);
  });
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

namespace {

std::vector<std::string> ids_waiting_for_cancel(const json& state) {
  std::vector<std::string> ids;
  if (auto waiting = state.find(kFarmCancelKey); waiting != state.end() && waiting->is_array())
    for (const auto& id : *waiting)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

}  // namespace

bool mark_farm_jobs_for_cancel() {
  bool waiting = false;
  update_app_state([&](json& state) {
    std::vector<std::string> ids = ids_waiting_for_cancel(state);
    if (auto jobs = state.find(kFarmJobsKey);
        render_flag_up(state) && jobs != state.end() && jobs->is_object())
      for (const auto& [_, record] : jobs->items())
        if (record.is_object() && record.value("job_id", json()).is_string()) {
          const std::string id = record["job_id"].get<std::string>();
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    waiting = !ids.empty();
    if (waiting) state[kFarmCancelKey] = ids;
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
  if (!cancelled) return cancelled;
  if (!not_jobs.empty()) {
    std::string named;
    for (const auto& id : not_jobs) named += (named.empty() ? "\"" : ", \"") + id + "\"";
    return Outcome::failure(named + (not_jobs.size() == 1 ? " is" : " are") +
                            " not a job id of the cluster; the other jobs are cancelled");
  }
  return {};
}

}  // namespace functions
