// A render farm: a cluster scheduler that renders a project's frames as a
// batch of tasks on other machines. The pages only use this interface
// (submit, state, cancel); Slurm is its one implementation (slurm_farm.h).
// The farm never schedules anything itself: it hands work to the scheduler
// and reads back what the scheduler says.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <memory>
#include <string>
#include <vector>

namespace farm {

// The farm setting as the settings file holds it under "farm".
struct Settings {
  std::string kind;           // "" (this computer) or "slurm"
  std::string partition;      // "" for the cluster's default partition
  std::string blender;        // the Blender executable on the nodes
  int frames_per_task = 1;
  std::string extra_options;  // further scheduler options, separated by blanks
};

inline const char* const kSettingsKey = "farm";

// The setting read from the settings file; this computer when absent or
// not understood.
Settings settings_from(const json& settings_file);
json to_json(const Settings& settings);

// One task: the frames that one Blender run renders. A range task renders
// the scene's animation from its first to its last frame (-s/-e/-a); a list
// task renders the frames named (--render-frame).
struct Task {
  std::vector<int> frames;
  bool range = false;
};

// Splits frames into tasks of at most `per_task` frames each, in order. For
// an animation the frames are first..last and every task is a range.
std::vector<Task> split_frames(const std::vector<int>& frames, int per_task, bool animation);

// One project sent to the farm: one job, one task per chunk of frames.
struct Job {
  std::string project;  // the .blend path, the same on the nodes
  std::string blender;  // the Blender executable on the nodes
  std::vector<Task> tasks;
  // The project's own render settings, its queue entry's "overrides" (an
  // object; empty: as the file was saved). Every task applies them.
  json overrides = json::object();
};

enum class TaskState { waiting, running, over };

struct TaskStatus {
  TaskState state = TaskState::over;
  std::string node;    // where it runs, when it does
  std::string reason;  // why it waits, in the scheduler's words
};

class Farm {
 public:
  virtual ~Farm() = default;
  // Hands the job to the scheduler: the scheduler's job id, or why the
  // scheduler refused or could not be asked.
  virtual Result<std::string> submit(const Job& job) = 0;
  // Where each task of a submitted job stands: exactly one entry per task of
  // `job`, in the job's order (callers index it by task), or why the
  // scheduler could not be asked. A task the scheduler no longer lists is
  // over, however it ended.
  virtual Result<std::vector<TaskStatus>> state(const Job& job, const std::string& job_id) = 0;
  // Cancels the jobs: every one it can, even when some cannot be; the failure
  // names those that could not be cancelled, and why.
  virtual Outcome cancel(const std::vector<std::string>& job_ids) = 0;
  // Can `id` (read back from the app state) be a job id of this farm?
  virtual bool is_job_id(const std::string& id) const = 0;
  // The path of what task `index` of the job printed (Blender's output).
  virtual std::string task_log(const Job& job, const std::string& job_id, size_t index) = 0;
  // The path of the list of frame files that task `index` of the job writes
  // when its Blender has loaded the project (farm_records.h reads it).
  virtual std::string task_files(const Job& job, const std::string& job_id, size_t index) = 0;
};

// The farm the setting names, or nothing for this computer.
std::unique_ptr<Farm> make_farm(const Settings& settings);

}  // namespace farm
