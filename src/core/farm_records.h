// What a farm run leaves to read back: the frames each project of the render
// list asks for, the record of each submitted job that the app state file
// keeps, and the output of each task that is over, as the task script and
// Blender wrote it.
#pragma once

#include "core/farm.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace farm {

// The frames of one render list entry, or the reason there are none. An
// animation gives its first and last frame.
struct Frames {
  std::vector<int> frames;
  bool animation = false;
  std::string error;
};

// The queue entry of the project `path` in `settings`' "que"; nothing when
// there is none.
const json* queue_entry(const json& settings, const std::string& path);

// The frames that the render list entry `path` -> `frame_list` asks for. An
// animation's range comes from the queue entry in `settings`' "que": the
// extractor's [first, last], or its range text "5 (1 to 6)" as the row shows
// it and session files keep it.
Frames frames_of(const std::string& path, const json& frame_list, const json& settings);

// The record of a submitted job: {"job_id", "blender", "range", "tasks":
// [[frames of a task] ...]}, and "overrides" when the project has any, so
// that its missing frames submitted again render with them too.
json job_record(const std::string& job_id, const Job& job);

// The job of the project `path` that `record` describes; nothing when it is
// not such a record.
std::optional<Job> job_from(const std::string& path, const json& record);

// A task's frames as a failure's reason names them: "1-3" for a range, "1,3,5"
// for a list.
std::string task_text(const Task& task);

// The frames a task is to render, one by one.
std::vector<int> task_frames(const Task& task);

// What a task has left on disk. Only Blender knows the names of a task's frame
// files, so the task writes them into a list when its Blender has loaded the
// project (slurm_farm.h): {"frames": [[frame, "absolute path"], ...]}, every
// view of a stereo frame, the one file of a movie. A frame is on disk when
// each of its files exists and is not empty, whether Blender wrote it now or
// kept it (the scene's Overwrite off), whatever Blender printed.
struct TaskOutcome {
  bool ok = false;
  // The task could not render with the project's settings (a scene the file
  // lacks, a GPU asked and none usable): another attempt fails alike.
  bool refused = false;
  std::string reason;
  std::string device;  // what rendered it, as the render script records it; "" when not told
  std::vector<int> missing;                          // frames of the task not on disk (all when unknown)
  std::vector<std::pair<std::string, int>> saved;  // files on disk, not empty, with their frame
};

// Examines task number `index`, `task`, from its list of frame files at
// `files_path`. With `over` false (a task still running) it only fills
// `saved` and `missing`. With `over` true the task is done when every frame
// is on disk; otherwise the reason comes from the end of the task's output
// at `log_path` (its last attempt, when Slurm requeued it): Blender failed,
// stopped before it ended, or wrote only some frames. The output is read
// only when it is a regular file, and only its last part.
TaskOutcome examine_task(const std::string& files_path, const std::string& log_path,
                         const Task& task, size_t index, bool over);

}  // namespace farm
