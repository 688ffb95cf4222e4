#include "functions/frame_selection.h"

#include "core/frame_lists.h"
#include "core/render_settings.h"
#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "properties.h"
#include "style.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <iostream>

namespace functions {
namespace {

const pictures::Size kToggleSize{100, 35};

// A mode change writes the row's frame list into its queue entry, and into
// the render list where the row is ticked: a row renders only when its box
// shows it. A path whose row is gone stays out of both.
bool set_frame_list(const std::string& path, const json& frame_list) {
  json& que = project["que"];
  if (!que.contains(path)) return false;
  que[path]["frame_list"] = frame_list;
  if (que[path].value("status", false)) render_list(project)[path] = frame_list;
  mark_unsaved();
  return true;
}

// Frames chosen for a row are frames to render: an unticked project is
// ticked, as a click on its box would tick it, and its box shows it when the
// row is on screen.
void tick_row(const std::string& toggle, const std::string& path) {
  if (project["que"][path].value("status", false)) return;
  tick_project(path, true);
  const json* variable = tk::exists(toggle) ? tk::get_value(toggle, "tick") : nullptr;
  if (variable && variable->is_string()) tk::set_var(variable->get<std::string>(), "1");
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// "Project: shot_010 (frames 1 to 250)", from the row's queue entry.
std::string project_line(const std::string& path) {
  const json& que = project["que"];
  if (!que.contains(path)) return "";
  const json& entry = que[path];
  std::string line = "Project: " + entry.value("project_name", std::string());
  const std::string words =
      frame_lists::read_range_text(render_settings::frames_text(entry)).words;
  if (!words.empty()) line += " (frames " + words + ")";
  return line;
}

void open_dialog(const std::string& table, const std::string& toggle, const std::string& label,
                 const std::string& path) {
  const std::string& bg = properties::colors("bg");
  // A child of the render table, so that clearing the table closes it too.
  std::string dialog = tk::create("toplevel", table, "",
                                  {{"bg", bg}, {"height", 300}, {"width", 400},
                                   {"padx", 10}, {"pady", 10}});
  tk::call({"wm", "title", dialog, "Enter Specific frames to render"});
  tk::pack(tk::create("label", dialog, "",
                      {{"text", "Enter Specific frames to render "}, {"bg", bg},
                       {"font", properties::get_font("h2")}}),
           {{"fill", "x"}, {"expand", 1}});
  tk::pack(tk::create("label", dialog, "",
                      {{"text", "seperated by commer i.e 1,40,50"}, {"bg", bg},
                       {"fg", "#5ddcf0"}}),
           {{"fill", "x"}, {"expand", 1}});
  // Which project the frames are for, and the frames it has.
  tk::pack(tk::create("label", dialog, "project",
                      {{"text", project_line(path)}, {"bg", bg}, {"fg", "#fff"}}),
           {{"fill", "x"}, {"expand", 1}});
  std::string error = tk::create("label", dialog, "",
                                 {{"text", "Incorrect Format"}, {"fg", "yellow"},
                                  {"bg", "red"}, {"padx", 10}, {"pady", 10}});
  std::string entry = tk::create("entry", dialog);
  tk::pack(entry);
  tk::call({"focus", entry});
  // Ok and Cancel side by side; Cancel, like Escape, closes and changes nothing.
  std::string buttons = tk::create("frame", dialog, "buttons", {{"bg", bg}});
  std::string ok = tk::create("button", buttons, "ok", {{"text", "Ok"}, {"padx", 10}, {"pady", 10}});
  tk::on_command(ok, [=] { verify_format(dialog, toggle, label, error, entry, path); });
  std::string cancel = tk::create("button", buttons, "cancel",
                                  {{"text", "Cancel"}, {"padx", 10}, {"pady", 10}});
  tk::on_command(cancel, [dialog] { tk::destroy(dialog); });
  tk::pack(ok, {{"side", "left"}, {"padx", 5}});
  tk::pack(cancel, {{"side", "left"}, {"padx", 5}});
  tk::pack(buttons);
  tk::bind_dialog_keys(dialog, ok);
  tk::place_dialog(dialog, table);
}

}  // namespace

void enter_image_frames(const std::string& table, const std::string& toggle_name,
                        const std::string& label_name, const std::string& path) {
  std::string toggle = tk::child(table, toggle_name);
  std::string label = tk::child(table, label_name);
  const json* state = tk::get_value(toggle, "state");
  if (state && *state == "Animation") {
    open_dialog(table, toggle, label, path);
    return;
  }
  tk::show_photo(toggle, "image", style::get_icons("animation_toggle", kToggleSize));
  tk::set_value(toggle, "state", "Animation");
  set_frame_list(path, "Animation");
  set_frame_list_text(label, "Animation");
  std::cout << "Animation" << std::endl;
}

void verify_format(const std::string& dialog, const std::string& toggle,
                   const std::string& label, const std::string& error_label,
                   const std::string& entry, const std::string& path) {
  const std::string text = tk::call({entry, "get"});
  auto frames = frame_lists::parse(text);
  if (!frames) {
    // A frame Blender cannot render is named; anything else is a format error.
    const std::string above = frame_lists::first_above_blender_range(text);
    tk::configure(error_label,
                  {{"text", above.empty() ? std::string("Incorrect Format")
                                          : "Frame " + above + " is above " +
                                                std::to_string(frame_lists::kLastBlenderFrame) +
                                                ", the last frame Blender can render"}});
    // Packed once: a second wrong Ok leaves the one label where it is.
    if (tk::manager(error_label).empty()) tk::pack(error_label);
    return;
  }
  tk::call({"pack", "forget", error_label});
  tk::destroy(dialog);
  json frame_list = json::array();
  for (const auto& frame : *frames) frame_list.push_back(frame);
  // The row may have been removed while its dialog stayed open; one
  // scrolled out of view takes the frames all the same, and shows them when
  // it is built again.
  if (!set_frame_list(path, frame_list)) return;
  tick_row(toggle, path);
  std::vector<std::string> quoted;
  for (const auto& frame : *frames) quoted.push_back("'" + frame + "'");
  std::cout << "[" << joined(quoted, ", ") << "]" << std::endl;
  if (!tk::exists(toggle) || !tk::exists(label)) return;
  set_frame_list_text(label, frame_lists::compact(*frames, ","));
  tk::show_photo(toggle, "image", style::get_icons("image_toggle", kToggleSize));
  tk::configure(toggle, {{"state", "normal"}});
  tk::set_value(toggle, "state", frame_list);
}

}  // namespace functions
