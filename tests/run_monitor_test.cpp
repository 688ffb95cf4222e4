// A render run followed by the window itself: the status check runs every few
// seconds without a press, the run's times stand beside the status line, and
// the end of the run shows in the window, on the Stop button, on the bars
// and on the desktop. The fake Blender plays the render script.
#include "functions/render.h"
#include "functions/widget_addresses.h"
#include "functions/run_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "core/platform.h"
#include "render_table_fixture.h"

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kWrapper = addresses::render_wrapper();
const std::string kTimes = addresses::run_times();

std::string stop_button() {
  for (const auto& child : tk::children(addresses::left_frame()))
    if (tk::exists(tk::child(child, "stop_btn"))) return tk::child(child, "stop_btn");
  throw std::runtime_error("no stop button");
}
std::string bar(int n) { return tk::child(kTable, "render_status_" + std::to_string(n)); }
double bar_value(int n) { return std::stod(tk::cget(bar(n), "value")); }
std::string times() { return tk::cget(kTimes, "text"); }
std::string status_line() { return tk::cget(addresses::status_line(), "text"); }

class RunMonitorTest : public RenderTableTest {
 protected:
  void SetUp() override {
    RenderTableTest::SetUp();
    notify_log = (workdir->path() / "notify.log").string();
    setenv("FAKE_NOTIFY_LOG", notify_log.c_str(), 1);
    setenv("FAKE_BLENDER_RENDER", "1", 1);
  }
  std::string P(const std::string& name) {
    fs::path path = workdir->path() / "p" / name;
    fs::create_directories(path.parent_path());
    if (!fs::exists(path)) write_file(path, "");
    return path.string();
  }
  // Two ticked projects in the render list: an animation and one frame.
  void queue_two() {
    put_row(1, P("a.blend"), "Animation", true);
    put_row(2, P("b.blend"), json::array({"2"}), true);
    functions::project["Que_list"][P("a.blend")] = "Animation";
    functions::project["Que_list"][P("b.blend")] = json::array({"2"});
  }
  void press_render() { functions::render_queued(kTable, stop_button(), kWrapper); }
  std::vector<json> notifications() const {
    std::vector<json> out;
    std::ifstream in(notify_log);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::string notify_log;
};

TEST_F(RunMonitorTest, ARunIsFollowedWithoutAPressAndItsEndIsToldEverywhere) {
  struct Case {
    const char* crash;  // FAKE_BLENDER_CRASH_ON: the project whose Blender dies
    const char* failures;
  };
  for (const Case& c : {Case{nullptr, "no project failed"}, Case{"a.blend", "1 project failed"}}) {
    SCOPED_TRACE(c.failures);
    fs::remove(notify_log);
    if (c.crash) setenv("FAKE_BLENDER_CRASH_ON", P(c.crash).c_str(), 1);
    setenv("FAKE_BLENDER_SECONDS", "2", 1);
    tk::set_attention(".", false);
    functions::project["que"] = json::object();
    functions::project["Que_list"] = json::object();
    for (const auto& child : tk::children(kTable))
      if (grid_option(child, "-row") != "0") tk::destroy(child);
    queue_two();
    press_render();
    EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
    EXPECT_EQ(tk::cget(testing_support::page::render_button(), "state"), "disabled");
    EXPECT_TRUE(times().starts_with("Elapsed ")) << times();
    EXPECT_EQ(tk::shown_progress(".").state, tk::Progress::normal);

    // Nobody presses the check-status button: the check runs by itself.
    ASSERT_TRUE(run_until([] { return status_line().find(" | Rendering: ") != std::string::npos; },
                          std::chrono::seconds(10)))
        << status_line();
    EXPECT_TRUE(std::regex_match(times(), std::regex("Elapsed \\d+ s \\| .*"))) << times();

    // The taskbar button follows: the frames done over those asked for, red
    // from the failure on; no bar once the run is over.
    std::set<tk::Progress> states;
    double most_done = 0;
    ASSERT_TRUE(run_until(
        [&] {
          if (times().starts_with("Render ")) return true;
          const tk::ProgressShown shown = tk::shown_progress(".");
          states.insert(shown.state);
          most_done = std::max(most_done, shown.done);
          return false;
        },
        std::chrono::seconds(20)))
        << times();
    EXPECT_EQ(states.count(tk::Progress::error), c.crash ? 1u : 0u);
    EXPECT_EQ(states.count(tk::Progress::paused), 0u);
    if (!c.crash) EXPECT_GT(most_done, 0);
    EXPECT_LT(most_done, 1);
    EXPECT_EQ(tk::shown_progress(".").state, tk::Progress::none);
    const std::string end = times();
    EXPECT_TRUE(std::regex_match(
        end, std::regex("Render finished at \\d\\d:\\d\\d, took \\d+ s, " + std::string(c.failures))))
        << end;
    EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
    EXPECT_EQ(tk::cget(testing_support::page::render_button(), "state"), "normal");
    // Every project rendered shows a full bar, not only the last one.
    EXPECT_EQ(bar_value(2), 100);
    if (!c.crash) EXPECT_EQ(bar_value(1), 100);
    // The status line keeps its own words, and no longer names a project as
    // rendering once the run is over.
    EXPECT_EQ(status_line(),
              std::string("App_status:  | Projects remaining: 0") + (c.crash ? " | 1 failed" : ""));
    // The desktop is told, once, and the window asks for attention.
    ASSERT_TRUE(run_until([this] { return !notifications().empty(); }, std::chrono::seconds(5)));
    ASSERT_EQ(notifications().size(), 1u);
    EXPECT_EQ(notifications()[0],
              json({"--app-name=Render Manager", "--", "Render Manager", end}));
    EXPECT_TRUE(tk::wants_attention("."));
    // No more checks once the run has ended.
    tk::configure(addresses::status_line(), {{"text", "untouched"}});
    run_until([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(status_line(), "untouched");
  }
}

TEST_F(RunMonitorTest, StopEndsTheRunQuietly) {
  setenv("FAKE_BLENDER_SECONDS", "3", 1);
  queue_two();
  press_render();
  ASSERT_TRUE(run_until([] { return status_line().find(" | Rendering: ") != std::string::npos; },
                        std::chrono::seconds(10)));
  tk::call({stop_button(), "invoke"});
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
  ASSERT_TRUE(run_until([] { return times().starts_with("Render "); }, std::chrono::seconds(10)));
  EXPECT_TRUE(std::regex_match(
      times(), std::regex("Render stopped at \\d\\d:\\d\\d, took \\d+ s, no project failed")))
      << times();
  EXPECT_TRUE(notifications().empty());
  EXPECT_FALSE(tk::wants_attention("."));
  EXPECT_EQ(tk::shown_progress(".").state, tk::Progress::none);

  // Clear All forgets the run: no times are left beside the status line.
  functions::clear_all(kTable);
  EXPECT_EQ(times(), "");
}

// The times come from the files the render script keeps: the run's start and
// size recorded by Render, the frames still queued (the one being rendered
// by its share) and those of failed projects, which were never rendered.
class RunningRenderTimes : public AppTest {
 protected:
  void before_start() override {
    const long long started = static_cast<long long>(std::time(nullptr)) - 3600;
    write_file("settings.json",
               R"j({"blend_app": "", "Que_list": {"/p/a.blend": "Animation", "/p/b.blend": )j"
               R"j(["1", "2", "3", "4", "5", "6"]}, "finished": ["/p/done.blend"], )j"
               R"j("failed": {"/p/c.blend": "it broke"}, "que": {)j"
               R"j("/p/a.blend": {"frames": "4 (1 to 4)", "frame_list": "Animation"}, )j"
               R"j("/p/b.blend": {"frames": "250 (1 to 250)", "frame_list": ["1"]}, )j"
               R"j("/p/c.blend": {"frames": "9 (1 to 9)", "frame_list": ["7"]}}})j");
    write_file("app_state.json",
               R"j({"render_state": true, "render_run": "r1", "rendering": "/p/a.blend", )j"
               R"j("frame": 2, "percentage": 50, "render_frames": 11, "render_started": )j" +
                   std::to_string(started) + "}");
    lock = std::make_unique<platform::FileLock>("render.lock");
  }
  void TearDown() override {
    lock.reset();
    AppTest::TearDown();
  }
  std::unique_ptr<platform::FileLock> lock;
};

TEST_F(RunningRenderTimes, AreShownAtStartUpForARenderStartedEarlier) {
  // 11 frames: 2 of a and 6 of b left, 1 of c failed, so 2 rendered in an hour.
  EXPECT_EQ(times(), "Elapsed 1 h 00 min | 30 min a frame | about 4 h 00 min left");
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  // The taskbar shows the same 2 of 11 frames, red for c's failure.
  EXPECT_EQ(tk::shown_progress(".").state, tk::Progress::error);
  EXPECT_NEAR(tk::shown_progress(".").done, 2.0 / 11, 1e-9);
}

// A read of the app state that fails (the file caught while it is replaced)
// is no end of the run: the following goes on and reads again.
TEST_F(RunningRenderTimes, AnUnreadableStateIsReadAgainAndNeverTakenAsTheEnd) {
  const std::string state = read_file("app_state.json");
  write_file("app_state.json", state.substr(0, state.size() / 2));
  int checks = 0;
  // Long enough for two automatic checks.
  run_until([&] { return ++checks > (2 * functions::kRunCheckMs + 500) / 20; }, std::chrono::seconds(30));
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  EXPECT_FALSE(times().starts_with("Render ")) << times();

  json ended = json::parse(state);
  ended["render_state"] = false;
  write_file("app_state.json", ended.dump());
  EXPECT_TRUE(run_until([] { return times().starts_with("Render "); }, std::chrono::seconds(10)))
      << times();
}

}  // namespace
