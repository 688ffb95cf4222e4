// The working files shared with Blender: settings.json, app_state.json and
// the scratch session file temp.json.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace functions {

inline const std::string kSettingsFile = "settings.json";
inline const std::string kAppStateFile = "app_state.json";
inline const std::string kScratchFile = "temp.json";

// Writes `data` to `path` if the path ends with ".json"; otherwise nothing.
void write_json(const std::string& path, const json& data);
// The parsed file, or nothing when it does not exist.
std::optional<json> read_json(const std::string& path);
// A file the window shows (store.json, learn.json) as an object, or why it
// cannot be had, in words the window shows in its place: "Could not read
// store.json: No such file or directory".
Result<json> read_shown_object(const std::string& path);
// Writes `data` to `path`, whatever the path ends with.
void write_new_json_file(const json& data, const std::string& path);

// The working file as an object; one that the render script left missing or
// is caught rewriting counts as holding nothing.
json read_object(const std::string& path);
// The parsed settings file; throws when it is missing.
json read_settings();
// Read-modify-write of a working file under its lock.
void update_settings(const std::function<void(json&)>& change);
void update_app_state(const std::function<void(json&)>& change);

// Copies the session's open_project, Que_list and que into the settings file.
void save_project_data();
void save_settings(const std::string& unused = "");
// Empties the session's queue and render list and resets the settings file's
// session and render keys (the run's record of finished and failed projects
// too) and the scratch session file.
void reset_program_data();

// The keys that the program and the Blender side both read and write. Each
// has its one owner here; the callers read and write the files as before
// (read_object, update_settings, update_app_state) and hand the parsed
// object to these.

// The render flag, render_state of the app state file: up while a render
// runs or is wanted; Render refuses to start a second one.
bool render_flag_up(const json& state);
void raise_render_flag(json& state);
void lower_render_flag(json& state);
// Is the flag up for the run `run` (app state "render_run")? A later Render
// owns the flag as soon as it has raised it, so what an earlier run's
// renderer says never touches it.
bool flag_up_for(const json& state, const std::string& run);
// Replaces the app state file whole by one with the flag down, as at
// start-up; farm jobs still waiting to be cancelled keep waiting.
void reset_app_state();

// The Blender executable that the user located, blend_app of the settings.
struct StoredBlender {
  std::optional<json> value;  // as stored; nothing when the settings lack the key
  // The stored path; "" when there is none or it is no text.
  std::string path() const;
  // A text naming a file that can run.
  bool usable() const;
};
StoredBlender stored_blender(const json& settings);
void store_blender(json& settings, const std::string& path);

// How many Blenders read added projects at once: the machine's cores, fewer
// where add_parallel of the settings asks for fewer (a whole number of 1 or
// more; anything else leaves the cores).
size_t blenders_at_once(const json& settings);

// The run's record in the settings: finished, the projects rendered to the
// end, and failed, each failed project with its reason. The paths of the
// finished ones:
std::unordered_set<std::string> finished_projects(const json& settings);
// With `device` (the render script's words for what rendered it), that is
// recorded with it.
void mark_finished(json& settings, const std::string& path, const std::string& device = "");
// The projects of the render list `list` no longer count as finished, nor
// keep the device that rendered them.
void unmark_finished(json& settings, const json& list);
void mark_failed(json& settings, const std::string& path, const std::string& reason);
// The device that rendered each finished project, path to the render
// script's words ("CPU", "GPU: <devices> (<backend>)"); null when none is
// recorded.
const json* render_devices(const json& settings);
void forget_failures(json& settings);
// The failed projects, path to reason; null when no record is there.
const json* failures(const json& settings);

// The attempts at the project being rendered, attempt of the app state file.
// This program counts a Blender that died or stalled in it, the render script
// a frame that is missing when the project ends; the script also keeps there
// how many frames are done, which a later attempt starts after.
struct Attempt {
  std::string project;
  int number = 1;                    // the attempt under way, from 1
  int of = 1;                        // how many there may be
  std::vector<std::string> reasons;  // why each earlier attempt failed
};
// The record of `project`; a first of `attempts` where the record is missing
// or another project's.
Attempt attempt_at(const json& state, const std::string& project, int attempts);
// Writes `attempt` into the record, keeping what the script keeps there for
// the same project.
void set_attempt(json& state, const Attempt& attempt);
// The attempt's number and count while it is a later one ("attempt 2 of 3"
// shows in the row); nothing for a first attempt or another project.
std::optional<std::pair<int, int>> later_attempt(const json& state, const std::string& project);
// The reason of a project that failed every attempt: each attempt's own,
// numbered where there were several (the render script words it the same).
std::string final_reason(const std::vector<std::string>& reasons);
// restart_blender: the Blender that ended asks for a fresh one on the same
// render list (after its share of frames). True when it did; the request is
// taken.
bool take_restart_request(json& state);
// The id of the Blender that renders, as the render script recorded it (for
// a render this window follows without having started it); 0 when none.
long long blender_pid(const json& state);
// Records the id of a Blender just started, before its script can: a window
// opened meanwhile sees that the run has its Blender.
void set_blender_pid(json& state, long long pid);
// A new run starts with none of these records.
void forget_blender_records(json& state);

// The queue entries of the settings, que: the session's entries, and the
// records that Blender's extractor leaves there for projects being read.
// Replacing them with `que` keeps the records of projects still being read
// (expected and not yet taken), which their add reads once Blender ends.
void replace_queue_entries(json& settings, const json& que);
void expect_record(const std::string& path);
void record_taken(const std::string& path);

// The folder of the last project added with "+ Add Project", where the next
// one's dialog opens.
inline const std::string kProjectFolderKey = "project_folder";

// The render list, Que_list: project path to frame list, in the same form in
// the session record, in session files and in the settings file.
inline const std::string kRenderListKey = "Que_list";
// The list of `record` (created empty where it is missing).
json& render_list(json& record);
// The list of `record`; null when it is missing or no object.
const json* find_render_list(const json& record);
// Takes `path` off the settings' render list, where there is one.
void drop_from_render_list(json& settings, const std::string& path);

// Creates settings.json with its first keys if it does not exist. A file that
// does not parse or is no object is kept as settings.json.damaged (or, when
// that name is taken by an earlier one, under a name with the time); returns
// a message for the user in that case, else "".
std::string create_settings_file();

}  // namespace functions
