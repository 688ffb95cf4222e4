/*
 * Keeps the program's records in JSON files: the settings, the application state and the scratch
 * copy of the open project. Functions that take a json reference change only that object; the
 * change reaches the disk when the caller writes it, as the callbacks given to update_settings and
 * update_app_state do. Optional members are looked up with member_of, so a missing one and one of
 * the wrong kind are treated alike. Saving copies the in-memory project over the settings, except
 * for queue entries between expect_record and record_taken, where the record already in the
 * settings wins.
 */
#include "functions/working_files.h"

#include "core/file_names.h"
#include "core/json_files.h"
#include "core/log.h"
#include "core/platform.h"
#include "functions/farm_render.h"
#include "functions/session.h"

#include <algorithm>
#include <unordered_set>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace functions {
namespace {

const std::string kRenderFlagKey = "render_state";
const std::string kBlenderKey = "blend_app";
const std::string kFinishedKey = "finished";
const std::string kFailedKey = "failed";
// What rendered each finished project (the render script writes it).
const std::string kDevicesKey = "render_devices";
const std::string kAttemptKey = "attempt";
const std::string kRestartKey = "restart_blender";
const std::string kBlenderPidKey = "blender_pid";

// The member `key` of `object` when it holds a value of the kind `is`.
const json* member_of(const json& object, const std::string& key, bool (json::*is)() const) {
  // The pointer returned points into the object, so it must not be used after that member is
  // erased or replaced.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && ((*it).*is)() ? &*it : nullptr;
}

}  // namespace

void write_json(const std::string& path, const json& data) {
  // Any other file name is ignored without an error. The size test comes first because size() - 5
  // would wrap around for a shorter path.
  if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) return;
  json_files::write(path, data);
}

std::optional<json> read_json(const std::string& path) { return json_files::read(path); }

Result<json> read_shown_object(const std::string& path) {
  std::string reason;
  try {
    std::optional<json> value = read_json(path);
    // An empty optional means that the file is absent; a value of another kind gets its own
    // reason, so the user can tell the two apart.
    if (value && value->is_object()) return *value;
    reason = value ? "it does not hold a JSON object" : "No such file or directory";
  } catch (const std::exception& e) {
    // The reader's own "cannot read <path>: " would say it twice.
    reason = e.what();
    const std::string said = "cannot read " + path + ": ";
    if (reason.starts_with(said)) reason.erase(0, said.size());
  }
  return Outcome::failure("Could not read " + path + ": " + reason);
}

void write_new_json_file(const json& data, const std::string& path) {
  json_files::write(path, data);
}

// Always gives an object, so callers can look up members at once. A read error is logged; an
// absent file or a value that is not an object becomes {} silently.
json read_object(const std::string& path) {
  try {
    std::optional<json> value = read_json(path);
    if (value && value->is_object()) return *value;
  } catch (const std::exception& e) {
    logging::error(path + ": " + e.what());
  }
  return json::object();
}

json read_settings() {
  // Unlike read_object, this throws when the file is absent, so lost settings are not mistaken for
  // empty ones.
  auto settings = json_files::read(kSettingsFile);
  if (!settings) throw std::runtime_error("cannot read settings.json: No such file or directory");
  return *settings;
}

void update_settings(const std::function<void(json&)>& change) {
  json_files::update(kSettingsFile, change);
}

void update_app_state(const std::function<void(json&)>& change) {
  json_files::update(kAppStateFile, change);
}

void save_project_data() {
  update_settings([](json& settings) {
    // Only these three members are replaced; the rest of the settings stay as the update handed
    // them over.
    settings["open_project"] = project["open_project"];
    render_list(settings) = render_list(project);
    replace_queue_entries(settings, project["que"]);
  });
}

void save_settings(const std::string&) { save_project_data(); }

