#include "core/farm_records.h"

#include "core/frame_lists.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "core/slurm_farm.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace farm {
namespace {

// The last `count` lines of what a task said; its error lines when it named
// any, which tell more than the lines that close every Blender run.
std::string tail(const std::vector<std::string>& all, size_t count) {
  std::vector<std::string> errors;
  for (const auto& line : all)
    if (line.rfind("Error", 0) == 0 || line.find("error:") != std::string::npos)
      errors.push_back(line);
  std::string out;
  for (const auto& line : log_tail::last_lines(errors.empty() ? all : errors, count))
    out += (out.empty() ? "" : " | ") + line;
  return out;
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

}  // namespace

Frames frames_of(const std::string& path, const json& frame_list, const json& settings) {
  Frames out;
  if (frame_list.is_string() && frame_list.get<std::string>() == "Animation") {
    out.animation = true;
    const json* range = nullptr;
    if (auto que = settings.find("que"); que != settings.end() && que->is_object())
      if (auto entry = que->find(path); entry != que->end() && entry->is_object())
        if (auto f = entry->find("frames"); f != entry->end()) range = &*f;
    if (range && range->is_array() && range->size() == 2 && (*range)[0].is_number_integer() &&
        (*range)[1].is_number_integer() && (*range)[0] <= (*range)[1])
      out.frames = {(*range)[0].get<int>(), (*range)[1].get<int>()};
    else if (auto read = frame_lists::read_range_text(
                 range && range->is_string() ? range->get<std::string>() : "");
             read.range)
      out.frames = {read.range->first, read.range->second};
    else
      out.error = "its frame range is not known; add the project again";
    return out;
  }
  if (frame_list.is_array()) {
    for (const auto& item : frame_list) {
      const std::string text = frame_lists::element_text(item);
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

json job_record(const std::string& job_id, const Job& job) {
  json tasks = json::array();
  for (const auto& task : job.tasks) tasks.push_back(task.frames);
  return {{"job_id", job_id},
          {"blender", job.blender},
          {"range", !job.tasks.empty() && job.tasks.front().range},
          {"tasks", tasks}};
}

std::optional<Job> job_from(const std::string& path, const json& record) {
  if (!record.is_object() || !record.value("job_id", json()).is_string() ||
      !record.value("tasks", json()).is_array())
    return std::nullopt;
  Job job;
  job.project = path;
  job.blender = record.value("blender", "");
  const bool range = record.value("range", false);
  for (const auto& frames : record["tasks"]) {
    Task task;
    task.range = range;
    for (const auto& frame : frames)
      if (frame.is_number_integer()) task.frames.push_back(frame.get<int>());
    job.tasks.push_back(task);
  }
  return job;
}

std::string task_text(const Task& task) {
  if (task.range && task.frames.size() == 2)
    return std::to_string(task.frames[0]) + "-" + std::to_string(task.frames[1]);
  return frame_lists::comma_joined(task.frames);
}

std::vector<int> task_frames(const Task& task) {
  if (!task.range || task.frames.size() != 2) return task.frames;
  std::vector<int> frames;
  for (long frame = task.frames[0]; frame <= task.frames[1]; ++frame)
    frames.push_back(static_cast<int>(frame));
  return frames;
}

TaskOutcome examine_task(const std::string& log_path, const Task& task, size_t index,
                         const fs::path& folder) {
  TaskOutcome out;
  const std::string which = "task " + std::to_string(index) + " (frames " + task_text(task) + ")";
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
    if (line.rfind(kTaskMark, 0) == 0) {
      out.saved.clear();
      said.clear();
      exit_status.reset();
      frame.reset();
      movie = false;
      continue;
    }
    if (line.rfind(kExitMark, 0) == 0) {
      try {
        exit_status = std::stoi(line.substr(std::string(kExitMark).size()));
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

}  // namespace farm
