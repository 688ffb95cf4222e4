#include "functions/working_files.h"

#include "core/file_names.h"
#include "core/json_files.h"
#include "core/platform.h"
#include "functions/session.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace functions {

void write_json(const std::string& path, const json& data) {
  if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0) return;
  json_files::write(path, data);
}

std::optional<json> read_json(const std::string& path) { return json_files::read(path); }

void write_new_json_file(const json& data, const std::string& path) {
  json_files::write(path, data);
}

json read_object(const std::string& path) {
  try {
    std::optional<json> value = read_json(path);
    if (value && value->is_object()) return *value;
  } catch (const std::exception& e) {
    std::cerr << path << ": " << e.what() << std::endl;
  }
  return json::object();
}

json read_settings() {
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
    settings["open_project"] = project["open_project"];
    settings["Que_list"] = project["Que_list"];
    settings["que"] = project["que"];
  });
}

void save_settings(const std::string&) { save_project_data(); }

void reset_program_data() {
  project["que"] = json::object();
  project["Que_list"] = json::object();
  project["app_rendering"] = false;
  update_settings([](json& settings) {
    settings["rendering_stage"] = "QUEUED";
    settings["rendering"] = "None";
    settings["preview_frame"] = file_names::join({"img", "frame_preview.jpg"});
    settings["frame_number"] = json::array({0, 256});
    settings["Que_list"] = json::object();
    settings["que"] = json::object();
    settings["finished"] = json::array();
    settings["open_project"] = project["open_project"];
  });
  write_json(kScratchFile, project);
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
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string stamped = plain + "-" + stamp;
  std::string name = stamped;
  for (int n = 2; fs::exists(name, ec); ++n) name = stamped + "-" + std::to_string(n);
  return name;
}

}  // namespace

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
    if (ec) throw std::runtime_error("cannot keep settings.json aside: " + ec.message());
    warning = "The settings file could not be read and was kept as " + kept + "; "
              "a fresh one was created. You may need to locate Blender again.\n\n" + warning;
  }
  json settings = json::object();
  settings["blend_app"] = "";
  settings["open_project"] = "temp.json";
  settings["finished"] = json::array();
  settings["Rendering"] = false;
  settings["frame_number"] = json::array({0, 256});
  settings["Que_list"] = json::object();
  json_files::write(kSettingsFile, settings);
  return warning;
}

}  // namespace functions
