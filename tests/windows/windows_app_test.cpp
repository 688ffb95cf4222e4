// The program's own code on Windows, in process under Wine with the Windows
// Tk: the working files' text with backslashes, and a project under a folder
// with non-ASCII letters going through add, render, session save and open,
// with the fake Blender (a Windows program) recording its command lines.
#include "app_fixture.h"
#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/render.h"
#include "functions/session.h"
#include "functions/session_files.h"
#include "functions/working_files.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"
#include "windows_support.h"

#include <gtest/gtest.h>
#include <tcl.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

const std::string kTable = addresses::render_table();

class FirstStart : public AppTest {};

TEST_F(FirstStart, WritesTheThreeWorkingFilesWithWindowsSeparators) {
  EXPECT_EQ(read_file("settings.json"), kFirstSettings);
  EXPECT_EQ(read_file("app_state.json"), kFirstAppState);
  EXPECT_EQ(read_file("temp.json"), kFirstTemp);
}

class ProjectFlow : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    log_path = platform::from_path(workdir->path() / "blender.log");
    set_env("FAKE_BLENDER_LOG", log_path);
    functions::update_settings([](json& s) { s["blend_app"] = fake_blender_exe(); });
  }
  void TearDown() override {
    unset_env("FAKE_BLENDER_LOG");
    AppTest::TearDown();
  }

  std::vector<json> blender_runs(size_t at_least = 0) const {
    std::vector<json> runs;
    wait_until([&] {
      runs.clear();
      std::ifstream in(platform::to_path(log_path));
      for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
      return runs.size() >= at_least;
    });
    return runs;
  }

  // Adds `project` through the add dialog, as a user picks it, and runs the
  // event loop until its row is in the table (Blender is read on a worker
  // thread whose result is posted to the Tk thread); false when it never
  // comes.
  bool add_and_wait(const std::string& project) {
    // The add dialog takes several files: its answer is a Tcl list.
    dialogs.answer("tk_getOpenFile", tk::call({"list", project}));
    functions::add_project(kTable);
    return run_events_until([] { return tk::exists(tk::child(kTable, "check_btn1")); }, 20000);
  }

  // Runs the event loop, waiting as the program's does, until `done`; the
  // cap only ends a loop that nothing wakes.
  static bool run_events_until(const std::function<bool()>& done, int cap_ms) {
    auto capped = std::make_shared<bool>(false);
    tk::after(cap_ms, [capped] { *capped = true; });
    while (!done() && !*capped) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    return done();
  }

  // The Render button: the untitled button beside Stop under the table.
  static std::string render_button() {
    for (const auto& frame : tk::children(addresses::left_frame())) {
      const std::string stop = tk::child(frame, "stop_btn");
      if (!tk::exists(stop)) continue;
      for (const auto& child : tk::children(frame))
        if (child != stop && tk::call({"winfo", "class", child}) == "Button" &&
            tk::cget(child, "text").empty())
          return child;
    }
    throw std::runtime_error("no render button");
  }

  std::string log_path;
};

