#include "functions/preferences.h"

#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/working_files.h"
#include "properties.h"
#include "tk/tk.h"

namespace functions {
namespace {

// The Blender executable: what is stored, whether it runs, and a way to pick
// another one with the same locate dialog that setup uses.
void blender_section(const std::string& frame) {
  const std::string& bg = properties::colors("bg");
  tk::grid(tk::create("label", frame, "", {{"text", "Blender executable:"}, {"bg", bg},
                                           {"fg", "#fff"}}),
           {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}});
  std::string path = tk::create("entry", frame, "path", {{"width", 60}});
  std::string shown = tk::variable(path, "");
  tk::configure(path, {{"textvariable", shown}, {"state", "readonly"}});
  tk::grid(path, {{"row", 1}, {"column", 0}, {"sticky", "we"}});
  std::string note = tk::create("label", frame, "note",
                                {{"bg", bg}, {"fg", "yellow"}, {"anchor", "w"},
                                 {"justify", "left"}, {"wraplength", 480}});
  tk::grid(note, {{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}});

  auto refresh = [shown, note] {
    json stored = read_settings().value("blend_app", json(""));
    std::string blender = stored.is_string() ? stored.get<std::string>() : "";
    tk::set_var(shown, blender);
    std::string text;
    if (blender.empty())
      text = "No Blender executable is stored yet: press Change... to locate it.";
    else if (!platform::is_executable_file(blender))
      text = "This file does not exist or cannot be run: press Change... to locate Blender "
             "again.";
    tk::configure(note, {{"text", text}});
  };
  std::string change = tk::create("button", frame, "change", {{"text", "Change..."}});
  tk::configure(change, {{"command", tk::command(
                                         [refresh](const auto&) {
                                           // Cancelling keeps the Blender in use.
                                           std::string chosen = ask_for_blender();
                                           if (chosen.empty()) return;
                                           update_settings([&](json& settings) {
                                             settings["blend_app"] = chosen;
                                           });
                                           refresh();
                                         },
                                         change)}});
  tk::grid(change, {{"row", 1}, {"column", 1}, {"padx", 5}});
  tk::call({"grid", "columnconfigure", frame, 0, "-weight", 1});
  refresh();
}

// One framed section of the dialog for each setting, top to bottom.
struct Section {
  const char* name;   // the section frame's widget name
  const char* title;  // shown on its frame
  void (*build)(const std::string& frame);
};
const Section kSections[] = {
    {"blender", "Blender", blender_section},
};

}  // namespace

void open_preferences(const std::string& root) {
  if (tk::exists(kPreferencesDialog)) {
    tk::call({"raise", kPreferencesDialog});
    return;
  }
  const std::string& bg = properties::colors("bg");
  std::string dialog = tk::create("toplevel", ".", kPreferencesDialog.substr(1),
                                  {{"bg", bg}, {"padx", 10}, {"pady", 10}});
  tk::call({"wm", "title", dialog, "Preferences"});
  tk::call({"wm", "transient", dialog, root});
  for (const Section& section : kSections) {
    std::string frame = tk::create("labelframe", dialog, section.name,
                                   {{"text", section.title}, {"bg", bg}, {"fg", "#fff"},
                                    {"padx", 10}, {"pady", 10}});
    tk::pack(frame, {{"fill", "x"}, {"pady", 5}});
    section.build(frame);
  }
  std::string close = tk::create("button", dialog, "close", {{"text", "Close"}});
  tk::configure(close, {{"command", tk::command([dialog](const auto&) { tk::destroy(dialog); },
                                                close)}});
  tk::pack(close, {{"side", "right"}, {"pady", 5}});
  tk::bind(dialog, "<Escape>", [dialog](const auto&) {
    if (tk::exists(dialog)) tk::destroy(dialog);
  }, {}, dialog);
  tk::call({"focus", dialog});
}

}  // namespace functions
