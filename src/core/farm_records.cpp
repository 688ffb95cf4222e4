#include "core/farm_records.h"

#include "core/frame_lists.h"
#include "core/json_values.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "core/render_settings.h"
#include "core/slurm_farm.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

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

// The most of a list of frame files, and of the end of a task's output, that
// a check reads: a status check runs often, and a huge or odd file named like
// them must cost it nothing.
constexpr std::uintmax_t kMostListBytes = 8 << 20;
constexpr std::uintmax_t kMostOutputBytes = 64 << 10;

// The last `most` bytes of the regular file at `path`; nothing when it is
// not a regular file (a FIFO or a device is never opened) or cannot be read.
std::optional<std::string> end_of(const std::string& path, std::uintmax_t most) {
  std::error_code ec;
  const fs::path file = platform::to_path(path);
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::uintmax_t skip = size > most ? size - most : 0;
  in.seekg(static_cast<std::streamoff>(skip));
  std::string text(static_cast<size_t>(size - skip), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  // Begun within a line: that line is cut.
  if (skip > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

// What a task's list of frame files says: the files, frame by frame, and the
// device that renders them.
struct FrameList {
  std::vector<std::pair<int, std::string>> files;
  std::string device;
};

// The list at `path`; nothing when there is no readable list.
std::optional<FrameList> listed_files(const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::to_path(path);
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMostListBytes || ec)
    return std::nullopt;
  std::optional<std::string> text = end_of(path, kMostListBytes);
  if (!text) return std::nullopt;
  const json list = json::parse(*text, nullptr, false);
  if (!list.is_object() || !list.contains("frames") || !list["frames"].is_array()) return std::nullopt;
  FrameList out;
  for (const json& entry : list["frames"])
    if (entry.is_array() && entry.size() == 2 && entry[0].is_number_integer() && entry[1].is_string())
      out.files.emplace_back(entry[0].get<int>(), entry[1].get<std::string>());
  out.device = json_values::text_field(list, "device");
  return out;
}

bool on_disk(const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::to_path(path);
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

}  // namespace

const json* queue_entry(const json& settings, const std::string& path) {
  const json* que = settings.is_object() ? json_values::member(settings, "que", &json::is_object) : nullptr;
  if (!que) return nullptr;
  const auto found = que->find(path);
  return found == que->end() ? nullptr : &*found;
}

Frames frames_of(const std::string& path, const json& frame_list, const json& settings) {
  Frames out;
  if (frame_list.is_string() && frame_list.get<std::string>() == "Animation") {
    out.animation = true;
    const json* entry = queue_entry(settings, path);
    if (auto range = entry ? render_settings::animation_range(*entry) : std::nullopt)
      out.frames = {range->first, range->second};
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
  json record = {{"job_id", job_id},
                 {"blender", job.blender},
                 {"range", !job.tasks.empty() && job.tasks.front().range},
                 {"tasks", tasks}};
  // A project that renders as its file was saved keeps the record it always had.
  if (!job.overrides.empty()) record[render_settings::kOverridesKey] = job.overrides;
  return record;
}

std::optional<Job> job_from(const std::string& path, const json& record) {
  if (!record.is_object() || !record.value("job_id", json()).is_string() ||
      !record.value("tasks", json()).is_array())
    return std::nullopt;
  Job job;
  job.project = path;
  job.blender = record.value("blender", "");
  // A record written before jobs kept their overrides has none.
  job.overrides = render_settings::overrides_of(record);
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

TaskOutcome examine_task(const std::string& files_path, const std::string& log_path,
                         const Task& task, size_t index, bool over) {
  TaskOutcome out;
  const std::vector<int> expected = task_frames(task);
  const auto listed = listed_files(files_path);
  std::map<int, std::vector<std::string>> files_of;  // frame -> its files
  if (listed) {
    for (const auto& [frame, file] : listed->files) files_of[frame].push_back(file);
    out.device = listed->device;
  }
  for (int frame : expected) {
    bool whole = files_of.count(frame) > 0;
    for (const auto& file : files_of[frame]) {
      if (on_disk(file)) out.saved.emplace_back(file, frame);
      else whole = false;
    }
    if (!whole) out.missing.push_back(frame);
  }
  if (!over) return out;
  if (out.missing.empty()) {
    out.ok = true;
    return out;
  }

  const std::string which = "task " + std::to_string(index) + " (frames " + task_text(task) + ")";
  const std::optional<std::string> output = end_of(log_path, kMostOutputBytes);
  if (!output || output->empty()) {
    out.reason = which + " ended without any output; it was cancelled, its node failed, or "
                         "the node cannot see the project's folder";
    return out;
  }
  std::vector<std::string> said;  // Blender's lines, for the reason
  std::optional<int> exit_status;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A task that Slurm requeued (its node died) starts again in the same
    // output file; only its last attempt tells why it ended.
    if (line.rfind(kTaskMark, 0) == 0) {
      said.clear();
      out.refused = false;
      exit_status.reset();
      continue;
    }
    if (line == kRefusedMark) {
      out.refused = true;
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
    // Progress lines are many and say nothing once the task is over.
    if (line.rfind("render_manager:", 0) == 0 || line.rfind("Fra:", 0) == 0) continue;
    if (!line.empty() && line != "Blender quit") said.push_back(line);
  }
  if (!exit_status) {
    out.reason = which + " stopped before Blender ended: " + tail(said, 3);
  } else if (*exit_status != 0) {
    out.reason = which + " failed: " + tail(said, 3);
  } else {
    out.reason = which + " wrote " + std::to_string(expected.size() - out.missing.size()) + " of " +
                 std::to_string(expected.size()) + " frames, not frame " +
                 std::to_string(out.missing.front());
    if (!listed) out.reason += " (it left no list of its frame files)";
    if (std::string last = tail(said, 3); !last.empty()) out.reason += ": " + last;
  }
  return out;
}

}  // namespace farm
