#include "functions/farm_render.h"

#include "core/file_names.h"
#include "core/platform.h"
#include "core/slurm_farm.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace functions {
namespace {

// The frames of one render list entry, or the reason there are none. An
// animation gives its first and last frame.
struct Frames {
  std::vector<int> frames;
  bool animation = false;
  std::string error;
};

Frames frames_of(const std::string& path, const json& frame_list, const json& settings) {
  Frames out;
  if (frame_list.is_string() && frame_list.get<std::string>() == "Animation") {
    out.animation = true;
    const json* range = nullptr;
    if (auto que = settings.find("que"); que != settings.end() && que->is_object())
      if (auto entry = que->find(path); entry != que->end() && entry->is_object())
        if (auto f = entry->find("frames"); f != entry->end()) range = &*f;
    // The extractor's [first, last], or the queue entry's text of it,
    // "5 (1 to 6)", as the row shows it and session files keep it.
    std::smatch m;
    std::string text = range && range->is_string() ? range->get<std::string>() : "";
    if (range && range->is_array() && range->size() == 2 && (*range)[0].is_number_integer() &&
        (*range)[1].is_number_integer() && (*range)[0] <= (*range)[1])
      out.frames = {(*range)[0].get<int>(), (*range)[1].get<int>()};
    else if (std::regex_search(text, m, std::regex("\\((-?[0-9]{1,9}) to (-?[0-9]{1,9})\\)$")) &&
             std::stoi(m[1]) <= std::stoi(m[2]))
      out.frames = {std::stoi(m[1]), std::stoi(m[2])};
    else
      out.error = "its frame range is not known; add the project again";
    return out;
  }
  if (frame_list.is_array()) {
    for (const auto& item : frame_list) {
      std::string text = item.is_string() ? item.get<std::string>() : json_text::dump(item);
      text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
      try {
        size_t used = 0;
        int frame = std::stoi(text, &used);
        if (used != text.size()) throw std::invalid_argument(text);
        if (std::find(out.frames.begin(), out.frames.end(), frame) == out.frames.end())
          out.frames.push_back(frame);
      } catch (const std::exception&) {
        out.error = "\"" + text + "\" is not a frame number";
        return out;
      }
    }
  }
  if (out.frames.empty()) out.error = "it has no frames to render";
  return out;
}

json job_record(const std::string& job_id, const farm::Job& job) {
  json tasks = json::array();
  for (const auto& task : job.tasks) tasks.push_back(task.frames);
  return {{"job_id", job_id},
          {"blender", job.blender},
          {"range", !job.tasks.empty() && job.tasks.front().range},
          {"tasks", tasks}};
}

std::optional<farm::Job> job_from(const std::string& path, const json& record) {
  if (!record.is_object() || !record.value("job_id", json()).is_string() ||
      !record.value("tasks", json()).is_array())
    return std::nullopt;
  farm::Job job;
  job.project = path;
  job.blender = record.value("blender", "");
  const bool range = record.value("range", false);
  for (const auto& frames : record["tasks"]) {
    farm::Task task;
    task.range = range;
    for (const auto& frame : frames)
      if (frame.is_number_integer()) task.frames.push_back(frame.get<int>());
    job.tasks.push_back(task);
  }
  return job;
}

// What one task that is over left behind, read from its output: Blender's
// "Fra:N" progress lines, its "Saved: 'file'" lines, and the exit status that
// the task script prints last.
struct TaskOutcome {
  bool ok = false;
  std::string reason;
  std::vector<std::pair<std::string, int>> saved;  // file, frame; also the frames skipped
};

// The last `count` lines of what a task said; its error lines when it named
// any, which tell more than the lines that close every Blender run.
std::string tail(const std::vector<std::string>& all, size_t count) {
  std::vector<std::string> errors;
  for (const auto& line : all)
    if (line.rfind("Error", 0) == 0 || line.find("error:") != std::string::npos)
      errors.push_back(line);
  const std::vector<std::string>& lines = errors.empty() ? all : errors;
  std::string out;
  size_t start = lines.size() > count ? lines.size() - count : 0;
  for (size_t i = start; i < lines.size(); ++i) out += (out.empty() ? "" : " | ") + lines[i];
  return out;
}

std::string frames_text(const farm::Task& task) {
  std::string text;
  if (task.range && task.frames.size() == 2)
    return std::to_string(task.frames[0]) + "-" + std::to_string(task.frames[1]);
  for (int frame : task.frames) text += (text.empty() ? "" : ",") + std::to_string(frame);
  return text;
}

// The frames a task is to render, one by one.
std::vector<int> task_frames(const farm::Task& task) {
  if (!task.range || task.frames.size() != 2) return task.frames;
  std::vector<int> frames;
  for (long frame = task.frames[0]; frame <= task.frames[1]; ++frame)
    frames.push_back(static_cast<int>(frame));
  return frames;
}

// Blender's lines for a frame file it wrote, Saved: 'path', and for one it
// left as it was, skipping existing frame "path".
const std::string kSaved = "Saved: '";
const std::string kSkipped = "skipping existing frame \"";

// The path between the line's opening text and its closing quote; a relative
// one is taken from the project's folder.
std::string file_named(const std::string& line, size_t start, const fs::path& folder) {
  fs::path file = platform::to_path(line.substr(start, line.size() - start - 1));
  if (file.is_relative()) file = folder / file;
  return platform::from_path(file);
}

TaskOutcome examine(const std::string& log_path, const farm::Task& task, size_t index,
                    const fs::path& folder) {
  TaskOutcome out;
  const std::string which = "task " + std::to_string(index) + " (frames " + frames_text(task) + ")";
  std::ifstream in(platform::to_path(log_path), std::ios::binary);
  if (!in) {
    out.reason = which + " ended without any output; it was cancelled, its node failed, or "
                         "the node cannot see the project's folder";
    return out;
  }
  const std::vector<int> expected = task_frames(task);
  std::vector<std::string> said;  // Blender's lines, for the reason
  std::optional<int> exit_status;
  std::optional<int> frame;  // the one Blender is on
  bool movie = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A task that Slurm requeued (its node died) starts again in the same
    // output file; only its last attempt counts.
    if (line.rfind(farm::kTaskMark, 0) == 0) {
      out.saved.clear();
      said.clear();
      exit_status.reset();
      frame.reset();
      movie = false;
      continue;
    }
    if (line.rfind(farm::kExitMark, 0) == 0) {
      try {
        exit_status = std::stoi(line.substr(std::string(farm::kExitMark).size()));
      } catch (const std::exception&) {
        exit_status = -1;
      }
      continue;
    }
    if (line.rfind("render_manager:", 0) == 0) continue;
    if (line.rfind("Fra:", 0) == 0) {
      try {
        frame = std::stoi(line.substr(4));
      } catch (const std::exception&) {
      }
      continue;  // progress lines are many and say nothing once it ended
    }
    if (line.rfind(kSaved, 0) == 0 && line.size() > kSaved.size() && line.back() == '\'')
      out.saved.emplace_back(file_named(line, kSaved.size(), folder), frame.value_or(0));
    // With the scene's Overwrite off, a frame whose file exists is skipped
    // without progress lines; Blender goes through a task's frames in order,
    // so it is the one after the last frame named.
    if (line.rfind(kSkipped, 0) == 0 && line.size() > kSkipped.size() && line.back() == '"') {
      auto next = expected.begin();
      if (frame) {
        next = std::find(expected.begin(), expected.end(), *frame);
        if (next != expected.end()) ++next;
      }
      if (next != expected.end()) {
        frame = *next;
        out.saved.emplace_back(file_named(line, kSkipped.size(), folder), *frame);
      }
    }
    if (line.rfind("Append frame", 0) == 0) movie = true;
    if (!line.empty() && line != "Blender quit") said.push_back(line);
  }
  if (!exit_status) {
    out.reason = which + " stopped before Blender ended: " + tail(said, 3);
    return out;
  }
  if (*exit_status != 0) {
    out.reason = which + " failed: " + tail(said, 3);
    return out;
  }
  // Every frame of the task saved (a stereo frame saves twice; a movie
  // appends its frames to one file and names none).
  if (!movie) {
    std::vector<int> missing;
    for (int f : expected)
      if (std::none_of(out.saved.begin(), out.saved.end(),
                       [f](const auto& saved) { return saved.second == f; }))
        missing.push_back(f);
    if (!missing.empty()) {
      out.reason = which + " wrote " + std::to_string(expected.size() - missing.size()) + " of " +
                   std::to_string(expected.size()) + " frames, not frame " +
                   std::to_string(missing.front()) + ": " + tail(said, 3);
      return out;
    }
  }
  for (const auto& [file, _] : out.saved) {
    std::error_code ec;
    if (!fs::is_regular_file(platform::to_path(file), ec)) {
      out.reason = which + ": the frame file " + file + " is missing";
      return out;
    }
  }
  out.ok = true;
  return out;
}

}  // namespace

