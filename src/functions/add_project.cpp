#include "functions/add_project.h"

#include "core/platform.h"
#include "functions/blender_commands.h"
#include "functions/file_checks.h"
#include "functions/queue_rows.h"
#include "functions/row_window.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace functions {
namespace {

bool ask_yes_no(const std::string& title, const std::string& message) {
  return tk::message_box("warning", title, message, "yesno") == "yes";
}

// The watch cursor on the main window while Blender runs, restored however
// the run ends.
class BusyCursor {
 public:
  BusyCursor() : previous_(tk::cget(".", "cursor")) {
    tk::configure(".", {{"cursor", "watch"}});
    tk::call({"update", "idletasks"});  // show it before the window blocks
  }
  ~BusyCursor() {
    try {
      tk::configure(".", {{"cursor", previous_}});
    } catch (const tk::Error&) {
      // The main window is gone; there is no cursor to restore.
    }
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  std::string previous_;
};

std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : json_text::dump(value);
}

// A temporary file that takes what Blender prints while it reads a project,
// so that a failure can show Blender's own words; removed with the object.
class BlenderOutput {
 public:
  BlenderOutput() {
    static std::atomic<int> counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("render_manager_blender_" + std::to_string(platform::process_id()) + "_" +
             std::to_string(++counter) + ".log");
  }
  ~BlenderOutput() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  BlenderOutput(const BlenderOutput&) = delete;
  BlenderOutput& operator=(const BlenderOutput&) = delete;
  std::string path() const { return platform::from_path(path_); }

  // The last non-empty lines Blender printed, as a paragraph for a message
  // box, or "" when it printed nothing.
  std::string last_lines() const {
    const size_t kLines = 8, kWidth = 200;
    std::ifstream in(path_, std::ios::binary);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      if (line.size() > kWidth) line = line.substr(0, kWidth) + "...";
      lines.push_back(line);
      if (lines.size() > kLines) lines.pop_front();
    }
    if (lines.empty()) return "";
    std::string text = "\n\nBlender's last lines:";
    for (const auto& line : lines) text += "\n" + line;
    return text;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

void check_for_blender_app() {
  json settings = read_settings();
  if (!settings.contains("blend_app")) {
    if (ask_yes_no("Setup",
                   "Lets setup everything first,Help Us Locate the  blender App "
                   "(\"blender.exe\") file first"))
      locate_blender();
  } else if (settings["blend_app"] == "") {
    if (ask_yes_no("App Setup is incomplete",
                   "Help Us Locate the blender App (\"blender.exe\") file first"))
      locate_blender();
  } else if (!settings["blend_app"].is_string() ||
             !platform::is_executable_file(settings["blend_app"].get<std::string>())) {
    // Blender was moved, uninstalled or upgraded into another folder: ask
    // again rather than fail at every add and render.
    std::string stored = text_of(settings["blend_app"]);
    if (ask_yes_no("Blender not found", "The stored Blender executable \"" + stored +
                                            "\" no longer runs. Locate the Blender "
                                            "executable again?"))
      locate_blender();
  }
}

std::string ask_for_blender() {
#ifdef _WIN32
  const tk::Obj types = tk::file_types("Blender", "*.exe");
  std::string start_dir = "\\";
#else
  // Blender's executable has no ending outside Windows.
  const tk::Obj types = tk::file_types("All files", "*");
  std::string start_dir = "/";
#endif
  // Open on the Blender in use, or else on one installed the usual way.
  json stored = read_settings().value("blend_app", json(""));
  std::string start_file;
  if (stored.is_string() && platform::is_executable_file(stored.get<std::string>()))
    start_file = stored.get<std::string>();
  else
    start_file = platform::find_blender();
  tk::Args argv = {"tk_getOpenFile", "-title", "Select Blender Installation", "-filetypes",
                   types};
  if (start_file.empty()) {
    argv.insert(argv.end(), {"-initialdir", start_dir});
  } else {
    std::filesystem::path file = platform::to_path(start_file);
    argv.insert(argv.end(), {"-initialdir", platform::from_path(file.parent_path()),
                             "-initialfile", platform::from_path(file.filename())});
  }
  return tk::call(argv);
}

void locate_blender() {
  std::string answer = ask_for_blender();
  update_settings([&answer](json& settings) { settings["blend_app"] = answer; });
}

json get_blend_data(const std::string& path) {
  check_for_blender_app();
  json blender = read_settings().value("blend_app", json(""));
  if (!blender.is_string() || blender.get<std::string>().empty())
    throw std::runtime_error("Blender is not set up, so " + path +
                             " could not be read. Locate the Blender executable when asked, "
                             "then add the project again.");
  BlenderOutput output;
  platform::RunResult run;
  {
    BusyCursor busy;
    run = platform::run_and_wait(extract_command(blender.get<std::string>(), path),
                                 output.path());
  }
  if (!run.started)
    throw std::runtime_error("Blender (" + blender.get<std::string>() +
                             ") could not be started to read " + path + ": " + run.error);
  if (run.exit_status != 0)
    throw std::runtime_error(
        "Blender failed while reading " + path +
        (run.exit_status < 0 ? " (it was stopped by a signal)."
                             : " (exit status " + std::to_string(run.exit_status) + ").") +
        output.last_lines());
  json settings = read_settings();
  json record = settings.contains("que") && settings["que"].is_object() &&
                        settings["que"].contains(path)
                    ? settings["que"][path]
                    : json();
  if (std::string fault = record_fault(record); !fault.empty())
    throw std::runtime_error("Blender ended without leaving the project's data for " + path +
                             " (" + fault + ")." + output.last_lines());
  return record;
}

void add_project(const std::string& table) {
  if (!project.contains("open_project") || project["open_project"] == "")
    project["open_project"] = "temp.json";
  std::string path =
      tk::call({"tk_getOpenFile", "-title", "Select A Blend Project", "-initialdir",
                recent_folder, "-filetypes", tk::file_types("Blend file", "*.blend")});
  recent_folder = platform::from_path(platform::to_path(path).parent_path());
  if (path.empty()) return;
  if (project["que"].contains(path)) {
    tk::message_box("error", "Error Adding Project", path + "Project Already Queued");
    return;
  }
  json data;
  try {
    data = get_blend_data(path);
  } catch (const std::exception& e) {
    tk::message_box("error", "Error Adding Project", e.what());
    return;
  }
  json entry = json::object();
  entry["project_name"] = data["project_name"];
  entry["frames"] = frames_text(data["frames"]);
  entry["animation"] = true;
  entry["frame_list"] = "Animation";
  entry["render_engine"] = data["render_engine"];
  entry["output_folder"] = data["output_folder"];
  entry["status"] = false;
  entry["render_status"] = "waiting";
  entry["blender_app"] = data["blender_app"];
  project["que"][path] = entry;
  write_json(kScratchFile, project);
  draw_que(table, row_id, path);
  show_last_row(table);
  ++row_id;
  mark_unsaved();
}

}  // namespace functions
