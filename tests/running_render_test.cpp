// Opening the program never stops a render that runs in the background: while
// the render script holds render.lock, start-up keeps the render flag and the
// list it works through, shows it, follows it, and Stop works on that render.
#include "app_fixture.h"
#include "render_page_driver.h"
#include "core/platform.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <regex>
#include <thread>
#include <tuple>

namespace addresses = functions::addresses;

using namespace testing_support;
using testing_support::page::stop_button;

namespace {

const std::string kState = R"({"render_state": true, "render_run": "r1", "rendering": "/p/a.blend"})";

// A render script of an earlier window holds render.lock, as it does for its
// whole life, while this window starts.
class RenderLockHeld : public AppTest {
 protected:
  void hold_render_lock() { lock = std::make_unique<platform::FileLock>("render.lock"); }
  void TearDown() override {
    lock.reset();
    AppTest::TearDown();
  }
  std::unique_ptr<platform::FileLock> lock;
};

class RunningRenderAtStart : public RenderLockHeld {
 protected:
  void before_start() override {
    write_file("settings.json",
               R"({"blend_app": "", "Que_list": {"/p/a.blend": "Animation"}, "que": {}, )"
               R"("finished": []})");
    write_file("app_state.json", kState);
    hold_render_lock();
  }
};

TEST_F(RunningRenderAtStart, KeepsTheFlagAndTheListAndStopWorksOnIt) {
  EXPECT_EQ(read_file("app_state.json"), kState);
  EXPECT_EQ(read_json_file("settings.json")["Que_list"], json({{"/p/a.blend", "Animation"}}));
  ASSERT_TRUE(tk::exists(stop_button()));
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  // A render of an earlier window is this window's own: Render waits for it.
  EXPECT_EQ(tk::cget(testing_support::page::render_button(), "state"), "disabled");

  tk::call({stop_button(), "invoke"});
  EXPECT_EQ(read_json_file("app_state.json")["render_state"], false);
  EXPECT_EQ(tk::cget(testing_support::page::render_button(), "state"), "normal");
}

TEST_F(RunningRenderAtStart, ClosingAsksWhetherToLeaveTheRenderRunning) {
  // The window's close button runs the same command as File > Exit.
  EXPECT_NE(tk::call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}), "");
  const std::tuple<std::string, bool, bool> answers[] = {
      {"cancel", true, false}, {"yes", true, true}, {"no", false, true}};
  for (const auto& [answer, flag_after, ends] : answers) {
    SCOPED_TRACE(answer);
    write_file("app_state.json", kState);
    dialogs.calls.clear();
    dialogs.answer("tk_messageBox", answer);
    auto timed_out = std::make_shared<bool>(false);  // outlives this round
    tk::after(0, [] { tk::eval("eval [wm protocol . WM_DELETE_WINDOW]"); });
    tk::after(1500, [timed_out] {
      *timed_out = true;
      tk::quit();
    });
    tk::main_loop();
    EXPECT_EQ(*timed_out, !ends);
    auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "Render Running");
    EXPECT_EQ(boxes[0].option("-type"), "yesnocancel");
    EXPECT_EQ(read_json_file("app_state.json")["render_state"], flag_after);
  }
}

// A render left running at Exit whose Blender then died: without the lock
// and without a live Blender the flag is stale. The next start lowers it and
// shows what finished and what failed; the rest stays queued.
class StaleFlagAtStart : public AppTest {
 protected:
  void before_start() override {
    write_file("app_state.json", R"({"render_state": true, "render_run": "r1", "rendering": "/p/a.blend", "blender_pid": 999999999})");
    json que = json::object();
    for (const char* name : {"a", "b", "done"})
      que[std::string("/p/") + name + ".blend"] = {
          {"project_name", name}, {"frames", "2 (1 to 2)"}, {"animation", true},
          {"frame_list", "Animation"}, {"render_engine", "CYCLES"}, {"output_folder", "/tmp/out"},
          {"status", true}, {"render_status", "waiting"}, {"blender_app", "blender"}};
    const json list = {{"/p/a.blend", "Animation"}, {"/p/b.blend", "Animation"}};
    write_file("settings.json", json{{"blend_app", ""}, {"que", que}, {"Que_list", list},
                                     {"finished", {"/p/done.blend"}}}.dump());
    write_file("temp.json", json{{"que", que}, {"Que_list", list}, {"open_project", "temp.json"},
                                 {"save_file", ""}}.dump());
  }
};