std::unique_ptr<farm::Farm> chosen_farm(const json& settings) {
  return farm::make_farm(farm::settings_from(settings));
}

std::string start_farm_run(farm::Farm& farm, const farm::Settings& setting, const json& settings,
                           const json& que_list, const std::string& run) {
  std::vector<farm::Job> jobs;
  for (const auto& [path, frame_list] : que_list.items()) {
    Frames frames = frames_of(path, frame_list, settings);
    if (!frames.error.empty()) return "The project \"" + path + "\" cannot be sent to the farm: " + frames.error + ".";
    farm::Job job;
    job.project = path;
    job.blender = setting.blender.empty() ? "blender" : setting.blender;
    job.tasks = farm::split_frames(frames.frames, setting.frames_per_task, frames.animation);
    jobs.push_back(job);
  }
  json records = json::object();
  std::vector<std::string> submitted;
  for (const auto& job : jobs) {
    farm::Submission s = farm.submit(job);
    if (!s.error.empty()) {
      // All or nothing: a run that is half on the farm could never be told
      // apart from a finished one.
      farm.cancel(submitted);
      return "The farm refused the project \"" + job.project + "\": " + s.error;
    }
    submitted.push_back(s.job_id);
    records[job.project] = job_record(s.job_id, job);
  }
  update_app_state([&](json& state) {
    raise_render_flag(state);
    state["preview_frame"] = file_names::join({"img", "icons", "render_starting.gif"});
    state["render_run"] = run;
    state["rendering"] = "";
    state[kFarmJobsKey] = records;
  });
  return "";
}

