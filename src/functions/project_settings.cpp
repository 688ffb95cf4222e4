/*
 * Fills a dialog from one queue entry, turns what the user leaves in its fields into a set of
 * overrides, and stores that set in the entry. The entry is copied on opening, and the widgets'
 * handlers share one Form. Picking another scene replaces both the field contents and the saved
 * values they are measured against; these two must change together, or values of one scene would
 * count as overrides of another. Ok collects the differences, and only then does the project
 * change, so Cancel just destroys the dialog.
 */
#include "functions/project_settings.h"

#include "core/json_values.h"
#include "core/render_settings.h"
#include "core/result.h"
#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "properties.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace functions {
namespace {

using json_values::text_field;
using json_values::text_list;
using json_values::text_of;

// Stands for "no choice" in the scene and device fields: chosen_overrides compares the scene with
// it, and accepts no device text but "CPU" and "GPU".
const std::string kAsSaved = "As saved";
const std::string kAllLayers = "All (as saved)";
const std::string kFallbackText = "Fall back to CPU when no GPU is usable";

// The output formats offered: Blender's name and the one users know.
const std::pair<const char*, const char*> kFormats[] = {
    {"PNG", "PNG"},         {"JPEG", "JPEG"},         {"OPEN_EXR", "OpenEXR"},
    {"OPEN_EXR_MULTILAYER", "OpenEXR MultiLayer"},    {"TIFF", "TIFF"},
    {"FFMPEG", "FFmpeg video"}, {"AVI_JPEG", "AVI JPEG"}, {"AVI_RAW", "AVI Raw"}};

// A name missing from the table comes back unchanged, and format_named does the same the other
// way, so an unlisted format survives the trip through the dialog.
std::string format_shown(const std::string& blender_name) {
  for (const auto& [name, shown] : kFormats)
    if (blender_name == name) return shown;
  return blender_name;
}

std::string format_named(const std::string& shown) {
  for (const auto& [name, text] : kFormats)
    if (shown == text) return name;
  return shown;
}

// What the file holds for one of its scenes, as the fields show it. An entry
// of an older session recorded no scenes: then only what it has is known.
struct Saved {
  // All values are kept as the text a field would hold, so that a change is found by comparing
  // strings. Empty means that nothing was recorded.
  std::vector<std::string> cameras, layers;
  std::string camera, folder, name, format, percentage, samples, device;
};

// "/renders/shot_" as its folder and the name Blender puts before the frame.
std::pair<std::string, std::string> split_output(const std::string& output) {
  // Either separator counts, whichever comes last, since a file may have been saved on another
  // platform.
  const size_t slash = output.find_last_of("/\\");
  if (slash == std::string::npos) return {"", output};
  // A slash at position 0 is kept as the folder: "/shot_" gives "/" and "shot_", where cutting at
  // the slash would leave an empty folder.
  return {output.substr(0, slash == 0 ? 1 : slash), output.substr(slash + 1)};
}

// Gives "" for a missing value and for one that is not an integer, so a fraction is shown as not
// recorded.
std::string number_text(const json& object, const char* key) {
  const json* value = json_values::member(object, key);
  return value && value->is_number_integer() ? text_of(*value) : "";
}

Saved saved_in(const json& entry, const std::string& scene_name) {
  // Without a scene name, or when the entry has no record of that scene, the entry itself serves
  // as the record.
  const json* scene = scene_name.empty() ? nullptr : render_settings::scene_named(entry, scene_name);
  const json& record = scene ? *scene : entry;
  Saved saved;
  saved.cameras = text_list(record, "cameras");
  saved.layers = text_list(record, "view_layers");
  saved.camera = text_field(record, "camera");
  // With no output path recorded, the folder comes from the entry, not the scene's record, and the
  // name stays empty.
  if (const std::string output = text_field(record, "output"); !output.empty())
    std::tie(saved.folder, saved.name) = split_output(output);
  else
    saved.folder = text_field(entry, "output_folder");
  saved.format = format_shown(text_field(record, "file_format"));
  saved.percentage = number_text(record, "resolution_percentage");
  saved.samples = number_text(record, "samples");
  saved.device = text_field(record, "device");
  return saved;
}

// The dialog's fields, each a Tk variable, and what they were made for.
struct Form {
  std::string table, path, dialog, error;
  // These hold the names of Tk variables, not the values; the values are read with tk::get_var
  // when they are needed.
  std::string scene, camera, layer, folder, name, format, percentage, samples, device, fallback;
  std::string camera_box, layer_box;
  std::string saved_scene;  // the scene the file was saved with
  Saved shown;              // the saved values of the scene the fields show
};

// A saved "GPU" is shown as "As saved (GPU)", which differs from the plain choice "GPU"; that is
// how keeping the file's device is told from asking for one.
std::string device_as_saved(const Saved& saved) {
  return saved.device.empty() ? kAsSaved : kAsSaved + " (" + saved.device + ")";
}

// Shows the saved values of `scene` in the fields. A field the user changed
// keeps its value; the camera and view layers are the scene's own.
void show_scene(Form& form, const json& entry, const std::string& scene) {
  // A copy, because the next line overwrites form.shown while the old values are still needed to
  // tell which fields the user changed.
  const Saved before = form.shown;
  form.shown = saved_in(entry, scene);
  const Saved& now = form.shown;
  tk::configure(form.camera_box, {{"values", now.cameras}});
  // Set without looking at the user's choice, as another scene may not have that camera or view
  // layer.
  tk::set_var(form.camera, now.camera);
  std::vector<std::string> layers = {kAllLayers};
  layers.insert(layers.end(), now.layers.begin(), now.layers.end());
  tk::configure(form.layer_box, {{"values", layers}});
  tk::set_var(form.layer, kAllLayers);
  // A field counts as untouched while it equals the old scene's value. With 128 samples in the old
  // scene and 64 in the new one, "128" becomes "64", but a typed "200" stays.
  auto follow = [](const std::string& variable, const std::string& old_value,
                   const std::string& new_value) {
    if (tk::get_var(variable) == old_value) tk::set_var(variable, new_value);
  };
  follow(form.folder, before.folder, now.folder);
  follow(form.name, before.name, now.name);
  follow(form.format, before.format, now.format);
  follow(form.percentage, before.percentage, now.percentage);
  follow(form.samples, before.samples, now.samples);
  // Compared in its shown form, so "As saved (CPU)" can turn into "As saved (GPU)" while an
  // explicit "CPU" stays.
  follow(form.device, device_as_saved(before), device_as_saved(now));
}

// A whole number from `low` to `high` in `text`.
std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
  long long value = 0;
  // from_chars skips no spaces and stops at the first character that is no digit. "50%" therefore
  // ends before the text does and is refused, as are "12.5", an empty text and a number too large
  // for long long.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

bool is_absolute(const std::string& folder) {
  // Accepts a leading slash, two leading backslashes, or a drive such as "C:\" or "C:/";
  // "C:renders" and an empty text fail. The cast is needed because isalpha is undefined for
  // negative char values, which bytes of non-ASCII text can have.
  return folder.starts_with("/") || folder.starts_with("\\\\") ||
         (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
          folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/'));
}

// The folder and the name as one output path, with the folder's separator.
std::string joined_output(const std::string& folder, const std::string& name) {
  // The root folder "/" comes through here, so "/" and "shot_" join to "/shot_" without a doubled
  // slash.
  if (folder.ends_with("/") || folder.ends_with("\\")) return folder + name;
  // A backslash is used only when the folder has backslashes and no forward slash: "C:\out"
  // continues with "\", "C:/out" and mixed paths with "/".
  const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (backslashes ? "\\" : "/") + name;
}

// The overrides that the fields ask for: only what differs from the file.
// A reason when a field cannot be used.
Result<json> chosen_overrides(const Form& form) {
  // Each field adds its own key, and the first unusable one ends the function with a reason, so
  // the caller never gets a partial set.
  json overrides = json::object();
  const Saved& saved = form.shown;
  const std::string scene = tk::get_var(form.scene);
  if (!scene.empty() && scene != kAsSaved && scene != form.saved_scene) overrides["scene"] = scene;
  if (const std::string camera = tk::get_var(form.camera); !camera.empty() && camera != saved.camera)
    overrides["camera"] = camera;
  if (const std::string layer = tk::get_var(form.layer); !layer.empty() && layer != kAllLayers)
    overrides["view_layer"] = layer;
  const std::string folder = tk::get_var(form.folder), name = tk::get_var(form.name);
  // Folder and name form a single override, so changing one stores both. The checks below run only
  // after a change; a pair left as the file has it passes, whatever its form.
  if (folder != saved.folder || name != saved.name) {
    if (!is_absolute(folder))
      return Outcome::failure("Choose the output folder by its full path.");
    // A separator would move the split when the dialog opens again: "a/b" in "/out" would return
    // as folder "/out/a" and name "b".
    if (name.find_first_of("/\\") != std::string::npos)
      return Outcome::failure("The file name cannot hold a folder separator.");
    overrides["output"] = joined_output(folder, name);
  }
  // The comparison uses the shown names, but Blender's name is stored: "OpenEXR" becomes
  // "OPEN_EXR".
  if (const std::string format = format_named(tk::get_var(form.format));
      !format.empty() && tk::get_var(form.format) != saved.format)
    overrides["file_format"] = format;
  // Clearing a field that had a saved value counts as a change and is refused as no number. Where
  // nothing was saved, a blank field matches and adds no override.
  if (const std::string text = tk::get_var(form.percentage); text != saved.percentage) {
    const auto percentage = whole_number(text, 1, 32767);
    if (!percentage)
      return Outcome::failure("The resolution percentage must be a whole number from 1 to 32767.");
    overrides["resolution_percentage"] = *percentage;
  }
  if (const std::string text = tk::get_var(form.samples); text != saved.samples) {
    const auto samples = whole_number(text, 1, 16777216);
    if (!samples)
      return Outcome::failure("The samples must be a whole number from 1 to 16777216.");
    overrides["samples"] = *samples;
  }
  // Unlike the other fields, an explicit choice is stored even when it equals the file's device.
  if (const std::string device = tk::get_var(form.device); device == "CPU" || device == "GPU")
    overrides["device"] = device;
  if (tk::get_var(form.fallback) == "1") overrides["gpu_fallback"] = true;
  return overrides;
}

// The label is put into the grid at the first error and stays there; later errors only change its
// text. Row 10 is free because build fills rows 0 to 9 and puts the buttons in row 11, so a new
// field must move both.
void show_error(const Form& form, const std::string& text) {
  tk::configure(form.error, {{"text", text}});
  if (tk::manager(form.error).empty())
    tk::grid(form.error, {{"row", 10}, {"column", 0}, {"columnspan", 3}, {"sticky", "we"},
                          {"pady", 5}});
}

// Creates each variable before the widget that shows it. Handlers capture the shared pointer by
// value, because they run long after this function has returned.
void build(const std::shared_ptr<Form>& form, const json& entry) {
  const std::string& bg = properties::colors("bg");
  const std::string dialog = form->dialog;
  const json overrides = render_settings::overrides_of(entry);
  int row = 0;
  // Draws in the current row without advancing; choice and field advance it once their widget
  // stands beside the caption.
  auto caption = [&](const std::string& text) {
    tk::grid(tk::create("label", dialog, "", {{"text", text}, {"bg", bg}, {"fg", "#fff"},
                                              {"anchor", "w"}}),
             {{"row", row}, {"column", 0}, {"sticky", "w"}, {"padx", 5}, {"pady", 3}});
  };
  auto choice = [&](const std::string& name, const std::string& text, const std::string& variable,
                    const std::vector<std::string>& values) {
    caption(text);
    std::string box = tk::create("ttk::combobox", dialog, name,
                                 {{"textvariable", variable}, {"values", values},
                                  {"state", "readonly"}, {"width", 30}});
    tk::grid(box, {{"row", row++}, {"column", 1}, {"sticky", "we"}, {"padx", 5}});
    return box;
  };
  auto field = [&](const std::string& name, const std::string& text, const std::string& variable) {
    caption(text);
    std::string box = tk::create("entry", dialog, name, {{"textvariable", variable}, {"width", 32}});
    tk::grid(box, {{"row", row++}, {"column", 1}, {"sticky", "we"}, {"padx", 5}});
    return box;
  };
  auto variable = [&](const std::string& initial) { return tk::variable(dialog, initial); };

  std::vector<std::string> scenes;
  if (const json* records = json_values::member(entry, "scenes", &json::is_array))
    for (const auto& scene : *records)
      if (const std::string name = text_field(scene, "name"); !name.empty()) scenes.push_back(name);
  form->saved_scene = text_field(entry, "scene");
  // Without a recorded active scene, the first one listed is taken as the file's own.
  if (form->saved_scene.empty() && !scenes.empty()) form->saved_scene = scenes.front();
  // A scene chosen earlier decides which saved values the fields are compared with, so it must be
  // known before saved_in runs.
  const std::string scene = overrides.contains("scene") ? text_of(overrides["scene"]) : form->saved_scene;
  form->shown = saved_in(entry, scene);
  const Saved& saved = form->shown;
  // Stored overrides go before saved values, so that pressing Ok without a change keeps them: with
  // 128 samples saved and 64 chosen, the field shows "64", which still differs from 128.
  auto initial = [&](const char* key, const std::string& fallback) {
    return overrides.contains(key) ? text_of(overrides[key]) : fallback;
  };

  form->scene = variable(scenes.empty() ? kAsSaved : scene);
  std::string scene_box = choice("scene", "Scene", form->scene, scenes.empty() ? std::vector<std::string>{kAsSaved} : scenes);
  if (scenes.empty()) tk::configure(scene_box, {{"state", "disabled"}});
  form->camera = variable(initial("camera", saved.camera));
  form->camera_box = choice("camera", "Camera", form->camera, saved.cameras);
  std::vector<std::string> layers = {kAllLayers};
  layers.insert(layers.end(), saved.layers.begin(), saved.layers.end());
  form->layer = variable(initial("view_layer", kAllLayers));
  form->layer_box = choice("view_layer", "View layer", form->layer, layers);
  if (scenes.empty())
    for (const auto& box : {form->camera_box, form->layer_box})
      tk::configure(box, {{"state", "disabled"}});

  const auto [folder, name] =
      overrides.contains("output") ? split_output(text_of(overrides["output"]))
                                   : std::make_pair(saved.folder, saved.name);
  form->folder = variable(folder);
  field("folder", "Output folder", form->folder);
  std::string choose = tk::create("button", dialog, "choose", {{"text", "Choose..."}});
  tk::on_command(choose, [form] {
    const std::string chosen =
        tk::call({"tk_chooseDirectory", "-parent", form->dialog, "-title", "Output Folder",
                  "-initialdir", tk::get_var(form->folder), "-mustexist", 0});
    // tk_chooseDirectory returns an empty string when it is cancelled; the field then keeps its
    // folder.
    if (!chosen.empty()) tk::set_var(form->folder, chosen);
  });
  // field has advanced the row already, so the button goes one back to stand beside the folder.
  tk::grid(choose, {{"row", row - 1}, {"column", 2}, {"padx", 5}});
  form->name = variable(name);
  field("name", "File name", form->name);

  std::vector<std::string> formats;
  for (const auto& [_, shown] : kFormats) formats.push_back(shown);
  // A saved format outside the table is added to the list, otherwise the user could not return to
  // it after picking another.
  if (std::find(formats.begin(), formats.end(), saved.format) == formats.end() && !saved.format.empty())
    formats.push_back(saved.format);
  form->format = variable(overrides.contains("file_format")
                              ? format_shown(text_of(overrides["file_format"]))
                              : saved.format);
  choice("file_format", "File format", form->format, formats);
  form->percentage = variable(initial("resolution_percentage", saved.percentage));
  field("resolution_percentage", "Resolution %", form->percentage);
  form->samples = variable(initial("samples", saved.samples));
  std::string samples = field("samples", "Samples", form->samples);
  // Workbench has no samples to set.
  if (saved.samples.empty() && !overrides.contains("samples"))
    tk::configure(samples, {{"state", "disabled"}});
  form->device = variable(initial("device", device_as_saved(saved)));
  choice("device", "Device", form->device, {device_as_saved(saved), "CPU", "GPU"});
  form->fallback = variable(overrides.value("gpu_fallback", false) == true ? "1" : "0");
  tk::grid(tk::create("checkbutton", dialog, "gpu_fallback",
                      {{"text", kFallbackText}, {"variable", form->fallback}, {"bg", bg},
                       {"fg", "#fff"}, {"selectcolor", bg}, {"activebackground", bg}}),
           {{"row", row++}, {"column", 1}, {"columnspan", 2}, {"sticky", "w"}});

  // Created without a place in the grid, so it stays invisible until show_error needs it.
  form->error = tk::create("label", dialog, "error",
                           {{"fg", "yellow"}, {"bg", "red"}, {"padx", 10}, {"pady", 5},
                            {"wraplength", 400}});
  // Tk sends this event when the user picks from the list, not when code sets the variable; the
  // reset handler therefore calls show_scene itself.
  tk::bind(scene_box, "<<ComboboxSelected>>", [form, entry](const auto&) {
    show_scene(*form, entry, tk::get_var(form->scene));
  }, {}, scene_box);

  std::string buttons = tk::create("frame", dialog, "buttons", {{"bg", bg}});
  tk::grid(buttons, {{"row", 11}, {"column", 0}, {"columnspan", 3}, {"sticky", "e"}, {"pady", 8}});
  std::string reset = tk::create("button", buttons, "reset", {{"text", "Use the File's Settings"}});
  tk::on_command(reset, [form, entry] {
    tk::set_var(form->scene, form->saved_scene.empty() ? kAsSaved : form->saved_scene);
    show_scene(*form, entry, form->saved_scene);
    const Saved& file = form->shown;
    // show_scene leaves changed fields alone, so here the saved values are written over them
    // regardless. Nothing is stored until Ok, which then finds no differences and clears the
    // overrides.
    for (const auto& [variable, value] :
         {std::pair{form->folder, file.folder}, {form->name, file.name}, {form->format, file.format},
          {form->percentage, file.percentage}, {form->samples, file.samples},
          {form->device, device_as_saved(file)}})
      tk::set_var(variable, value);
    tk::set_var(form->fallback, "0");
  });
  std::string cancel = tk::create("button", buttons, "cancel", {{"text", "Cancel"}, {"width", 8}});
  tk::on_command(cancel, [dialog] { tk::destroy(dialog); });
  std::string ok = tk::create("button", buttons, "ok", {{"text", "Ok"}, {"width", 8}});
  tk::on_command(ok, [form] {
    const Result<json> chosen = chosen_overrides(*form);
    if (!chosen) {
      show_error(*form, chosen.reason());
      return;
    }
    // A copy of its own keeps the path valid even if destroying the dialog releases this handler
    // and the form it holds.
    const std::string dialog = form->dialog;
    set_project_overrides(form->table, form->path, chosen.value());
    tk::destroy(dialog);
  });
  for (const auto& button : {reset, cancel, ok}) tk::pack(button, {{"side", "left"}, {"padx", 4}});
  tk::bind_dialog_keys(dialog, ok);
  tk::call({"grid", "columnconfigure", dialog, 1, "-weight", 1});
}

}  // namespace

void open_project_settings(const std::string& table, const std::string& path) {
  // Checked first, because indexing a JSON object with a missing key would insert an empty entry
  // into the queue.
  if (!project["que"].contains(path)) return;
  // A copy, so that the dialog's handlers do not depend on the entry staying in the queue.
  const json entry = project["que"][path];
  // One settings dialog at a time; a child of the table, so that clearing
  // the table closes it too.
  const std::string old = tk::child(table, "render_settings");
  // The old dialog must go before the new one is created, as both use the same widget path.
  if (tk::exists(old)) tk::destroy(old);
  auto form = std::make_shared<Form>();
  form->table = table;
  form->path = path;
  form->dialog = tk::create("toplevel", table, "render_settings",
                            {{"bg", properties::colors("bg")}, {"padx", 10}, {"pady", 10}});
  tk::call({"wm", "title", form->dialog, "Render Settings: " + text_field(entry, "project_name")});
  build(form, entry);
  tk::place_dialog(form->dialog, table);
  tk::call({"focus", form->dialog});
}

bool set_project_overrides(const std::string& table, const std::string& path,
                           const json& overrides) {
  json& que = project["que"];
  // The type check matters as well: erasing or setting a key in an entry that is no object would
  // throw.
  if (!que.contains(path) || !que[path].is_object()) return false;
  json& entry = que[path];
  // Copied before the change below; a null value stands for "no overrides" on both sides of the
  // comparison.
  const json before = entry.contains(render_settings::kOverridesKey)
                          ? entry[render_settings::kOverridesKey] : json();
  // An empty set removes the key instead of storing an empty object, so an entry without overrides
  // has just one form.
  if (overrides.empty())
    entry.erase(render_settings::kOverridesKey);
  else
    entry[render_settings::kOverridesKey] = overrides;
  const json after = entry.contains(render_settings::kOverridesKey)
                         ? entry[render_settings::kOverridesKey] : json();
  // Pressing Ok without a change neither writes the scratch file nor marks the session as unsaved.
  if (before != after) {
    write_json(kScratchFile, project);
    mark_unsaved();
  }
  // Comes after the entry is updated, because the row's name and frames are drawn from the queue;
  // it does nothing when the row is not shown.
  show_row_settings(table, path);
  return true;
}

}  // namespace functions