TEST_F(StaleFlagAtStart, IsLoweredAndTheQueueKeptWithTheProjectThatFailed) {
  EXPECT_EQ(read_json_file("app_state.json")["render_state"], false);
  const json settings = read_json_file("settings.json");
  EXPECT_EQ(settings["Que_list"], json({{"/p/b.blend", "Animation"}}));
  EXPECT_EQ(settings["finished"], json::array({"/p/done.blend"}));
  ASSERT_TRUE(settings["failed"].contains("/p/a.blend")) << settings.dump();
  EXPECT_NE(settings["failed"]["/p/a.blend"].get<std::string>().find("no window"), std::string::npos);
  EXPECT_EQ(functions::project["que"].size(), 3u);
  EXPECT_NE(tk::cget(addresses::status_line(), "text").find("1 failed"), std::string::npos)
      << tk::cget(addresses::status_line(), "text");
}

// A render started by an earlier window is this window's own: its session
// comes back from the scratch session file, the status check runs at once and
// then by itself, and when its Blender dies the project it was on fails and
// the rest of the list goes on in a Blender this window starts.
class RenderOfAnEarlierWindow : public RenderLockHeld {
 protected:
  std::string P(const std::string& name) const { return (workdir->path() / name).string(); }
  void before_start() override {
    json que = json::object();
    const std::pair<std::string, json> projects[] = {
        {"a", "Animation"}, {"b", json::array({"2"})}, {"c", json::array({"1", "2"})}};
    json render_list = json::object();
    for (const auto& [name, frame_list] : projects) {
      write_file(P(name + ".blend"), "");
      que[P(name + ".blend")] = {{"project_name", name},      {"frames", "3 (1 to 3)"},
                                 {"animation", true},         {"frame_list", frame_list},
                                 {"render_engine", "CYCLES"}, {"output_folder", "/tmp/out"},
                                 {"status", true},            {"render_status", "waiting"},
                                 {"blender_app", "blender"}};
      render_list[P(name + ".blend")] = frame_list;
    }
    write_file("temp.json", json_text::dump({{"save_file", ""}, {"open_project", "/x/night.json"},
                                             {"que", que}, {"app_rendering", false},
                                             {"Que_list", render_list}}));
    json queued = render_list;
    queued.erase(P("a.blend"));
    write_file("settings.json",
               json_text::dump({{"blend_app", (source_dir() / "tests/fake_blender.py").string()},
                                {"open_project", "/x/night.json"}, {"Que_list", queued},
                                {"que", que}, {"finished", json::array({P("a.blend")})},
                                // One attempt: the death fails its project.
                                {"unattended", {{"retries", 0}}}}));
    write_file("app_state.json",
               json_text::dump({{"render_state", true}, {"render_run", "r1"},
                                {"rendering", P("b.blend")}, {"frame", 2}, {"percentage", 50},
                                {"preview_frame", "img/icons/render_starting.gif"},
                                {"render_started", std::time(nullptr) - 60},
                                {"render_frames", 6}}));
    hold_render_lock();
  }
};

