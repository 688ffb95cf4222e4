// What a farm run leaves to read back: the frames each project of the render
// list asks for, the record of each submitted job that the app state file
// keeps, and the output of each task that is over, as the task script and
// Blender wrote it.
#pragma once

#include "core/farm.h"

#include <filesystem>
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

// The frames that the render list entry `path` -> `frame_list` asks for. An
// animation's range comes from the queue entry in `settings`' "que": the
// extractor's [first, last], or its range text "5 (1 to 6)" as the row shows
// it and session files keep it.
Frames frames_of(const std::string& path, const json& frame_list, const json& settings);

// The record of a submitted job: {"job_id", "blender", "range", "tasks":
// [[frames of a task] ...]}.
json job_record(const std::string& job_id, const Job& job);

// The job of the project `path` that `record` describes; nothing when it is
// not such a record.
std::optional<Job> job_from(const std::string& path, const json& record);

// A task's frames as a failure's reason names them: "1-3" for a range, "1,3,5"
// for a list.
std::string task_text(const Task& task);

// The frames a task is to render, one by one.
std::vector<int> task_frames(const Task& task);

// What one task that is over left behind, read from its output: Blender's
// "Fra:N" progress lines, its "Saved: 'file'" lines, and the exit status that
// the task script prints last.
struct TaskOutcome {
  bool ok = false;
  std::string reason;
  std::vector<std::pair<std::string, int>> saved;  // file, frame; also the frames skipped
};

// Reads the output at `log_path` of task number `index`, `task`, of a
// project in `folder` (relative frame files are taken from there). The task is
// done when its last attempt ran Blender to an exit status of 0, saved (or
// skipped, with the scene's Overwrite off) every frame, and every frame file
// it names exists; otherwise the outcome gives the reason.
TaskOutcome examine_task(const std::string& log_path, const Task& task, size_t index,
                         const std::filesystem::path& folder);

}  // namespace farm