// Empties the queue in memory first, then in the settings, and last writes the emptied project to
// the scratch file. The stored Blender path and settings not named here are kept.
void reset_program_data() {
  project["que"] = json::object();
  render_list(project) = json::object();
  project["app_rendering"] = false;
  update_settings([](json& settings) {
    settings["rendering_stage"] = "QUEUED";
    settings["rendering"] = "None";
    settings["preview_frame"] = file_names::join({"img", "frame_preview.jpg"});
    settings["frame_number"] = json::array({0, 256});
    render_list(settings) = json::object();
    // Even with an empty queue, records of projects that Blender is still reading stay in the
    // settings.
    replace_queue_entries(settings, json::object());
    settings[kFinishedKey] = json::array();
    settings.erase(kDevicesKey);
    // Failures belong to the run and the queue that are gone.
    forget_failures(settings);
    settings["open_project"] = project["open_project"];
  });
  write_json(kScratchFile, project);
}

namespace {
// The projects Blender reads at this moment (the Tk thread's alone).
std::set<std::string> g_expected_records;
}  // namespace

// Makes the settings' queue equal to que without losing expected records. With que {a}, settings
// {a, b, c} and b expected, the result is {a, b}: c goes, b stays. If que also holds an expected
// path, the settings' record replaces que's.
void replace_queue_entries(json& settings, const json& que) {
  json entries = que;
  if (settings.is_object() && settings.contains("que") && settings["que"].is_object())
    for (const auto& path : g_expected_records)
      if (auto record = settings["que"].find(path); record != settings["que"].end())
        entries[path] = *record;
  settings["que"] = std::move(entries);
}

// From here until record_taken, saving the queue cannot drop this path's record. Paths form a set,
// so one record_taken ends the wait however often the path was expected.
void expect_record(const std::string& path) { g_expected_records.insert(path); }

void record_taken(const std::string& path) { g_expected_records.erase(path); }

// Only the boolean true counts as up; a 1 or the text "true" does not.
bool render_flag_up(const json& state) {
  return state.is_object() && state.contains(kRenderFlagKey) && state[kRenderFlagKey] == true;
}

void raise_render_flag(json& state) { state[kRenderFlagKey] = true; }

void lower_render_flag(json& state) { state[kRenderFlagKey] = false; }

// A flag raised for a different run counts as down, so one run does not take another's flag for
// its own.
bool flag_up_for(const json& state, const std::string& run) {
  return render_flag_up(state) && state.contains("render_run") && state["render_run"] == run;
}

void reset_app_state() {
  // Starting from a fresh object drops the attempt, the process id and whatever else the last run
  // left. If the old file cannot be read, the reset still goes ahead without the waiting
  // cancellations.
  json fresh{{kRenderFlagKey, false}};
  // Farm jobs that a window stopped while the cluster did not answer are
  // still to be cancelled.
  try {
    const json before = read_json(kAppStateFile).value_or(json::object());
    if (auto waiting = before.find(kFarmCancelKey); waiting != before.end())
      fresh[kFarmCancelKey] = *waiting;
  } catch (const std::exception&) {
  }
  write_json(kAppStateFile, fresh);
}

std::string StoredBlender::path() const {
  return value && value->is_string() ? value->get<std::string>() : "";
}

bool StoredBlender::usable() const {
  return value && value->is_string() && platform::is_executable_file(value->get<std::string>());
}

StoredBlender stored_blender(const json& settings) {
  StoredBlender blender;
  // The value is copied whatever its kind, so path() and usable() have to check for a string
  // themselves.
  if (settings.is_object() && settings.contains(kBlenderKey)) blender.value = settings[kBlenderKey];
  return blender;
}

void store_blender(json& settings, const std::string& path) { settings[kBlenderKey] = path; }

size_t blenders_at_once(const json& settings) {
  // hardware_concurrency may return 0 when the count is unknown; at least one Blender must still
  // be allowed.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const json* wanted = member_of(settings, "add_parallel", &json::is_number_integer);
  // A signed value is tested as signed, since a negative number read as unsigned would look huge
  // and pass.
  if (!wanted || (wanted->is_number_unsigned() ? wanted->get<unsigned long long>() < 1
                                                : wanted->get<long long>() < 1))
    return cores;
  // On 8 cores, a setting of 3 gives 3 and 20 gives 8; 0, -2 or no integer have already given 8
  // above.
  return static_cast<size_t>(std::min<unsigned long long>(cores, wanted->get<unsigned long long>()));
}

