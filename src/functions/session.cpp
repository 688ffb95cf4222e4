/*
 * Holds the current session and its globals, and keeps the window title in step with the unsaved
 * mark. Changing the title or the mark goes through show_title, while init sets both without
 * drawing them. The first change after a save or an open adds the "*", and a new title removes it.
 */
#include "functions/session.h"

#include "core/platform.h"
#include "functions/working_files.h"
#include "tk/tk.h"

namespace functions {

json project;
int row_id = 1;
std::string recent_folder = "//";
std::string project_name = "Untitled";

namespace {
// The window title without the unsaved mark, and whether the mark shows.
std::string g_title = "Untitled";
bool g_unsaved = false;

void show_title() {
  // Before the window exists the title is just remembered.
  if (tk::ready() && tk::exists(".")) tk::call({"wm", "title", ".", (g_unsaved ? "*" : "") + platform::shown_path(g_title)});
}
}  // namespace

bool has_unsaved_changes() { return g_unsaved; }

void mark_unsaved() {
  if (g_unsaved) return;
  g_unsaved = true;
  show_title();
}

void set_session_title(const std::string& title) {
  g_title = title;
  g_unsaved = false;
  show_title();
}

json empty_session() {
  json record = json::object();
  record["save_file"] = "";
  record["open_project"] = "temp.json";
  record["que"] = json::object();
  record["app_rendering"] = false;
  render_list(record) = json::object();
  return record;
}

std::vector<std::string>& startup_warnings() {
  static std::vector<std::string> warnings;
  return warnings;
}

void init() {
  project_name = "Untitled";
  g_title = project_name;
  g_unsaved = false;
  project = empty_session();
  row_id = 1;
  recent_folder = "//";
  // Emptied before the settings file is created, because that step may add a warning of its own.
  startup_warnings().clear();
  std::string warning = create_settings_file();
  if (!warning.empty()) startup_warnings().push_back(warning);
}

}  // namespace functions
