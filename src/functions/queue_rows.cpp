#include "functions/queue_rows.h"

#include "core/frame_lists.h"
#include "core/json_values.h"
#include "core/platform.h"
#include "core/render_settings.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/elided_label.h"
#include "functions/frame_selection.h"
#include "functions/project_settings.h"
#include "functions/row_window.h"
#include "functions/render.h"
#include "functions/render_run.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "style.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <filesystem>
#include <functional>

namespace functions {
namespace {

const char* const kRowBg = "#1c313a";
const char* const kRowFg = "#eceff1";
const char* const kOwnSettingsFg = "#ffd54f";
const char* const kActiveBg = "#33afff";
const char* const kFailedBarStyle = "failed.Horizontal.TProgressbar";
const char* const kFailedBarTag = "FailedBar";
const size_t kHeaderLabels = 11;
// Before the name of a project that renders with settings of its own.
const std::string kOwnSettingsMark = "\xe2\x9a\x99 ";  // "⚙ "
// Label widths in characters; longer texts are cut with "…" and shown whole
// on hover, so that the table fits the window.
const int kNameChars = 16;
const int kFrameListChars = 12;

using json_values::text_of;

// "Animation", or the frames joined by ", " (runs as "a-b") without brackets
// or quotes.
std::string frame_list_text(const json& frame_list) {
  auto plain = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '[' || c == ']' || c == '\''; });
    return text;
  };
  if (!frame_list.is_array()) return plain(text_of(frame_list));
  std::vector<std::string> frames;
  for (const auto& frame : frame_list) frames.push_back(plain(text_of(frame)));
  return frame_lists::compact(frames, ", ");
}

std::string strip_trailing_space(std::string text) {
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}


// The project's name, marked when it has settings of its own; on hover its
// settings and the device that rendered it.
void show_name(const std::string& label, const json& entry, const json& device) {
  const std::vector<std::string> lines = render_settings::override_lines(entry);
  std::string more;
  for (const auto& line : lines) more += (more.empty() ? "" : "\n") + line;
  if (device.is_string())
    more += (more.empty() ? "" : "\n") + ("Rendered on: " + device.get<std::string>());
  tk::configure(label, {{"fg", lines.empty() ? kRowFg : kOwnSettingsFg}});
  set_elided_text(label, (lines.empty() ? "" : kOwnSettingsMark) + text_of(entry.at("project_name")),
                  chars_width(label, kNameChars), more);
}

// The name's context menu offers the project's render settings; a
// double-click opens them too. Nothing is added to the row's grid.
void offer_settings(const std::string& table, const std::string& label, const std::string& path) {
  tk::bind(label, "<Double-Button-1>", [table, path](const auto&) {
    open_project_settings(table, path);
  }, {}, label);
  tk::bind(label, "<Button-3>", [table, path](const std::vector<std::string>& at) {
    const std::string menu = tk::child(table, "row_menu");
    if (tk::exists(menu)) tk::destroy(menu);
    tk::create("menu", table, "row_menu", {{"tearoff", 0}});
    tk::call({menu, "add", "command", "-label", "Render Settings...", "-command",
              tk::command([table, path](const auto&) { open_project_settings(table, path); }, menu)});
    // A failure shows Blender's last lines; its whole output is a click away.
    if (const RowState* state = row_state(table, path); state && state->failure.is_string())
      tk::call({menu, "add", "command", "-label", "Open Blender Log", "-command",
                tk::command([path](const auto&) { open_blender_log(path); }, menu)});
    tk::call({"tk_popup", menu, at.at(0), at.at(1)});
  }, {"%X", "%Y"}, label);
}

