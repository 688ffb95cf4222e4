/*
 * Starts, opens, saves and restores sessions by moving the queue between session files and the
 * global record. New and Open first ask whether the present queue may go, then reset the program's
 * data, clear the table and refill the record. Open and the restore at start-up share one checked
 * read, so a file that fails it leaves the current session in place. Titles are set last, which
 * also clears the unsaved mark.
 */
#include "functions/session_files.h"

#include <stdexcept>

#include "core/file_checks.h"
#include "core/platform.h"
#include "functions/navigation.h"
#include "functions/queue_rows.h"
#include "functions/render.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace functions {
namespace {

std::string table_of(const std::string& root) {
  return addresses::seen_from(root, addresses::main_window(), addresses::render_table());
}

std::string notebook_of(const std::string& root) {
  return addresses::seen_from(root, addresses::main_window(), addresses::notebook());
}

// The session file at `path`, or a message telling why it cannot be opened.
Result<json> read_session_file(const std::string& path) {
  try {
    std::optional<json> file = read_json(path);
    if (!file) return Outcome::failure("The file does not exist.");
    if (Outcome checked = file_checks::check_session(*file); !checked) return checked;
    return std::move(*file);
  } catch (const std::exception& e) {
    return Outcome::failure(e.what());
  }
}

// Asks before the queue is given up for `what` ("start a new session") when
// it holds unsaved changes or a render runs; true to go on.
bool may_replace_queue(const std::string& what) {
  // An emptied queue has nothing to lose, so its unsaved mark alone raises no question; a running
  // render does even then.
  const bool unsaved = has_unsaved_changes() && !project["que"].empty();
  const bool rendering = render_in_progress();
  if (!unsaved && !rendering) return true;
  std::string message;
  if (unsaved) message = "The queue has changes that are not saved. ";
  if (rendering) message += "A render is running; it will stop. ";
  message += "Discard the queue and " + what + "?";
  return tk::message_box("warning", "Unsaved Changes", message, "yesno") == "yes";
}

void new_session(const std::string& root) {
  if (!may_replace_queue("start a new session")) return;
  project["que"] = json::object();
  render_list(project) = json::object();
  project["save_file"] = "";
  project["open_project"] = kScratchFile;
  reset_program_data();
  clear_all(table_of(root));
  set_session_title("untitled");
}

void open_session(const std::string& root) {
  select_tab(1, notebook_of(root));
  if (!may_replace_queue("open another session")) return;
  const std::string path = tk::call({"tk_getOpenFile", "-title", "Open Session", "-filetypes",
                                     tk::file_types("session file", "*.json"), "-initialdir", recent_folder});
  recent_folder = platform::from_path(platform::to_path(path).parent_path());
  if (path.empty()) return;

  // Only a real session file may clear the current one.
  Result<json> opened = read_session_file(path);
  // Up to here the queue and the table are untouched, so a refused file costs the user nothing.
  if (!opened) {
    tk::message_box("error", "Error Opening Session",
                    platform::shown_path(path) + " is not a session file that can be opened.\n\n" + opened.reason());
    return;
  }
  json file = std::move(opened.value());

  const std::string table = table_of(root);
  reset_program_data();
  clear_all(table);
  project["open_project"] = path;
  project["que"] = file["que"];
  render_list(project) = render_list(file);
  int n = 1;
  for (const auto& [project_path, entry] : project["que"].items())
    draw_que(table, n++, project_path);
  // n is already one past the last row drawn: three projects take rows 1 to 3 and the next one
  // added gets 4.
  row_id = n;
  // Comes after the rows are drawn, so that the freshly opened session ends up without the unsaved
  // mark.
  set_session_title(path);
}

}  // namespace

void restore_rendered_session() {
  Result<json> scratch = read_session_file(kScratchFile);
  // Without a readable scratch session the record stays as it was, and no message is shown.
  if (!scratch) return;
  const json& file = scratch.value();
  // A key the file lacks keeps its present value in the record.
  for (const char* key : {"que", kRenderListKey.c_str(), "open_project", "save_file"})
    if (file.contains(key)) project[key] = file[key];
  // No rows are drawn here, so the next number comes from the queue's size: 3 projects give 4.
  row_id = static_cast<int>(project["que"].size()) + 1;
  const json& opened = project["open_project"];
  // The scratch file is not a name the user chose, so a session opened from it leaves the title
  // alone.
  if (opened.is_string() && opened != kScratchFile) set_session_title(opened.get<std::string>());
}

void open_project(const std::string& open_type, const std::string& root) {
  if (open_type == "New") new_session(root);
  if (open_type == "Open") open_session(root);
}

void save_project(const std::string&) {
  std::string path =
      tk::call({"tk_getSaveFile", "-title", "Save Session", "-filetypes", tk::file_types("session file", "*.json")});
  // An empty path means the dialog was cancelled.
  if (path.empty()) return;
  if (!path.ends_with(".json")) path += ".json";
  try {
    write_json(path, project);
  } catch (const std::exception& e) {
    tk::message_box("error", "Error Saving Session",
               "The session could not be saved to " + platform::shown_path(path) + ".\n\n" + e.what());
    // The unsaved mark stays after a failed write, so New and Open still ask before a queue with
    // projects is dropped.
    return;
  }
  set_session_title(path);
}

}  // namespace functions
