#include "functions/frame_selection.h"

#include "functions/queue_rows.h"
#include "functions/session.h"
#include "properties.h"
#include "style.h"
#include "tk/tk.h"

#include <iostream>

namespace functions {
namespace {

const pictures::Size kToggleSize{100, 35};

// A mode change writes the row's frame list into its queue entry and into the
// render list, ticked or not. A path whose row is gone stays out of both.
bool set_frame_list(const std::string& path, const json& frame_list) {
  json& que = project["que"];
  if (!que.contains(path)) return false;
  que[path]["frame_list"] = frame_list;
  project["Que_list"][path] = frame_list;
  return true;
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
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
  std::string error = tk::create("label", dialog, "",
                                 {{"text", "Incorrect Format"}, {"fg", "yellow"},
                                  {"bg", "red"}, {"padx", 10}, {"pady", 10}});
  std::string entry = tk::create("entry", dialog);
  tk::pack(entry);
  tk::call({"focus", entry});
  std::string ok = tk::create("button", dialog, "", {{"text", "Ok"}, {"padx", 10}, {"pady", 10}});
  tk::configure(ok, {{"command", tk::command(
                                     [=](const auto&) {
                                       verify_format(dialog, toggle, label, error, entry, path);
                                     },
                                     ok)}});
  tk::pack(ok);
}

}  // namespace

std::optional<std::vector<std::string>> parse_frames(const std::string& text) {
  std::vector<std::string> frames(1);
  for (char c : text) {
    if (c == ' ') continue;
    if (c == ',') {
      frames.emplace_back();
      continue;
    }
    // Only ASCII digits: Blender reads these texts as frame numbers.
    if (c < '0' || c > '9') return std::nullopt;
    frames.back() += c;
  }
  for (const auto& frame : frames)
    if (frame.empty()) return std::nullopt;
  return frames;
}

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
  auto frames = parse_frames(tk::call({entry, "get"}));
  if (!frames) {
    // Packed once: a second wrong Ok leaves the one label where it is.
    if (tk::manager(error_label).empty()) tk::pack(error_label);
    return;
  }
  tk::call({"pack", "forget", error_label});
  tk::destroy(dialog);
  // The row may have been removed while its dialog stayed open.
  if (!tk::exists(toggle) || !tk::exists(label)) return;
  json frame_list = json::array();
  for (const auto& frame : *frames) frame_list.push_back(frame);
  if (!set_frame_list(path, frame_list)) return;
  set_frame_list_text(label, joined(*frames, ","));
  tk::show_photo(toggle, "image", style::get_icons("image_toggle", kToggleSize));
  tk::configure(toggle, {{"state", "normal"}});
  tk::set_value(toggle, "state", frame_list);
  std::vector<std::string> quoted;
  for (const auto& frame : *frames) quoted.push_back("'" + frame + "'");
  std::cout << "[" << joined(quoted, ", ") << "]" << std::endl;
}

}  // namespace functions
