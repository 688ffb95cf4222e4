#include "file_menu.h"

#include "functions/add_project.h"
#include "functions/preferences.h"
#include "functions/render.h"
#include "functions/session.h"
#include "functions/session_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <functional>

namespace file_menu {
namespace {

// A cascade of `menubar` labelled `label`, without a tear-off line.
std::string cascade(const std::string& menubar, const std::string& label) {
  std::string menu = tk::create("menu", menubar, "", {{"tearoff", 0}});
  tk::call({menubar, "add", "cascade", "-label", label, "-menu", menu});
  return menu;
}

void entry(const std::string& menu, const std::string& label, std::function<void()> fn = {}) {
  if (!fn) {
    tk::call({menu, "add", "command", "-label", label});
    return;
  }
  tk::call({menu, "add", "command", "-label", label, "-command",
            tk::command([fn](const auto&) { fn(); }, menu)});
}

}  // namespace

namespace {

// A queue with changes that are not saved is not lost at closing without a
// word: Yes saves it first (and a save that did not happen keeps the program
// open), No closes without it, Cancel keeps the program open.
bool may_close_with_queue() {
  if (!functions::has_unsaved_changes() || functions::project["que"].empty()) return true;
  const std::string answer = tk::message_box(
      "warning", "Unsaved Changes",
      "The queue has changes that are not saved. Save them before closing?", "yesnocancel");
  if (answer == "cancel") return false;
  if (answer == "yes") functions::save_project(".");
  return answer == "no" || !functions::has_unsaved_changes();
}

}  // namespace

void exit_program() {
  if (!may_close_with_queue()) return;
  if (functions::render_in_progress()) {
    std::string answer = tk::message_box(
        "question", "Render Running",
        "A render is running. Leave it rendering in the background after the program "
        "closes?\n\nYes: it goes on. No: stop it. Cancel: keep the program open.",
        "yesnocancel");
    if (answer == "cancel") return;
    if (answer == "no") functions::stop_queued("", "");
  }
  // No reading Blender outlives the window.
  functions::cancel_reading();
  tk::quit();
}

void draw_file_menu(const std::string& root) {
  std::string menubar = tk::create("menu", root);

  std::string file = cascade(menubar, "File");
  entry(file, "New", [root] { functions::open_project("New", root); });
  entry(file, "Open", [root] { functions::open_project("Open", root); });
  entry(file, "Save", [root] { functions::save_project(root); });
  tk::call({file, "add", "separator"});
  entry(file, "Exit", [] { exit_program(); });

  std::string edit = cascade(menubar, "Edit");
  entry(edit, "Clear Queue");
  entry(edit, "Preferences", [root] { functions::open_preferences(root); });
  tk::call({edit, "add", "separator"});
  entry(edit, "Cut");

  std::string help = cascade(menubar, "Help");
  entry(help, "Help Index");
  entry(help, "About...");

  tk::configure(root, {{"menu", menubar}});
}

}  // namespace file_menu
