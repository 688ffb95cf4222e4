#include "functions/preferences.h"

#include "core/farm.h"
#include "core/slurm_farm.h"
#include "core/unattended.h"
#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/render.h"
#include "functions/working_files.h"
#include "properties.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <cctype>
#include <tuple>
#include <vector>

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
    const std::string blender = stored_blender(read_settings()).path();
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
  tk::on_command(change, [refresh, change] {
    // Cancelling keeps the Blender in use.
    // The file dialog belongs to Preferences, which stays above the main
    // window once it closes.
    const std::string dialog = tk::call({"winfo", "toplevel", change});
    std::string chosen = ask_for_blender(dialog);
    if (tk::exists(dialog)) {
      tk::call({"raise", dialog});
      tk::call({"focus", dialog});
    }
    if (chosen.empty()) return;
    update_settings([&](json& settings) { store_blender(settings, chosen); });
    refresh();
  });
  tk::grid(change, {{"row", 1}, {"column", 1}, {"padx", 5}});
  tk::call({"grid", "columnconfigure", frame, 0, "-weight", 1});
  refresh();
}

// Stores what the farm section shows (the choice variable `where` and the
// field variables in the section's order) and returns the note to show.
std::string store_farm_setting(const std::string& where, const std::vector<std::string>& values) {
  farm::Settings chosen;
  chosen.kind = tk::get_var(where) == "slurm" ? "slurm" : "";
  chosen.partition = tk::get_var(values[0]);
  chosen.blender = tk::get_var(values[1]);
  chosen.extra_options = tk::get_var(values[3]);
  const std::string per_task = tk::get_var(values[2]);
  size_t used = 0;
  try {
    chosen.frames_per_task = std::stoi(per_task, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != per_task.size() || chosen.frames_per_task < 1)
    return "Frames per task must be a whole number of 1 or more.";
  if (chosen.kind == "slurm" && chosen.blender.empty())
    return "Name the Blender executable on the cluster's nodes.";
  // The program finds each task's output and job by the options it sets itself,
  // and needs sbatch to answer as soon as the job is queued.
  if (farm::RefusedOption refused = farm::refused_option(chosen.extra_options); !refused.option.empty())
    return "The option " + refused.option + " " + refused.why + "; remove it from the extra sbatch options.";
  // Stop and Check Status ask the farm the settings choose; a run that
  // started elsewhere would be lost from sight.
  if (chosen.kind != farm::settings_from(read_settings()).kind && render_in_progress())
    return "A render is running. Stop it before changing where Render runs.";
  update_settings([&](json& settings) { settings[farm::kSettingsKey] = farm::to_json(chosen); });
  return "Saved.";
}

// Where Render runs: this computer, or a Slurm cluster with its partition,
// the Blender on its nodes, the frames each task renders and further sbatch
// options. Stored under the settings file's "farm" key by Apply.
void farm_section(const std::string& frame) {
  const std::string& bg = properties::colors("bg");
  const farm::Settings now = farm::settings_from(read_settings());
  std::string where = tk::variable(frame, now.kind.empty() ? "local" : now.kind);
  int row = 0;
  for (const auto& [name, text, value] :
       {std::tuple{"local", "This computer", "local"}, {"slurm", "A Slurm cluster", "slurm"}}) {
    tk::grid(tk::create("radiobutton", frame, name,
                        {{"text", text}, {"variable", where}, {"value", value}, {"bg", bg},
                         {"fg", "#fff"}, {"selectcolor", bg}, {"activebackground", bg}}),
             {{"row", row++}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}});
  }
  struct Field {
    const char* name;
    const char* label;
    std::string value;
  };
  const Field fields[] = {
      {"partition", "Partition (empty: the cluster's default):", now.partition},
      {"blender", "Blender executable on the nodes:", now.blender},
      {"frames_per_task", "Frames per task:", std::to_string(now.frames_per_task)},
      {"sbatch_options", "Extra sbatch options (separated by blanks):", now.extra_options},
  };
  std::vector<std::string> values;
  for (const Field& field : fields) {
    tk::grid(tk::create("label", frame, "", {{"text", field.label}, {"bg", bg}, {"fg", "#fff"}}),
             {{"row", row}, {"column", 0}, {"sticky", "w"}});
    std::string entry = tk::create("entry", frame, field.name, {{"width", 36}});
    values.push_back(tk::variable(entry, field.value));
    tk::configure(entry, {{"textvariable", values.back()}});
    tk::grid(entry, {{"row", row++}, {"column", 1}, {"sticky", "we"}});
  }
  tk::grid(tk::create("label", frame, "help",
                      {{"text", "On a cluster, each ticked project is sent as one job with one "
                                "task per chunk of frames. The projects and their output "
                                "folders must lie on storage that the cluster's nodes see "
                                "under the same paths as this computer."},
                       {"bg", bg}, {"fg", "#888"}, {"justify", "left"}, {"wraplength", 480}}),
           {{"row", row++}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}});
  std::string note = tk::create("label", frame, "note",
                                {{"bg", bg}, {"fg", "yellow"}, {"anchor", "w"},
                                 {"justify", "left"}, {"wraplength", 480}});
  tk::grid(note, {{"row", row}, {"column", 0}, {"sticky", "w"}});
  std::string apply = tk::create("button", frame, "apply", {{"text", "Apply"}});
  tk::on_command(apply, [where, values, note] {
    tk::configure(note, {{"text", store_farm_setting(where, values)}});
  });
  tk::grid(apply, {{"row", row}, {"column", 1}, {"sticky", "e"}});
  tk::call({"grid", "columnconfigure", frame, 1, "-weight", 1});
}

