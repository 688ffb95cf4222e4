/*
 * Reads the farm setting out of the settings JSON and writes it back, cuts a project's frames into
 * tasks, and creates the farm object that a setting selects.
 */
#include "core/farm.h"

#include "core/slurm_farm.h"

namespace farm {

Settings settings_from(const json& settings_file) {
  Settings s;
  auto it = settings_file.find(kSettingsKey);
  if (it == settings_file.end() || !it->is_object()) return s;
  const json& f = *it;
  auto text = [&](const char* key) {
    auto v = f.find(key);
    return v != f.end() && v->is_string() ? v->get<std::string>() : std::string();
  };
  // The "local" that to_json writes for an empty kind comes back as empty here, so make_farm
  // returns null for it.
  s.kind = text("kind") == "slurm" ? "slurm" : "";
  s.partition = text("partition");
  s.blender = text("blender");
  s.extra_options = text("sbatch_options");
  auto per_task = f.find("frames_per_task");
  // Zero, negative or non-integer values leave the default of 1.
  if (per_task != f.end() && per_task->is_number_integer() && per_task->get<int>() > 0)
    s.frames_per_task = per_task->get<int>();
  return s;
}

json to_json(const Settings& s) {
  json f = json::object();
  f["kind"] = s.kind.empty() ? "local" : s.kind;
  f["partition"] = s.partition;
  f["blender"] = s.blender;
  f["frames_per_task"] = s.frames_per_task;
  f["sbatch_options"] = s.extra_options;
  return f;
}

std::vector<Task> split_frames(const std::vector<int>& frames, int per_task, bool animation) {
  std::vector<Task> tasks;
  if (per_task < 1) per_task = 1;
  if (animation) {
    // A reversed range, or anything but a first and last frame, yields no tasks.
    if (frames.size() != 2 || frames[0] > frames[1]) return tasks;
    for (long first = frames[0]; first <= frames[1]; first += per_task) {
      // Frames 1 to 10 with 4 per task give 1-4, 5-8 and 9-10; the minimum trims the last range.
      long last = std::min<long>(first + per_task - 1, frames[1]);
      tasks.push_back({{static_cast<int>(first), static_cast<int>(last)}, true});
    }
    return tasks;
  }
  // Frames 3, 7, 9 with 2 per task give {3, 7} and {9}.
  for (size_t i = 0; i < frames.size(); i += per_task) {
    Task task;
    for (size_t j = i; j < frames.size() && j < i + per_task; ++j) task.frames.push_back(frames[j]);
    tasks.push_back(task);
  }
  return tasks;
}

std::unique_ptr<Farm> make_farm(const Settings& settings) {
  if (settings.kind == "slurm") return std::make_unique<SlurmFarm>(settings);
  return nullptr;
}

}  // namespace farm