TEST_F(RenderOfAnEarlierWindow, IsShownFollowedAndCarriedOnWhenItsBlenderDies) {
  const std::string table = addresses::render_table();
  auto bar = [&](int n) { return tk::child(table, "render_status_" + std::to_string(n)); };
  auto value = [&](int n) { return std::stod(tk::cget(bar(n), "value")); };
  auto times = [] { return tk::cget(addresses::run_times(), "text"); };

  EXPECT_EQ(tk::call({"wm", "title", "."}), "/x/night.json");
  ASSERT_TRUE(tk::exists(bar(3)));
  EXPECT_EQ(functions::row_id, 4);
  EXPECT_EQ(value(1), 100);
  EXPECT_EQ(value(2), 50);
  EXPECT_EQ(tk::cget(tk::call_list({"grid", "slaves", table, "-row", 2, "-column", 2}).at(0), "bg"),
            "#33afff");
  EXPECT_EQ(tk::manager(addresses::render_area()), "grid");
  EXPECT_EQ(tk::cget(addresses::status_line(), "text"),
            "App_status:  | Rendering: " + P("b.blend") +
                " | frame: 2 | Projects remaining: 2 | 50% completed");
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  EXPECT_TRUE(times().starts_with("Elapsed 1 min 0")) << times();

  // Its Blender dies: the lock falls while the flag is still up.
  setenv("FAKE_BLENDER_RENDER", "1", 1);
  unsetenv("FAKE_BLENDER_SECONDS");
  unsetenv("FAKE_BLENDER_CRASH_ON");
  lock.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!times().starts_with("Render ") && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::regex_match(
      times(), std::regex("Render finished at \\d\\d:\\d\\d, took 1 min 0\\d s, 1 project failed")))
      << times();
  const json settings = read_json_file("settings.json");
  const std::string reason = settings["failed"].value(P("b.blend"), "");
  EXPECT_NE(reason.find("started before this window opened"), std::string::npos) << reason;
  EXPECT_EQ(settings["finished"], json::array({P("a.blend"), P("c.blend")}));
  EXPECT_EQ(value(3), 100);
  EXPECT_EQ(tk::cget(bar(2), "style"), "failed.Horizontal.TProgressbar");
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
}

// The Blender an earlier window started hangs without a word: this window,
// which knows it only through render.lock, ends it after the stall limit, and
// the project is tried again in a Blender of its own.
class StalledRenderOfAnEarlierWindow : public RenderOfAnEarlierWindow {
 protected:
  void before_start() override {
    RenderOfAnEarlierWindow::before_start();
    lock.reset();
    json settings = read_json_file("settings.json");
    settings["unattended"] = {{"stall_seconds", 1}};
    write_file("settings.json", json_text::dump(settings));
    setenv("FAKE_BLENDER_RENDER", "1", 1);
    setenv("FAKE_BLENDER_CRASH_ON", P("b.blend").c_str(), 1);
    setenv("FAKE_BLENDER_HANG", "1", 1);
    setenv("FAKE_BLENDER_FAULTS", "1", 1);
    const Outcome started = platform::start_detached(
        {(source_dir() / "tests/fake_blender.py").string(), P("b.blend"), "-b", "--python",
         "render_functions.py", "--render-frame", "2"});
    ASSERT_TRUE(started.ok()) << started.reason();
    for (int i = 0; i < 500 && !(hung = read_json_file("app_state.json").value("blender_pid", 0)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(hung, 0) << "the earlier Blender never started";
  }
  void TearDown() override {
    if (hung > 0) kill(hung, SIGKILL);
    for (const char* name : {"FAKE_BLENDER_RENDER", "FAKE_BLENDER_CRASH_ON", "FAKE_BLENDER_HANG",
                             "FAKE_BLENDER_FAULTS"})
      unsetenv(name);
    RenderOfAnEarlierWindow::TearDown();
  }
  int hung = 0;
};

TEST_F(StalledRenderOfAnEarlierWindow, IsEndedAfterTheStallLimitAndItsProjectTriedAgain) {
  auto times = [] { return tk::cget(addresses::run_times(), "text"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!times().starts_with("Render ") && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(times().ends_with("no project failed")) << times();
  EXPECT_NE(kill(hung, 0), 0) << "the silent Blender runs on";
  const json settings = read_json_file("settings.json");
  EXPECT_EQ(settings["finished"], json::array({P("a.blend"), P("b.blend"), P("c.blend")}));
  EXPECT_FALSE(settings.contains("failed")) << settings.dump();
}

}  // namespace
