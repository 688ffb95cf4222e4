// A test of the render table: the real user interface, with the fake Blender
// stored as the Blender executable and its command lines logged.
#pragma once

#include "app_fixture.h"
#include "render_page_driver.h"
#include "functions/add_project.h"
#include "functions/queue_rows.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "style.h"
#include "tk/tk.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

inline const std::string kTable = functions::addresses::render_table();

// Runs the event loop, as the window would, until `done` holds or the time is up.
inline bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    tk::update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Paths that a shell or a Tcl script would take apart; each must stay one
// piece of text from the dialog to Blender, the queue and the progress bar.
inline const std::vector<std::string> kAwkwardPaths = {
    "/tmp/my renders/shot \"one\" it's.blend",
    "/tmp/$HOME [exec echo x] {brace};semi.blend",
    "-leading dash.blend",
    "/tmp/caf\xc3\xa9/sc\xc3\xa8ne \xc3\xab.blend",
};

class RenderTableTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    log_path = (workdir->path() / "blender.log").string();
    setenv("FAKE_BLENDER_LOG", log_path.c_str(), 1);
    for (const char* name : {"FAKE_BLENDER_FRAMES", "FAKE_BLENDER_EXIT", "FAKE_BLENDER_NO_RECORD",
                             "FAKE_BLENDER_OUTPUT", "FAKE_BLENDER_ENGINE", "FAKE_BLENDER_RENDER",
                             "FAKE_BLENDER_SECONDS", "FAKE_BLENDER_CRASH_ON",
                             "FAKE_BLENDER_EXTRACT_SECONDS", "FAKE_BLENDER_FAIL_ON",
                             "FAKE_BLENDER_FAULTS", "FAKE_BLENDER_HANG", "FAKE_BLENDER_RESTART",
                             "FAKE_BLENDER_SLOW_ON", "FAKE_BLENDER_SLOW_SECONDS", "FAKE_BLENDER_SPANS",
                             "FAKE_BLENDER_READ_CRASH_ON"})
      unsetenv(name);
    set_blender(fake_blender());
  }

  static std::string fake_blender() { return (source_dir() / "tests/fake_blender.py").string(); }

  static void set_blender(const json& value) {
    functions::update_settings([&](json& settings) { settings["blend_app"] = value; });
  }

  // "+ Add Project" with the open dialog answering `path` ("" cancels), then
  // the event loop until Blender has read it.
  void add(const std::string& path) {
    dialogs.answer("tk_getOpenFile", path.empty() ? "" : tk::call({"list", path}));
    functions::add_project(kTable);
    wait_for_reading();
  }

  // Runs the event loop, as the window would, until Blender has read every
  // project chosen.
  static void wait_for_reading() { page::wait_for_reading(); }

  // A queue entry put straight into the session, drawn as row `n`.
  static void put_row(int n, const std::string& path, const json& frame_list = "Animation",
                      bool status = false, const std::string& output_folder = "/tmp/out") {
    json entry = json::object();
    entry["project_name"] = "name " + std::to_string(n);
    entry["frames"] = "249 (1 to 250)";
    entry["animation"] = true;
    entry["frame_list"] = frame_list;
    entry["render_engine"] = "CYCLES";
    entry["output_folder"] = output_folder;
    entry["status"] = status;
    entry["render_status"] = "waiting";
    entry["blender_app"] = "blender";
    functions::project["que"][path] = entry;
    functions::draw_que(kTable, n, path);
  }

  // Each line of the fake Blender's log: the argument vector of one run.
  std::vector<json> blender_runs() const {
    std::vector<json> runs;
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
    return runs;
  }

  static std::string row(int n, const std::string& prefix) {
    return tk::child(kTable, prefix + std::to_string(n));
  }
  static void invoke(const std::string& widget) { tk::call({widget, "invoke"}); }

  static std::string grid_option(const std::string& widget, const std::string& option) {
    for (const auto& [name, value] : tk::grid_info(widget))
      if (name == option) return value;
    return "";
  }

  // The text of every label in grid row `n`, left to right.
  static std::vector<std::string> row_texts(int n) {
    std::vector<std::string> texts;
    for (int column = 0; column < 11; ++column)
      for (const auto& w : tk::call_list({"grid", "slaves", kTable, "-row", n, "-column", column}))
        if (tk::call({"winfo", "class", w}) == "Label") texts.push_back(tk::cget(w, "text"));
    return texts;
  }

  // Does a label's `shown` text show `full`, whole or cut with "…" to fit?
  static bool shows(const std::string& shown, const std::string& full) {
    const std::string ellipsis = "\xe2\x80\xa6";
    if (shown == full) return true;
    return shown.ends_with(ellipsis) && shown.size() > ellipsis.size() &&
           full.starts_with(shown.substr(0, shown.size() - ellipsis.size()));
  }

  // Does the widget show the icon `icon` of the icon table at `size`?
  static bool shows_icon(const std::string& widget, const std::string& icon, pictures::Size size) {
    std::string shown = tk::cget(widget, "image");
    if (shown.empty()) return false;
    tk::Photo expected = style::get_icons(icon, size);
    return tk::call({shown, "data"}) == tk::call({expected.name(), "data"});
  }

  static std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  }

  std::string log_path;
};

}  // namespace testing_support