// Reads the whole number in `text` into `into` when it lies in
// [least, most]; otherwise the note that says what is wanted.
std::string whole_number(const std::string& text, const char* what, int least, int most,
                         int& into) {
  size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Leading blanks, which stoll skips, are refused too.
  if (used == 0 || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      value < least || value > most)
    return std::string(what) + " must be a whole number from " + std::to_string(least) + " to " +
           std::to_string(most) + ".";
  into = static_cast<int>(value);
  return "";
}

// How a render run looks after itself while nobody watches: retries, the
// stall limit, a fresh Blender every N frames, and what the computer does
// when the queue is done. Stored under the settings file's "unattended" key
// by Apply.
void unattended_section(const std::string& frame) {
  const std::string& bg = properties::colors("bg");
  const unattended::Settings now = unattended::settings_from(read_settings());
  struct Field {
    const char* name;
    const char* label;
    const char* what;  // the value's name in a note
    int least, most;
    int unattended::Settings::*value;
  };
  static const Field fields[] = {
      {"retries", "Retries of a project that fails (0: none):", "Retries", 0, 100,
       &unattended::Settings::retries},
      {"stall_seconds", "Seconds without a frame or output before Blender is ended:",
       "The stall limit", 1, 604800, &unattended::Settings::stall_seconds},
      {"frames_per_blender", "A fresh Blender every this many frames (0: never):",
       "Frames per Blender", 0, 1000000, &unattended::Settings::frames_per_blender},
  };
  int row = 0;
  std::vector<std::string> values;
  for (const Field& field : fields) {
    tk::grid(tk::create("label", frame, "", {{"text", field.label}, {"bg", bg}, {"fg", "#fff"}}),
             {{"row", row}, {"column", 0}, {"sticky", "w"}});
    std::string entry = tk::create("entry", frame, field.name, {{"width", 10}});
    values.push_back(tk::variable(entry, std::to_string(now.*field.value)));
    tk::configure(entry, {{"textvariable", values.back()}});
    tk::grid(entry, {{"row", row++}, {"column", 1}, {"sticky", "w"}});
  }
  tk::grid(tk::create("label", frame, "", {{"text", "When the render is done:"}, {"bg", bg},
                                           {"fg", "#fff"}}),
           {{"row", row}, {"column", 0}, {"sticky", "w"}});
  std::string when_done = tk::variable(frame, now.when_done);
  std::string choices = tk::create("frame", frame, "when_done", {{"bg", bg}});
  for (const auto& [value, text] : {std::pair{"nothing", "do nothing"}, {"sleep", "sleep"},
                                    {"shutdown", "shut down"}})
    tk::pack(tk::create("radiobutton", choices, value,
                        {{"text", text}, {"variable", when_done}, {"value", value}, {"bg", bg},
                         {"fg", "#fff"}, {"selectcolor", bg}, {"activebackground", bg}}),
             {{"side", "left"}});
  tk::grid(choices, {{"row", row++}, {"column", 1}, {"sticky", "w"}});
  std::string note = tk::create("label", frame, "note",
                                {{"bg", bg}, {"fg", "yellow"}, {"anchor", "w"},
                                 {"justify", "left"}, {"wraplength", 480}});
  tk::grid(note, {{"row", row}, {"column", 0}, {"sticky", "w"}});
  std::string apply = tk::create("button", frame, "apply", {{"text", "Apply"}});
  tk::on_command(apply, [values, when_done, note] {
    unattended::Settings chosen;
    for (size_t i = 0; i < values.size(); ++i) {
      const Field& field = fields[i];
      const std::string wrong = whole_number(tk::get_var(values[i]), field.what, field.least,
                                             field.most, chosen.*field.value);
      if (!wrong.empty()) {
        tk::configure(note, {{"text", wrong}});
        return;
      }
    }
    chosen.when_done = tk::get_var(when_done);
    update_settings([&](json& settings) {
      settings[unattended::kSettingsKey] = unattended::to_json(chosen);
    });
    tk::configure(note, {{"text", "Saved."}});
  });
  tk::grid(apply, {{"row", row}, {"column", 1}, {"sticky", "e"}});
  tk::call({"grid", "columnconfigure", frame, 1, "-weight", 1});
}

// One framed section of the dialog for each setting, top to bottom.
struct Section {
  const char* name;   // the section frame's widget name
  const char* title;  // shown on its frame
  void (*build)(const std::string& frame);
};
const Section kSections[] = {
    {"blender", "Blender", blender_section},
    {"farm", "Where Render runs", farm_section},
    {"unattended", "Unattended renders", unattended_section},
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
  for (const Section& section : kSections) {
    std::string frame = tk::create("labelframe", dialog, section.name,
                                   {{"text", section.title}, {"bg", bg}, {"fg", "#fff"},
                                    {"padx", 10}, {"pady", 10}});
    tk::pack(frame, {{"fill", "x"}, {"pady", 5}});
    section.build(frame);
  }
  std::string close = tk::create("button", dialog, "close", {{"text", "Close"}});
  tk::on_command(close, [dialog] { tk::destroy(dialog); });
  tk::pack(close, {{"side", "right"}, {"pady", 5}});
  tk::bind(dialog, "<Escape>", [dialog](const auto&) {
    if (tk::exists(dialog)) tk::destroy(dialog);
  }, {}, dialog);
  tk::place_dialog(dialog, root);
  tk::call({"focus", dialog});
}

}  // namespace functions
