// Finding and pressing the Render Manager page's controls the way a user
// sees them, for tests that drive whole renders through the page.
#pragma once

#include "app_fixture.h"
#include "functions/add_project.h"
#include "functions/background_work.h"
#include "functions/working_files.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support::page {

inline const std::string kLeftFrame = functions::addresses::left_frame();
inline const std::string kTable = kLeftFrame + ".render_table";
inline const std::string kRenderArea = functions::addresses::render_area();

inline std::string widget_class(const std::string& widget) {
  return tk::call({"winfo", "class", widget});
}

// The one child of `parent` of class `type` that `pick` accepts.
template <typename Pick>
std::string only_child(const std::string& parent, const std::string& type, Pick pick) {
  std::vector<std::string> found;
  for (const auto& child : tk::children(parent))
    if (widget_class(child) == type && pick(child)) found.push_back(child);
  if (found.size() != 1)
    throw std::runtime_error(std::to_string(found.size()) + " " + type + " widgets in " + parent);
  return found.front();
}

inline std::string with_text(const std::string& parent, const std::string& text) {
  return only_child(parent, "Button",
                    [&](const std::string& w) { return tk::cget(w, "text") == text; });
}

// The check-status picture in the header bar, and the button row under the
// table.
inline std::string check_status_button() {
  return only_child(kLeftFrame, "Button", [](const std::string&) { return true; });
}
inline std::string button_row() {
  return only_child(kLeftFrame, "Frame", [](const std::string& w) { return w != kTable; });
}
inline std::string add_button() { return with_text(button_row(), "+ Add Project"); }
inline std::string stop_button() { return tk::child(button_row(), "stop_btn"); }
inline std::string render_button() {
  return only_child(button_row(), "Button", [](const std::string& w) {
    return tk::cget(w, "text").empty() && w != stop_button();
  });
}
inline std::string row_widget(const std::string& prefix, int n) {
  return tk::child(kTable, prefix + std::to_string(n));
}

// The page's controls (the table's cells and the button row under it) that
// are shown but lie, wholly or in part, outside the visible width of the
// window's scrollable body, each with its extent.
inline std::vector<std::string> controls_outside_the_window() {
  auto root_x = [](const std::string& w) { return std::stoi(tk::call({"winfo", "rootx", w})); };
  auto width = [](const std::string& w) { return std::stoi(tk::call({"winfo", "width", w})); };
  const std::string body = functions::addresses::scroll_canvas();
  const int left = root_x(body), right = root_x(body) + width(body);
  std::vector<std::string> controls = tk::children(kTable);
  for (const auto& w : tk::children(button_row())) controls.push_back(w);
  std::vector<std::string> out;
  for (const auto& w : controls) {
    if (tk::call({"winfo", "ismapped", w}) != "1") continue;
    const int x = root_x(w);
    if (x < left || x + width(w) > right)
      out.push_back(w + " at " + std::to_string(x) + ".." + std::to_string(x + width(w)) +
                    " outside " + std::to_string(left) + ".." + std::to_string(right));
  }
  return out;
}

// Runs until the work under way off the window's thread (the farm's
// commands, a preview's decoding) has answered and the window has shown what
// it gave.
inline void wait_for_background_work() {
  ASSERT_TRUE(functions::background_work::wait_for_all(std::chrono::seconds(60)))
      << "the work off the window's thread never answered";
  tk::update();
}

// Presses `widget` and waits for what the press shows, a farm's answer
// included.
inline void press(const std::string& widget) {
  tk::call({widget, "invoke"});
  tk::update();
  wait_for_background_work();
}

// Runs the event loop, as the window would, until Blender has read every
// project chosen with "+ Add Project".
inline void wait_for_reading() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (functions::projects_being_read() > 0 && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(functions::projects_being_read(), 0u) << "Blender is still reading projects";
}

// Types `frames` ("1,3") into row n's frame selection dialog and confirms.
inline void choose_frames(int n, const std::string& frames) {
  press(row_widget("toggle_btn", n));
  const std::string dialog = only_child(kTable, "Toplevel", [](const auto&) { return true; });
  tk::call({only_child(dialog, "Entry", [](const auto&) { return true; }), "insert", "end", frames});
  press(tk::child(tk::child(dialog, "buttons"), "ok"));
  if (tk::exists(dialog)) throw std::runtime_error("the frame selection dialog stayed open");
}

// The render flag in the app state file of the working directory.
inline bool render_flag() {
  return read_json_file(functions::kAppStateFile).value("render_state", json()) == true;
}

// "+ Add Project" with the open dialog answering `path` (queued answers of
// later dialogs, such as the setup questions, go before this call).
inline void add_project(Dialogs& dialogs, const std::filesystem::path& path) {
  dialogs.answer("tk_getOpenFile", path.string());
  press(add_button());
  wait_for_reading();
}

// Presses Check status, as a user waiting for the render would, every
// `pause` until the render flag falls; false when it is still up at the
// deadline.
inline bool check_status_until_render_ends(std::chrono::seconds limit,
                                           std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    press(check_status_button());
    if (!render_flag()) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  // The window's own check sees the end a moment later and gives Render back.
  while (tk::cget(render_button(), "state") != "normal") {
    if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(10)) return false;
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The rendered pictures under `folder`, relative to it.
inline std::set<std::string> pictures_under(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".png")
      out.insert(entry.path().lexically_relative(folder).generic_string());
  return out;
}

}  // namespace testing_support::page