TEST_F(ProjectFlow, ANonAsciiProjectGoesThroughAddRenderSaveAndOpen) {
  // C:\Users\Zoë\... exists in Wine's drive C, a folder of the prefix.
  const fs::path folder = platform::to_path("C:\\Users\\Zo\xc3\xab\\Projects\\shot 1");
  fs::create_directories(folder);
  std::ofstream(folder / platform::to_path("sc\xc3\xa8ne.blend")) << "";
  // Tk's file dialogs answer with forward slashes; the path is kept as given.
  const std::string project = "C:/Users/Zo\xc3\xab/Projects/shot 1/sc\xc3\xa8ne.blend";
  const std::string escaped = R"(C:/Users/Zo\u00eb/Projects/shot 1/sc\u00e8ne.blend)";

  // The event loop must be woken by the posted result.
  const auto waiting = std::chrono::steady_clock::now();
  ASSERT_TRUE(add_and_wait(project));
  EXPECT_LT(std::chrono::steady_clock::now() - waiting, std::chrono::seconds(10));
  auto runs = blender_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], json(functions::extract_command(fake_blender_exe(), project)));
  EXPECT_NE(read_file("temp.json").find(R"("que": {")" + escaped + R"(": {"project_name": "sc\u00e8ne")"),
            std::string::npos)
      << read_file("temp.json");

  tk::call({tk::child(kTable, "check_btn1"), "invoke"});
  tk::call({render_button(), "invoke"});
  runs = blender_runs(2);
  ASSERT_EQ(runs.size(), 2u) << "Render did not start the fake Blender";
  EXPECT_EQ(runs[1], json(functions::render_command(fake_blender_exe(), project, "Animation")));
  EXPECT_NE(read_file("app_state.json").find(R"("img\\icons\\render_starting.gif")"),
            std::string::npos)
      << read_file("app_state.json");

  const std::string session = "C:/Users/Zo\xc3\xab/Projects/session 1.json";
  dialogs.answer("tk_getSaveFile", session);
  functions::save_project(".");
  const std::string saved = read_file(platform::to_path(session));
  EXPECT_NE(saved.find(escaped), std::string::npos) << saved;

  functions::open_project("New", ".");
  EXPECT_FALSE(tk::exists(tk::child(kTable, "check_btn1")));
  dialogs.answer("tk_getOpenFile", session);
  functions::open_project("Open", ".");
  EXPECT_TRUE(functions::project["que"].contains(project));
  EXPECT_TRUE(tk::exists(tk::child(kTable, "check_btn1")));
}

// The end of a run on the Windows desktop: the fake Blender renders nothing,
// so the project fails and the run ends by itself. The taskbar button shows
// the run's progress while it goes and none after; the notification area
// shows an icon of the program's with the end-of-run report as its balloon,
// and the icon goes once the balloon has.
TEST_F(ProjectFlow, ARunsEndIsShownOnTheTaskbarAndInTheNotificationArea) {
  fs::create_directories(workdir->path() / "p");
  std::ofstream(workdir->path() / "p" / "shot.blend") << "";
  ASSERT_TRUE(add_and_wait(platform::from_path(workdir->path() / "p" / "shot.blend")));
  tk::call({tk::child(kTable, "check_btn1"), "invoke"});
  tk::call({render_button(), "invoke"});

  tk::ProgressShown shown = tk::shown_progress(".");
  EXPECT_EQ(shown.state, tk::Progress::normal);
  EXPECT_TRUE(shown.taken) << "ITaskbarList3 refused the progress";
  const std::string times = addresses::run_times();
  ASSERT_TRUE(run_events_until([&] { return tk::cget(times, "text").starts_with("Render "); },
                               60000))
      << tk::cget(times, "text");
  const std::string report = tk::cget(times, "text");
  EXPECT_NE(report.find("1 project failed"), std::string::npos) << report;
  shown = tk::shown_progress(".");
  EXPECT_EQ(shown.state, tk::Progress::none);
  EXPECT_TRUE(shown.taken);
  // Every state the run can show is one the taskbar takes.
  for (tk::Progress state : {tk::Progress::normal, tk::Progress::paused, tk::Progress::error}) {
    tk::show_progress(".", state, 0.25);
    EXPECT_TRUE(tk::shown_progress(".").taken) << static_cast<int>(state);
  }
  tk::show_progress(".", tk::Progress::none);

  std::optional<platform::DesktopNotice> notice = platform::desktop_notice();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Render Manager");
  EXPECT_EQ(notice->text, report);
  // The shell holds the icon: it can be changed, until it is gone.
  HWND owner = FindWindowExW(HWND_MESSAGE, nullptr, L"RenderManagerNotice", nullptr);
  ASSERT_TRUE(owner);
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner;
  icon.uID = 1;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));
  // The shell reports that the balloon timed out.
  SendMessageW(owner, WM_APP + 1, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
  EXPECT_FALSE(platform::desktop_notice());
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));

  // A click on the balloon takes the icon away too.
  ASSERT_TRUE(platform::notify_desktop("Render Manager", report));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon));
  SendMessageW(owner, WM_APP + 1, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  EXPECT_FALSE(platform::desktop_notice());
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));
}

}  // namespace
