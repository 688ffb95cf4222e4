#include "functions/frame_selection.h"

#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/working_files.h"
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
  render_list(project)[path] = frame_list;
  mark_unsaved();
  return true;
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
  std::string frames = entry.value("frames", std::string());
  size_t open = frames.find('('), close = frames.rfind(')');
  if (open != std::string::npos && close != std::string::npos && open < close)
    line += " (frames " + frames.substr(open + 1, close - open - 1) + ")";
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
  std::string ok = tk::create("button", dialog, "", {{"text", "Ok"}, {"padx", 10}, {"pady", 10}});
  tk::configure(ok, {{"command", tk::command(
                                     [=](const auto&) {
                                       verify_format(dialog, toggle, label, error, entry, path);
                                     },
                                     ok)}});
  tk::pack(ok);
  // Enter presses Ok; Escape closes the dialog and changes nothing.
  tk::bind(dialog, "<Return>", [ok](const auto&) {
    if (tk::exists(ok)) tk::call({ok, "invoke"});
  }, {}, dialog);
  tk::bind(dialog, "<KP_Enter>", [ok](const auto&) {
    if (tk::exists(ok)) tk::call({ok, "invoke"});
  }, {}, dialog);
  tk::bind(dialog, "<Escape>", [dialog](const auto&) {
    if (tk::exists(dialog)) tk::destroy(dialog);
  }, {}, dialog);
}

}  // namespace

std::optional<std::vector<std::string>> parse_frames(const std::string& text) {
  std::vector<std::string> frames;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    // A number, or two joined by "-"; blanks only around them, never inside
    // ("1 2" is no frame 12).
    std::vector<std::string> numbers(1);
    bool blank_after_digit = false;
    for (char c : item) {
      if (c == ' ') {
        blank_after_digit = !numbers.back().empty();
      } else if (c == '-') {
        numbers.emplace_back();
        blank_after_digit = false;
      } else if (c >= '0' && c <= '9' && !blank_after_digit) {
        // Only ASCII digits: Blender reads these texts as frame numbers.
        numbers.back() += c;
      } else {
        return std::nullopt;
      }
    }
    for (const auto& number : numbers)
      if (number.empty()) return std::nullopt;
    if (numbers.size() == 1) {
      frames.push_back(numbers[0]);
    } else if (numbers.size() == 2) {
      if (numbers[0].size() > 9 || numbers[1].size() > 9) return std::nullopt;
      long first = std::stol(numbers[0]), last = std::stol(numbers[1]);
      if (first > last || static_cast<size_t>(last - first) >= kMaxFrames) return std::nullopt;
      for (long frame = first; frame <= last; ++frame) frames.push_back(std::to_string(frame));
    } else {
      return std::nullopt;
    }
    if (frames.size() > kMaxFrames) return std::nullopt;
    if (comma == std::string::npos) return frames;
    start = comma + 1;
  }
}

std::string compact_frames(const std::vector<std::string>& frames,
                           const std::string& separator) {
  auto number = [](const std::string& frame, long& value) {
    if (frame.empty() || frame.size() > 9 || (frame.size() > 1 && frame[0] == '0')) return false;
    for (char c : frame)
      if (c < '0' || c > '9') return false;
    value = std::stol(frame);
    return true;
  };
  std::string out;
  for (size_t i = 0; i < frames.size();) {
    // A run of three or more frames that follow one another reads "a-b".
    size_t end = i + 1;
    long first = 0, value = 0;
    if (number(frames[i], first))
      while (end < frames.size() && number(frames[end], value) &&
             value == first + static_cast<long>(end - i))
        ++end;
    if (end - i < 3) end = i + 1;
    out += (out.empty() ? "" : separator) + frames[i];
    if (end > i + 1) out += "-" + frames[end - 1];
    i = end;
  }
  return out;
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
  set_frame_list_text(label, compact_frames(*frames, ","));
  tk::show_photo(toggle, "image", style::get_icons("image_toggle", kToggleSize));
  tk::configure(toggle, {{"state", "normal"}});
  tk::set_value(toggle, "state", frame_list);
  std::vector<std::string> quoted;
  for (const auto& frame : *frames) quoted.push_back("'" + frame + "'");
  std::cout << "[" << joined(quoted, ", ") << "]" << std::endl;
}

}  // namespace functions