std::unordered_set<std::string> finished_projects(const json& settings) {
  std::unordered_set<std::string> out;
  if (const json* finished = member_of(settings, kFinishedKey, &json::is_array))
    for (const auto& path : *finished)
      if (path.is_string()) out.insert(path.get<std::string>());
  return out;
}

void mark_finished(json& settings, const std::string& path, const std::string& device) {
  // An empty device leaves an earlier device record for the path untouched.
  if (!device.empty()) {
    if (!member_of(settings, kDevicesKey, &json::is_object)) settings[kDevicesKey] = json::object();
    settings[kDevicesKey][path] = device;
  }
  if (!member_of(settings, kFinishedKey, &json::is_array)) settings[kFinishedKey] = json::array();
  json& finished = settings[kFinishedKey];
  // A project rendered again is still listed once.
  if (std::find(finished.begin(), finished.end(), json(path)) == finished.end())
    finished.push_back(path);
}

// The keys of list are the project paths; its values are not read.
void unmark_finished(json& settings, const json& list) {
  // The device that rendered a project belongs to its finished record.
  if (member_of(settings, kDevicesKey, &json::is_object))
    for (const auto& [path, _] : list.items()) settings[kDevicesKey].erase(path);
  if (!member_of(settings, kFinishedKey, &json::is_array)) return;
  json& finished = settings[kFinishedKey];
  finished.erase(std::remove_if(finished.begin(), finished.end(),
                                [&list](const json& path) {
                                  // Entries that are not strings are kept, as they cannot name a
                                  // project in list.
                                  return path.is_string() && list.contains(path.get<std::string>());
                                }),
                 finished.end());
}

const json* render_devices(const json& settings) {
  return member_of(settings, kDevicesKey, &json::is_object);
}

void mark_failed(json& settings, const std::string& path, const std::string& reason) {
  if (!member_of(settings, kFailedKey, &json::is_object)) settings[kFailedKey] = json::object();
  // A later failure of the same project replaces its earlier reason.
  settings[kFailedKey][path] = reason;
}

void forget_failures(json& settings) { settings.erase(kFailedKey); }

const json* failures(const json& settings) {
  return member_of(settings, kFailedKey, &json::is_object);
}

// Without a complete record for this project, the result is attempt 1 of attempts with no reasons.
// Otherwise the stored limit replaces the argument.
Attempt attempt_at(const json& state, const std::string& project, int attempts) {
  Attempt attempt{project, 1, attempts, {}};
  const json* record = member_of(state, kAttemptKey, &json::is_object);
  if (!record || record->value("project", json()) != project) return attempt;
  const json* number = member_of(*record, "number", &json::is_number_integer);
  const json* of = member_of(*record, "of", &json::is_number_integer);
  const json* reasons = member_of(*record, "reasons", &json::is_array);
  if (!number || !of || !reasons) return attempt;
  for (const auto& reason : *reasons)
    attempt.reasons.push_back(reason.is_string() ? reason.get<std::string>() : json_text::dump(reason));
  attempt.of = std::max(1, of->get<int>());
  // The number follows from the failures recorded, not from the stored "number": two reasons make
  // this attempt 3.
  attempt.number = static_cast<int>(attempt.reasons.size()) + 1;
  return attempt;
}

void set_attempt(json& state, const Attempt& attempt) {
  // A record of the same project is updated in place, keeping members not named here; another
  // project's record is replaced whole so that nothing of it carries over.
  json* record = state.is_object() && state.contains(kAttemptKey) ? &state[kAttemptKey] : nullptr;
  if (!record || !record->is_object() || record->value("project", json()) != attempt.project)
    state[kAttemptKey] = json{{"project", attempt.project}};
  json& out = state[kAttemptKey];
  out["project"] = attempt.project;
  out["number"] = attempt.number;
  out["of"] = attempt.of;
  out["reasons"] = attempt.reasons;
}