FarmCheck check_farm_run(farm::Farm& farm) {
  FarmCheck check;
  const json state = read_json(kAppStateFile).value_or(json::object());
  auto jobs = state.find(kFarmJobsKey);
  if (jobs == state.end() || !jobs->is_object() || jobs->empty()) return check;
  // After Stop, or once the run is over, the working files already hold the
  // last word; the farm is asked only while the run goes on.
  if (!render_flag_up(state)) return check;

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
    std::optional<farm::Job> job = job_from(path, record);
    if (!job) continue;
    const std::string job_id = record["job_id"].get<std::string>();
    farm::JobStatus status = farm.state(*job, job_id);
    if (!status.error.empty()) {
      check.error = "The farm cannot be asked about the render: " + status.error;
      check.shares.clear();
      return check;
    }
    Project p;
    p.path = path;
    size_t done = 0;
    const fs::path folder = platform::to_path(path).parent_path();
    for (size_t i = 0; i < job->tasks.size(); ++i) {
      const farm::TaskStatus& task = status.tasks[i];
      if (task.state != farm::TaskState::over) {
        p.over = false;
        any_running = any_running || task.state == farm::TaskState::running;
        if (!task.reason.empty() &&
            std::find(waiting.begin(), waiting.end(), task.reason) == waiting.end())
          waiting.push_back(task.reason);
        continue;
      }
      TaskOutcome outcome = examine(farm.task_log(*job, job_id, i), job->tasks[i], i, folder);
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

void tell_not_cancelled(const std::string& why) {
  if (!why.empty())
    tk::message_box("error", "Farm Error",
                    "The render's jobs could not be cancelled; they may still run: " + why);
}

std::string stop_farm_run() {
  std::optional<json> state, settings;
  try {
    state = read_json(kAppStateFile);
    settings = read_json(kSettingsFile);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (!state || !state->is_object() || !settings || !settings->is_object() ||
      !state->contains(kFarmJobsKey) || !render_flag_up(*state))
    return "";
  std::unique_ptr<farm::Farm> farm = chosen_farm(*settings);
  return farm ? cancel_farm_run(*farm) : "";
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

std::string cancel_farm_run(farm::Farm& farm) {
  const json state = read_json(kAppStateFile).value_or(json::object());
  std::vector<std::string> ids;
  if (auto jobs = state.find(kFarmJobsKey); jobs != state.end() && jobs->is_object())
    for (const auto& [_, record] : jobs->items())
      if (record.is_object() && record.value("job_id", json()).is_string())
        ids.push_back(record["job_id"].get<std::string>());
  return farm.cancel(ids);
}

}  // namespace functions
