// Opening the program never stops a render that runs in the background: while
// the render script holds render.lock, start-up keeps the render flag and the
// list it works through, and Stop works on that render.
#include "app_fixture.h"
#include "core/platform.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

using namespace testing_support;

namespace {

const std::string kState = R"({"render_state": true, "render_run": "r1", "rendering": "/p/a.blend"})";

class RunningRenderAtStart : public AppTest {
 protected:
  void before_start() override {
    write_file("settings.json",
               R"({"blend_app": "", "Que_list": {"/p/a.blend": "Animation"}, "que": {}, )"
               R"("finished": []})");
    write_file("app_state.json", kState);
    // What the render script holds for its whole life.
    lock = std::make_unique<platform::FileLock>("render.lock");
  }
  void TearDown() override {
    lock.reset();
    AppTest::TearDown();
  }
  static std::string stop_button() {
    for (const auto& part : tk::children(main_ui::kNotebook + ".render.wrapper.left_frame"))
      if (tk::exists(part + ".stop_btn")) return part + ".stop_btn";
    return "";
  }
  std::unique_ptr<platform::FileLock> lock;
};

TEST_F(RunningRenderAtStart, KeepsTheFlagAndTheListAndStopWorksOnIt) {
  EXPECT_EQ(read_file("app_state.json"), kState);
  EXPECT_EQ(read_json_file("settings.json")["Que_list"], json({{"/p/a.blend", "Animation"}}));
  ASSERT_NE(stop_button(), "");
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");

  tk::call({stop_button(), "invoke"});
  EXPECT_EQ(read_json_file("app_state.json")["render_state"], false);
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

// Without the lock a raised flag is stale (its Blender is gone): start-up
// lowers it as before.
class StaleFlagAtStart : public AppTest {
 protected:
  void before_start() override { write_file("app_state.json", kState); }
};

TEST_F(StaleFlagAtStart, IsLowered) {
  EXPECT_EQ(read_file("app_state.json"), R"({"render_state": false})");
}

}  // namespace