// Gives the stored number and limit only from the second attempt on; a first attempt or another
// project's record gives nothing.
std::optional<std::pair<int, int>> later_attempt(const json& state, const std::string& project) {
  const json* record = member_of(state, kAttemptKey, &json::is_object);
  if (!record || record->value("project", json()) != project) return std::nullopt;
  const json* number = member_of(*record, "number", &json::is_number_integer);
  const json* of = member_of(*record, "of", &json::is_number_integer);
  if (!number || !of || number->get<int>() < 2) return std::nullopt;
  return std::make_pair(number->get<int>(), of->get<int>());
}

// A single reason is returned as it is; two become "attempt 1 of 2: ..." and "attempt 2 of 2: ..."
// on separate lines. The total counts the reasons given, not the attempts allowed.
std::string final_reason(const std::vector<std::string>& reasons) {
  if (reasons.size() == 1) return reasons[0];
  std::string text;
  for (size_t n = 0; n < reasons.size(); ++n)
    text += (n ? "\n" : "") + std::string("attempt ") + std::to_string(n + 1) + " of " +
            std::to_string(reasons.size()) + ": " + reasons[n];
  return text;
}

bool take_restart_request(json& state) {
  const json* request = member_of(state, kRestartKey, &json::is_boolean);
  // The answer is copied before the erase, which invalidates the pointer. Taking the request
  // removes it, so it is obeyed once.
  const bool asked = request && request->get<bool>();
  if (state.is_object()) state.erase(kRestartKey);
  return asked;
}

// 0 stands for no recorded process, so callers must test for it before using the id.
long long blender_pid(const json& state) {
  const json* pid = member_of(state, kBlenderPidKey, &json::is_number_integer);
  return pid ? pid->get<long long>() : 0;
}

void set_blender_pid(json& state, long long pid) { state[kBlenderPidKey] = pid; }

void forget_blender_records(json& state) {
  if (!state.is_object()) return;
  for (const auto& key : {kAttemptKey, kRestartKey, kBlenderPidKey}) state.erase(key);
}

// Creates the member when it is missing, so use find_render_list for a lookup that must not change
// the record.
json& render_list(json& record) { return record[kRenderListKey]; }

const json* find_render_list(const json& record) {
  return member_of(record, kRenderListKey, &json::is_object);
}

void drop_from_render_list(json& settings, const std::string& path) {
  if (member_of(settings, kRenderListKey, &json::is_object)) settings[kRenderListKey].erase(path);
}

namespace {

// A name no earlier kept copy has: settings.json.damaged first, then that
// name with the time (and a number when the same second was used), so a
// second damaged file never replaces the user's first one.
std::string damaged_copy_name() {
  std::error_code ec;
  const std::string plain = kSettingsFile + ".damaged";
  if (!fs::exists(plain, ec)) return plain;
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  const std::tm local = platform::local_time(now);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string stamped = plain + "-" + stamp;
  std::string name = stamped;
  for (int n = 2; fs::exists(name, ec); ++n) name = stamped + "-" + std::to_string(n);
  return name;
}

}  // namespace

// Returns the text to show the user, or an empty string when the existing file holds an object or
// none existed before.
std::string create_settings_file() {
  std::string warning;
  std::error_code ec;
  if (fs::exists(kSettingsFile, ec)) {
    try {
      if (json_files::read(kSettingsFile)->is_object()) return "";
      warning = "settings.json does not hold a JSON object.";
    } catch (const std::runtime_error& e) {
      warning = e.what();
    }
    const std::string kept = damaged_copy_name();
    fs::rename(kSettingsFile, kept, ec);
    // Stops before the fresh file is written, so a damaged file that could not be moved is not
    // overwritten.
    if (ec) throw std::runtime_error("cannot keep settings.json aside: " + ec.message());
    warning = "The settings file could not be read and was kept as " + kept + "; "
              "a fresh one was created. You may need to locate Blender again.\n\n" + warning;
  }
  json settings = json::object();
  settings[kBlenderKey] = "";
  settings["open_project"] = "temp.json";
  settings[kFinishedKey] = json::array();
  settings["Rendering"] = false;
  settings["frame_number"] = json::array({0, 256});
  render_list(settings) = json::object();
  json_files::write(kSettingsFile, settings);
  return warning;
}

}  // namespace functions
