// The working files shared with Blender: settings.json, app_state.json and
// the scratch session file temp.json.
#pragma once

#include "core/json_text.h"

#include <functional>
#include <optional>
#include <string>

namespace functions {

inline const std::string kSettingsFile = "settings.json";
inline const std::string kAppStateFile = "app_state.json";
inline const std::string kScratchFile = "temp.json";

// Writes `data` to `path` if the path ends with ".json"; otherwise nothing.
void write_json(const std::string& path, const json& data);
// The parsed file, or nothing when it does not exist.
std::optional<json> read_json(const std::string& path);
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
// session and render keys and the scratch session file.
void reset_program_data();

// Creates settings.json with its first keys if it does not exist. A file that
// does not parse or is no object is kept as settings.json.damaged (or, when
// that name is taken by an earlier one, under a name with the time); returns
// a message for the user in that case, else "".
std::string create_settings_file();

}  // namespace functions
