#include "file_menu.h"

#include "functions/preferences.h"
#include "functions/session_files.h"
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

void draw_file_menu(const std::string& root) {
  std::string menubar = tk::create("menu", root);

  std::string file = cascade(menubar, "File");
  entry(file, "New", [root] { functions::open_project("New", root); });
  entry(file, "Open", [root] { functions::open_project("Open", root); });
  entry(file, "Save", [root] { functions::save_project(root); });
  tk::call({file, "add", "separator"});
  entry(file, "Exit", [] { tk::quit(); });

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