// A short note over a row's bar ("attempt 2 of 3" while a later attempt
// renders its project), with `hover` shown on hover; nothing for "".
void show_note(const std::string& bar, const std::string& text, const std::string& hover = "") {
  const std::string label = bar + ".attempt";
  if (text.empty()) {
    if (tk::exists(label)) tk::destroy(label);
    return;
  }
  if (!tk::exists(label))
    tk::place(tk::create("label", bar, "attempt",
                         {{"bg", kRowBg}, {"fg", "#ffb300"}, {"bd", 0}, {"padx", tk::px(1)}, {"pady", tk::px(0)},
                          {"font", "TkSmallCaptionFont"}}),
              {{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
  tk::configure(label, {{"text", text}});
  set_hover_text(label, hover);
}

// Shows the progress bar `bar` as failed, with `reason` in a message when it
// is clicked; as a normal bar again when `reason` is null.
void show_failure(const std::string& bar, const json* reason) {
  const bool failed = reason && reason->is_string();
  const json* before = tk::get_value(bar, "failure");
  const bool was_failed = before && before->is_string();
  if (failed) tk::set_value(bar, "failure", *reason);
  if (failed == was_failed) return;
  if (!failed) tk::set_value(bar, "failure", nullptr);
  tk::configure(bar, {{"style", failed ? kFailedBarStyle : kBarStyle}});
  // A click on a failed bar tells why: one binding for all of them, through a
  // binding tag that failed bars carry.
  std::vector<std::string> tags = tk::call_list({"bindtags", bar});
  std::erase(tags, kFailedBarTag);
  if (failed) tags.insert(tags.begin(), kFailedBarTag);
  tk::call({"bindtags", bar, tags});
  if (failed && tk::call({"bind", kFailedBarTag, "<Button-1>"}).empty()) {
    tk::call({"ttk::style", "configure", kFailedBarStyle, "-background", "#e53935",
              "-troughcolor", "#4e1d1d"});
    tk::bind(kFailedBarTag, "<Button-1>", [](const std::vector<std::string>& args) {
      const json* why = tk::get_value(args.at(0), "failure");
      const json* path = tk::get_value(args.at(0), "tag");
      if (!why || !why->is_string()) return;
      tk::message_box("error", "Render Failed",
                      (path && path->is_string() ? path->get<std::string>() + "\n\n" : "") +
                          why->get<std::string>());
    }, {"%W"});
  }
}

}  // namespace

void show_row_settings(const std::string& table, const std::string& path) {
  const std::vector<std::string> row = shown_row(table, path);
  const RowState* state = row_state(table, path);
  if (row.empty() || !state || !project["que"].contains(path)) return;
  const json& entry = project["que"][path];
  show_name(row[kNameColumn], entry, state->device);
  tk::configure(row[kFramesColumn], {{"text", render_settings::frames_text(entry)}});
}

void set_frame_list_text(const std::string& label, const std::string& text) {
  set_elided_text(label, text, chars_width(label, kFrameListChars));
}

void draw_que(const std::string& table, int n, const std::string& path) {
  add_row(table, n, path);
}

std::vector<std::string> build_row(const std::string& table, int n, const std::string& path,
                                   const RowState& state) {
  if (!project["que"].contains(path)) return {};
  const json& entry = project["que"][path];
  const std::string number = std::to_string(n);
  const std::string toggle_name = "toggle_btn" + number;
  const std::string label_name = "frame_list_" + number;
  const std::string close_name = "close_row" + number;
  const json& frame_list = entry.at("frame_list");
  const bool animation = frame_list == "Animation";

  tk::Photo close_icon = style::get_icons("close_icon", pictures::Size{tk::px(20), tk::px(20)});
  tk::Photo folder_icon = style::get_icons("output_folder", pictures::Size{tk::px(100), tk::px(25)});
  tk::Photo open_icon = style::get_icons("open_project", pictures::Size{tk::px(100), tk::px(25)});
  tk::Photo toggle_icon =
      style::get_icons(animation ? "animation_toggle" : "image_toggle", pictures::Size{tk::px(100), tk::px(35)});

  int column = 0;
  std::vector<std::string> row_widgets;
  auto place = [&](const std::string& widget, const char* sticky) {
    tk::Options options = {{"row", n}, {"column", column++}};
    if (*sticky) options.emplace_back("sticky", sticky);
    tk::grid(widget, options);
    row_widgets.push_back(widget);
  };
  // Text labels have no border (they are flat anyway): every pixel counts
  // for the table to fit the window.
  auto label = [&](const std::string& name, const std::string& text, tk::Options extra) {
    tk::Options options = {{"text", text}, {"bg", kRowBg}, {"fg", kRowFg},
                           {"padx", tk::px(3)}, {"pady", tk::px(3)}, {"bd", 0}};
    options.insert(options.end(), extra.begin(), extra.end());
    return tk::create("label", table, name, options);
  };
  auto image_button = [&](const std::string& name, const tk::Photo& icon, tk::Options extra) {
    tk::Options options = {{"image", icon.name()}, {"bg", kRowBg}, {"fg", kRowFg},
                           {"padx", tk::px(3)}, {"pady", tk::px(3)}, {"bd", 0}};
    options.insert(options.end(), extra.begin(), extra.end());
    return tk::create("button", table, name, options);
  };

  std::string check = tk::create("checkbutton", table, "check_btn" + number,
                                 {{"bg", kRowBg}, {"padx", tk::px(3)}, {"pady", tk::px(3)}});
  std::string variable = tk::variable(check, 0);
  tk::configure(check, {{"variable", variable}});
  tk::on_command(check, [table, path, variable] { que_file(table, path, variable); });
  place(check, "");
  if (auto status = entry.find("status"); status != entry.end() && *status == true)
    tk::set_var(variable, 1);

  place(label("", "#" + number, {{"anchor", "w"}}), "");
  std::string name = label("", "", {{"width", kNameChars}, {"anchor", "w"}});
  show_name(name, entry, state.device);
  offer_settings(table, name, path);
  place(name, "nswe");

  std::string open = image_button("open_" + number, open_icon, {{"anchor", "w"}});
  tk::on_command(open, [path] { open_blender_project(path); });
  place(open, "nswe");

  place(label("", render_settings::frames_text(entry), {{"width", 12}}), "nswe");

  std::string toggle = image_button(toggle_name, toggle_icon, {});
  // Choosing frames ticks the row through its box (frame_selection.cpp).
  tk::set_value(toggle, "tick", variable);
  tk::on_command(toggle, [table, toggle_name, label_name, path] {
    enter_image_frames(table, toggle_name, label_name, path);
  });
  place(toggle, "nswe");

  std::string list_label = label(label_name, "", {{"width", kFrameListChars}});
  set_frame_list_text(list_label, frame_list_text(frame_list));
  place(list_label, "nswe");
  // Wide enough for every engine Blender ships today ("BLENDER_WORKBENCH");
  // a longer name from a later Blender is cut rather than widening the table.
  std::string engine = label("", "", {});
  set_elided_text(
      engine, text_of(entry.at("render_engine")),
      std::stoi(tk::call({"font", "measure", tk::cget(engine, "font"), "BLENDER_WORKBENCH"})));
  place(engine, "nswe");

  std::string folder_button =
      // As wide as its icon: the column's title is narrower than the icon.
      image_button("out_put_folder" + number, folder_icon, {{"width", tk::px(100)}, {"anchor", "w"}});
  // The folder the frames go to now: the project's settings may choose another.
  tk::on_command(folder_button, [path] {
    if (project["que"].contains(path))
      open_output_folder(strip_trailing_space(render_settings::output_folder(project["que"][path])));
  });
  place(folder_button, "nswe");

  std::string bar = tk::create("ttk::progressbar", table, "render_status_" + number,
                               {{"style", kBarStyle}, {"orient", "horizontal"},
                                {"length", tk::px(100)}, {"mode", "determinate"}});
  place(bar, "we");

  std::string close = tk::create("button", table, close_name,
                                 {{"image", close_icon.name()}, {"text", "Close"},
                                  {"bg", kRowBg}, {"bd", 0}, {"padx", tk::px(10)}, {"pady", tk::px(3)}});
  tk::on_command(close, [table, path] { remove_project(table, path); });
  place(close, "wens");

  tk::set_photo(close, "photo", close_icon);
  tk::set_value(bar, "tag", path);
  tk::call({"ttk::style", "configure", kBarStyle, "-foreground", "lime", "-background", "green"});
  tk::set_photo(open, "photo", open_icon);
  tk::set_photo(folder_button, "photo", folder_icon);
  tk::set_photo(toggle, "photo", toggle_icon);
  tk::set_value(toggle, "state", frame_list);
  // The name was drawn with the device already.
  RowState drawn;
  drawn.device = state.device;
  paint_row(row_widgets, path, drawn, state);
  return row_widgets;
}

void paint_row(const std::vector<std::string>& widgets, const std::string& path,
               const RowState& before, const RowState& after) {
  const std::string& bar = widgets.at(kBarColumn);
  if (after.bar != before.bar) tk::configure(bar, {{"value", after.bar}});
  if (after.failure != before.failure)
    show_failure(bar, after.failure.is_string() ? &after.failure : nullptr);
  if (after.note != before.note || after.note_hover != before.note_hover)
    show_note(bar, after.note, after.note_hover);
  if (after.device != before.device && project["que"].contains(path))
    show_name(widgets.at(kNameColumn), project["que"][path], after.device);
  // The tick, the number and the bar keep their own colours.
  if (after.highlighted != before.highlighted)
    for (size_t column = 0; column < widgets.size(); ++column)
      if (column != 0 && column != 1 && column != kBarColumn)
        tk::configure(widgets[column], {{"bg", after.highlighted ? kActiveBg : kRowBg}});
}

void que_file(const std::string&, const std::string& path, const std::string& variable) {
  tick_project(path, tk::get_var(variable) == "1");
}

void tick_project(const std::string& path, bool ticked) {
  json& que = project["que"];
  if (!que.contains(path)) return;
  que[path]["status"] = ticked;
  mark_unsaved();
  if (ticked)
    render_list(project)[path] = que[path]["frame_list"];  // an existing key keeps its place
  else
    render_list(project).erase(path);
}

void open_blender_project(const std::string& path) {
  // A missing or moved Blender gets the locate dialog, not only an error.
  check_for_blender_app();
  const std::string blender = stored_blender(read_settings()).path();
  if (blender.empty()) {
    tk::message_box("error", "Error Opening Project",
               "Blender is not set up yet, so " + platform::shown_path(path) +
                   " cannot be opened.\n\nLocate Blender under Edit > Preferences.");
    return;
  }
  if (Outcome started = platform::start_detached(open_command(blender, path)); !started)
    tk::message_box("error", "Error Opening Project",
                    "Blender (" + platform::shown_path(blender) + ") could not be started to open " +
                        platform::shown_path(path) + ": " +
                        started.reason());
}

void open_blender_log(const std::string& path) {
  const std::string log = current_run()->log_of(path);
  std::error_code ec;
  if (!std::filesystem::exists(platform::to_path(log), ec)) {
    tk::message_box("warning", "No Blender Log", "Blender left no log at " + log + ".");
    return;
  }
  if (Outcome opened = platform::open_file(log); !opened)
    tk::message_box("error", "Error Opening Log",
                    "Blender's log " + log + " could not be opened (" + opened.reason() +
                        "). Open it in a text viewer yourself.");
}

void open_output_folder(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(platform::to_path(folder), ec)) {
    tk::message_box("warning", "Folder does not exist",
                    "Folder has not been created yet/ has been deleted/moved");
    return;
  }
  if (Outcome opened = platform::open_folder(folder); !opened)
    tk::message_box("error", "Error Opening Folder",
                    "The folder " + platform::shown_path(folder) +
                        " exists, but no file manager could be started to show it (" +
                        opened.reason() + "). Open the folder in your file manager yourself.");
}

void remove_project(const std::string& table, const std::string& path) {
  if (project["que"].contains(path)) mark_unsaved();
  project["que"].erase(path);
  render_list(project).erase(path);
  remove_row(table, path);
}

void clear_all(const std::string& table) {
  // Projects still being read would land in the emptied queue, or in the
  // session opened next.
  cancel_reading();
  auto children = tk::children(table);
  // The first eleven children are the header row; everything after them is a
  // queue row or a frame selection dialog.
  for (size_t i = kHeaderLabels; i < children.size(); ++i)
    if (tk::exists(children[i])) tk::destroy(children[i]);
  clear_rows(table);
  row_id = 1;
  project["que"] = json::object();
  project["save_file"] = "";
  update_settings([](json& settings) {
    render_list(settings) = json::object();
    render_list(project) = json::object();
    replace_queue_entries(settings, json::object());
    forget_failures(settings);
  });
  // The run ends here as at Stop.
  std::unique_ptr<RenderRun> runner = current_run();
  const Outcome stopped = runner->stop();
  update_app_state([](json& state) {
    lower_render_flag(state);
    state["frame"] = 0;
    state["percentage"] = 0;
    state["rendering"] = "";
  });
  if (!stopped) tk::message_box("error", runner->failure_title(), stopped.reason());
  // The status line and the run's times spoke of the run that is gone.
  forget_run();
  const std::string status_line =
      addresses::seen_from(table, addresses::render_table(), addresses::status_line());
  if (tk::exists(status_line)) tk::configure(status_line, {{"text", "App_status"}});
}

void confirm_clear_all(const std::string& table) {
  const size_t projects = project["que"].size();
  const bool rendering = render_in_progress();
  if (projects > 0 || rendering) {
    std::string message = "Remove " + std::string(projects == 1 ? "the project" : "all " +
                                                  std::to_string(projects) + " projects") +
                          " from the queue?";
    if (projects == 0) message = "Clear the queue?";
    if (has_unsaved_changes()) message += " Changes that are not saved are lost.";
    if (rendering) message += " The render that is running stops.";
    if (tk::message_box("warning", "Clear All", message, "yesno") != "yes") return;
  }
  clear_all(table);
  if (projects > 0) mark_unsaved();
}

}  // namespace functions
