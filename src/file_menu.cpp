#include "file_menu.h"

#include "functions/add_project.h"
#include "functions/preferences.h"
#include "functions/render.h"
#include "functions/session.h"
#include "functions/session_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <package_info.h>

#include <cctype>
#include <functional>

namespace file_menu {
namespace {

// A cascade of `menubar` labelled `label`, without a tear-off line; Alt
// and its first letter open it.
std::string cascade(const std::string& menubar, const std::string& label) {
  std::string menu = tk::create("menu", menubar, "", {{"tearoff", 0}});
  tk::call({menubar, "add", "cascade", "-label", label, "-menu", menu, "-underline", 0});
  return menu;
}

// An entry whose letter at `key` (an index into `label`, -1 for none) is
// its access key while the menu is open.
void entry(const std::string& menu, const std::string& label, int key,
           std::function<void()> fn = {}) {
  tk::Args argv = {menu, "add", "command", "-label", label, "-underline", key};
  if (fn) argv.insert(argv.end(), {"-command", tk::command([fn](const auto&) { fn(); }, menu)});
  tk::call(argv);
}

// An entry with a shortcut, Ctrl and `letter`, shown beside its label and
// taken anywhere in `root`'s window (not in the program's dialogs, which
// are windows of their own).
void shortcut_entry(const std::string& menu, const std::string& root, const std::string& label,
                    char letter, std::function<void()> fn) {
  const std::string lower(1, static_cast<char>(std::tolower(letter)));
  const std::string upper(1, static_cast<char>(std::toupper(letter)));
  entry(menu, label, 0, fn);
  tk::call({menu, "entryconfigure", "end", "-accelerator", "Ctrl+" + upper});
  // With Caps Lock on the key comes as the capital letter.
  for (const std::string& key : {lower, upper})
    tk::bind(root, "<Control-Key-" + key + ">", [fn](const auto&) { fn(); });
}

// Help > About...: the program's name and version.
void show_about() {
  tk::message_box("info", "About Render Manager",
                  RM_PRODUCT_NAME "\nVersion " RM_VERSION_TEXT "\n" RM_COPYRIGHT
                  "\n\nQueues Blender projects and renders them, with a preview of the "
                  "latest frame.");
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
  shortcut_entry(file, root, "New", 'n', [root] { functions::open_project("New", root); });
  shortcut_entry(file, root, "Open", 'o', [root] { functions::open_project("Open", root); });
  shortcut_entry(file, root, "Save", 's', [root] { functions::save_project(root); });
  tk::call({file, "add", "separator"});
  entry(file, "Exit", 1, [] { exit_program(); });

  std::string edit = cascade(menubar, "Edit");
  entry(edit, "Clear Queue", 0);
  entry(edit, "Preferences", 0, [root] { functions::open_preferences(root); });
  tk::call({edit, "add", "separator"});
  entry(edit, "Cut", 2);

  std::string help = cascade(menubar, "Help");
  entry(help, "Help Index", 0);
  entry(help, "About...", 0, [] { show_about(); });

  tk::configure(root, {{"menu", menubar}});
}

}  // namespace file_menu
