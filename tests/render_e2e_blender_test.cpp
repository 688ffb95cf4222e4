// The whole render path in real Blender, driven through the program's own
// page: "+ Add Project" with the open dialog answered, the queue checkboxes,
// the frame selection dialog, Render, Check status and Stop. Blender renders
// tiny Cycles projects that each test makes in its working directory.
#include "app_fixture.h"
#include "blend_files.h"
#include "render_page_driver.h"
#include "functions/project_settings.h"
#include "functions/row_window.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using namespace testing_support::page;

namespace {

class RenderInBlenderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    blender = find_blender();
    ASSERT_FALSE(blender.empty()) << "these tests need Blender on PATH";
    projects = workdir->path() / "projects";
  }

  void TearDown() override {
    // Blender was started without a handle; it must be gone before its
    // working directory is removed.
    const std::string mark = workdir->path().string();
    if (!wait_for_processes_to_end(mark, 60s)) {
      ADD_FAILURE() << "Blender still runs a minute after the test";
      for (int id : processes_mentioning(mark)) kill(id, SIGKILL);
      wait_for_processes_to_end(mark, 10s);
    }
    AppTest::TearDown();
  }

  json settings() const { return read_json_file(workdir->path() / functions::kSettingsFile); }
  void add(const fs::path& path) { add_project(dialogs, path); }
  std::set<std::string> rendered() const { return pictures_under(projects); }

  std::string blender;
  fs::path projects;
};

TEST_F(RenderInBlenderTest, RendersChosenFramesOfOneProjectAndTheAnimationOfAnother) {
  const fs::path a = projects / "a.blend";
  const fs::path b = projects / "b.blend";
  make_blend_files(blender, {{a, 5, "//render_a/frame_"}, {b, 5, "//render_b/frame_"}});

  // No Blender is stored yet: the first add asks for it after the project is
  // chosen, and the locate dialog answers; the second add asks nothing.
  dialogs.answer("tk_messageBox", "yes");
  dialogs.answer("tk_getOpenFile", a.string());
  dialogs.answer("tk_getOpenFile", blender);
  press(add_button());
  add(b);
  ASSERT_TRUE(tk::exists(row_widget("check_btn", 2))) << "both projects should have rows";
  auto questions = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].option("-title"), "App Setup is incomplete");
  EXPECT_EQ(settings()["blend_app"], blender);

  press(row_widget("check_btn", 1));
  press(row_widget("check_btn", 2));
  // Project A renders frames 1 and 3, typed into the frame selection dialog.
  choose_frames(1, "1,3");

  press(render_button());
  EXPECT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u) << "Render showed a message";
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  ASSERT_TRUE(check_status_until_render_ends(180s, 200ms)) << "the render flag never fell";

  EXPECT_EQ(rendered(),
            (std::set<std::string>{"render_a/frame_0001.png", "render_a/frame_0003.png",
                                   "render_b/frame_0001.png", "render_b/frame_0002.png",
                                   "render_b/frame_0003.png", "render_b/frame_0004.png",
                                   "render_b/frame_0005.png"}));
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({a.string(), b.string()})) << after.dump();
  EXPECT_EQ(after["Que_list"], json::object());
  EXPECT_FALSE(after.contains("failed")) << after["failed"].dump();

  press(check_status_button());
  // The run is over: the line names no project as rendering.
  EXPECT_EQ(tk::cget(addresses::status_line(), "text"), "App_status:  | Projects remaining: 0");
  EXPECT_EQ(std::stod(tk::cget(row_widget("render_status_", 2), "value")), 100.0);
  // The preview shows a rendered frame scaled to 300x230, no longer the
  // 300x150 placeholder.
  const json* picture_label = tk::get_value(kRenderArea, "preview_image");
  ASSERT_NE(picture_label, nullptr);
  const std::string image = tk::cget(picture_label->get<std::string>(), "image");
  EXPECT_EQ(tk::call({"image", "width", image}), "300");
  EXPECT_EQ(tk::call({"image", "height", image}), "230");
  EXPECT_EQ(tk::manager(kRenderArea), "grid");
}

TEST_F(RenderInBlenderTest, StopAfterTheFirstFrameEndsTheRender) {
  const fs::path project = projects / "long.blend";
  make_blend_files(blender, {{project, 40, "//render_long/frame_"}});
  // Blender stored beforehand: no setup question is asked.
  functions::update_settings([&](json& s) { s["blend_app"] = blender; });
  add(project);
  ASSERT_TRUE(tk::exists(row_widget("check_btn", 1)));
  press(row_widget("check_btn", 1));
  press(render_button());
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (rendered().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const size_t written_at_stop = rendered().size();
  ASSERT_GE(written_at_stop, 1u) << "no frame was rendered";
  press(stop_button());
  EXPECT_FALSE(render_flag());

  // Blender finishes at most the frame it is on, then quits; the flag stays
  // down all the while.
  const std::string mark = workdir->path().string();
  const auto quit_by = std::chrono::steady_clock::now() + 60s;
  while (!processes_mentioning(mark).empty() && std::chrono::steady_clock::now() < quit_by) {
    EXPECT_FALSE(render_flag());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(processes_mentioning(mark).empty()) << "Blender did not quit after Stop";
  EXPECT_LE(rendered().size(), written_at_stop + 1);
  EXPECT_FALSE(render_flag());
  const json after = settings();
  EXPECT_EQ(std::count(after["finished"].begin(), after["finished"].end(), project.string()), 0);
}

// Tick every row and press Render; the rows are those of `files`, added in order.
void tick_all_and_render(size_t rows) {
  for (size_t n = 1; n <= rows; ++n) press(row_widget("check_btn", static_cast<int>(n)));
  press(render_button());
}

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

TEST_F(RenderInBlenderTest, ADamagedOrKilledProjectFailsAndTheRestRenders) {
  const fs::path damaged = projects / "damaged.blend";
  const fs::path killed = projects / "killed.blend";
  const fs::path last = projects / "last.blend";
  make_blend_files(blender, {{damaged, 2, "//render_d/frame_"},
                             {killed, 40, "//render_k/frame_"},
                             {last, 2, "//render_l/frame_"}});
  // One attempt each: the first death fails its project.
  functions::update_settings([&](json& s) {
    s["blend_app"] = blender;
    s["unattended"] = {{"retries", 0}};
  });
  for (const auto& file : {damaged, killed, last}) add(file);
  ASSERT_TRUE(tk::exists(row_widget("check_btn", 3)));
  // Damaged after it was added: Blender cannot open it and exits before the
  // render script runs.
  write_file(damaged, "no longer a blend file");
  tick_all_and_render(3);
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());

  // The program starts the next Blender on the second project; kill it
  // once it renders.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto killed_rendering = [&] {
    const std::set<std::string> files = rendered();
    return std::any_of(files.begin(), files.end(),
                       [](const std::string& f) { return f.starts_with("render_k/"); });
  };
  while (!killed_rendering() && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(20ms);
  }
  const std::vector<int> ids = processes_mentioning(killed.string());
  ASSERT_EQ(ids.size(), 1u) << "one Blender should render the second project";
  kill(ids[0], SIGKILL);

  ASSERT_TRUE(check_status_until_render_ends(180s, 200ms)) << "the render flag never fell";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({last.string()}));
  EXPECT_EQ(after["Que_list"], json::object());
  ASSERT_TRUE(after["failed"].is_object()) << after.dump();
  EXPECT_NE(text_of(after["failed"][damaged.string()]).find("File format is not supported"),
            std::string::npos) << after["failed"].dump();
  EXPECT_NE(text_of(after["failed"][killed.string()]).find("signal 9"), std::string::npos)
      << after["failed"].dump();
  std::set<std::string> last_frames;
  for (const auto& f : rendered())
    if (f.starts_with("render_l/")) last_frames.insert(f);
  EXPECT_EQ(last_frames, (std::set<std::string>{"render_l/frame_0001.png", "render_l/frame_0002.png"}));
  EXPECT_TRUE(tk::cget(addresses::status_line(), "text").ends_with(" | 2 failed"))
      << tk::cget(addresses::status_line(), "text");
}

TEST_F(RenderInBlenderTest, StopThenRenderSoonAfterNeverRendersWithTwoBlenders) {
  const fs::path project = projects / "shot.blend";
  make_blend_files(blender, {{project, 5, "//render_s/frame_"}});
  functions::update_settings([&](json& s) { s["blend_app"] = blender; });
  add(project);
  tick_all_and_render(1);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (rendered().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(rendered().empty()) << "no frame was rendered";
  const std::vector<int> first = processes_mentioning(project.string());
  ASSERT_EQ(first.size(), 1u);

  press(stop_button());
  std::this_thread::sleep_for(300ms);
  press(render_button());
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());

  // The first Blender finishes at most its frame and quits; only then may the
  // second one render, and it renders the whole project.
  const std::string first_proc = "/proc/" + std::to_string(first[0]);
  while (fs::exists(first_proc) && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(fs::exists(first_proc)) << "the stopped Blender never quit";
  const auto first_ended = fs::file_time_type::clock::now();
  ASSERT_TRUE(check_status_until_render_ends(180s, 200ms)) << "the render flag never fell";

  EXPECT_EQ(rendered(), (std::set<std::string>{"render_s/frame_0001.png", "render_s/frame_0002.png",
                                               "render_s/frame_0003.png", "render_s/frame_0004.png",
                                               "render_s/frame_0005.png"}));
  for (const auto& f : rendered())
    EXPECT_GE(fs::last_write_time(projects / f), first_ended) << f << " was written while two Blenders ran";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({project.string()}));
  EXPECT_FALSE(after.contains("failed")) << after.dump();
}

// Runs the window's events until `done`; false when the limit came first.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    tk::update();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// How many frames of the project under way the render script reported done.
int frames_done() {
  const json state = read_json_file(functions::kAppStateFile);
  return state.contains("attempt") ? state["attempt"].value("frames_done", 0) : 0;
}

std::map<std::string, fs::file_time_type> times_of(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::directory_iterator(folder)) times[entry.path().filename()] = entry.last_write_time();
  return times;
}

std::set<std::string> frames_named(const std::string& stem, int first, int last) {
  std::set<std::string> names;
  for (int f = first; f <= last; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d.png", stem.c_str(), f);
    names.insert(name);
  }
  return names;
}

// A Blender killed in the middle of an animation, or stopped so that it
// makes no progress: the project is tried again from the first frame not
// reported done, the frames before it keep their files and times, and it
// finishes without a failure.
TEST_F(RenderInBlenderTest, AnInterruptedBlenderResumesAfterTheFramesWritten) {
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case& c : {Case{"killed", SIGKILL}, Case{"stopped, ended after the stall limit", SIGSTOP}}) {
    SCOPED_TRACE(c.name);
    const fs::path project = projects / (std::string(c.name).substr(0, 4) + ".blend");
    make_blend_files(blender, {{project, 16, "//render/frame_"}});
    functions::update_settings([&](json& s) {
      s["blend_app"] = blender;
      s["unattended"] = {{"stall_seconds", 6}};
    });
    add(project);
    const int row = functions::row_id - 1;
    press(row_widget("check_btn", row));
    press(render_button());
    ASSERT_TRUE(run_until([] { return frames_done() >= 3; }, 120s)) << "no frames were reported";
    const std::vector<int> ids = processes_mentioning(project.string());
    ASSERT_EQ(ids.size(), 1u);
    kill(ids[0], c.signal);
    const int trusted = frames_done();
    std::map<std::string, fs::file_time_type> before = times_of(projects / "render");

    ASSERT_TRUE(check_status_until_render_ends(240s, 200ms)) << "the render flag never fell";
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(ids[0]))) << "the interrupted Blender runs on";
    EXPECT_EQ(rendered(), frames_named("render/frame_", 1, 16));
    const auto after = times_of(projects / "render");
    for (const auto& name : frames_named("render/frame_", 1, trusted)) {
      const std::string file = fs::path(name).filename();
      EXPECT_EQ(after.at(file), before.at(file)) << file << " was rendered again";
    }
    const json settings_after = settings();
    EXPECT_NE(std::find(settings_after["finished"].begin(), settings_after["finished"].end(),
                        project.string()),
              settings_after["finished"].end());
    EXPECT_FALSE(settings_after.contains("failed")) << settings_after.dump();
    fs::remove_all(projects / "render");
    press(row_widget("check_btn", row));  // unticked for the next case
  }
}

TEST_F(RenderInBlenderTest, ABlenderKilledOnEveryAttemptFailsItsProjectAfterThreeAndTheRestRenders) {
  const fs::path killed = projects / "killed.blend";
  const fs::path last = projects / "last.blend";
  make_blend_files(blender, {{killed, 40, "//render_k/frame_"}, {last, 2, "//render_l/frame_"}});
  functions::update_settings([&](json& s) { s["blend_app"] = blender; });
  add(killed);
  add(last);
  tick_all_and_render(2);
  std::set<int> ended;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    std::vector<int> ids;
    ASSERT_TRUE(run_until([&] {
      ids = processes_mentioning(killed.string());
      return ids.size() == 1 && !ended.contains(ids[0]);
    }, 120s)) << "no Blender for this attempt";
    kill(ids[0], SIGKILL);
    ended.insert(ids[0]);
  }
  ASSERT_TRUE(check_status_until_render_ends(180s, 200ms)) << "the render flag never fell";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({last.string()}));
  const std::string reason = text_of(after["failed"][killed.string()]);
  for (const char* words : {"attempt 1 of 3: ", "attempt 2 of 3: ", "attempt 3 of 3: "})
    EXPECT_NE(reason.find(words), std::string::npos) << reason;
  EXPECT_NE(reason.find("signal 9", reason.find("attempt 3 of 3")), std::string::npos) << reason;
  std::set<std::string> last_frames;
  for (const auto& f : rendered())
    if (f.starts_with("render_l/")) last_frames.insert(f);
  EXPECT_EQ(last_frames, frames_named("render_l/frame_", 1, 2));
}

TEST_F(RenderInBlenderTest, AFreshBlenderEveryTwoFramesRendersEveryFrameOnce) {
  const fs::path project = projects / "fresh.blend";
  make_blend_files(blender, {{project, 6, "//render_f/frame_"}});
  // A stand-in for Blender's executable that notes every start.
  const fs::path starts = workdir->path() / "starts.txt";
  const fs::path wrapper = workdir->path() / "blender_wrapper.sh";
  write_file(wrapper, "#!/bin/sh\necho \"$@\" >> '" + starts.string() + "'\nexec '" + blender + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  functions::update_settings([&](json& s) {
    s["blend_app"] = wrapper.string();
    s["unattended"] = {{"frames_per_blender", 2}};
  });
  add(project);
  tick_all_and_render(1);
  ASSERT_TRUE(check_status_until_render_ends(240s, 200ms)) << "the render flag never fell";

  EXPECT_EQ(rendered(), frames_named("render_f/frame_", 1, 6));
  const std::string started = read_file(starts);
  int renders = 0;
  for (size_t at = started.find("render_functions.py"); at != std::string::npos;
       at = started.find("render_functions.py", at + 1))
    ++renders;
  EXPECT_EQ(renders, 3) << started;
  // Each frame was written once, in order: none came twice or late.
  const auto times = times_of(projects / "render_f");
  fs::file_time_type previous = fs::file_time_type::min();
  for (const auto& [name, time] : times) {
    EXPECT_LE(previous, time) << name;
    previous = time;
  }
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({project.string()}));
  EXPECT_FALSE(after.contains("failed")) << after.dump();
}

// The project's own render settings reach Blender with the render: the
// second scene renders its own frames into the chosen folder, on the CPU
// where the GPU asked for is missing, and the .blend stays as it was saved.
TEST_F(RenderInBlenderTest, AProjectRendersWithItsOwnSettings) {
  const fs::path shot = projects / "shot.blend";
  BlendProject two_scenes{shot, 3, "//render/frame_"};
  two_scenes.second_scene = true;
  make_blend_files(blender, {two_scenes});
  functions::update_settings([&](json& s) { s["blend_app"] = blender; });
  add(shot);
  ASSERT_TRUE(functions::project["que"].contains(shot.string()));
  json& entry = functions::project["que"][shot.string()];
  ASSERT_EQ(entry["scenes"].size(), 2u) << entry.dump();
  EXPECT_EQ(entry["scenes"][1]["frames"], json::array({7, 9})) << entry.dump();
  const fs::path chosen = workdir->path() / "chosen";
  ASSERT_TRUE(functions::set_project_overrides(
      addresses::render_table(), shot.string(),
      {{"scene", "Second"}, {"output", (chosen / "take_").string()}, {"device", "GPU"},
       {"gpu_fallback", true}}));
  // The row counts the chosen scene's frames.
  EXPECT_EQ(tk::cget(functions::rows_of(addresses::render_table()).at(0).at(4), "text"), "3 (7 to 9)");
  const std::string saved = read_file(shot);

  tick_all_and_render(1);
  ASSERT_TRUE(check_status_until_render_ends(180s, 200ms)) << "the render flag never fell";
  // The end-of-run report (and the desktop notice, of the same text) names
  // the project that got the CPU instead of the GPU.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto times = [] { return tk::cget(addresses::run_times(), "text"); };
  while (!times().starts_with("Render finished") && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(times().ends_with("; rendered on CPU: no usable GPU: shot")) << times();
  const std::string note = tk::child(addresses::render_table(), "render_status_1") + ".attempt";
  ASSERT_TRUE(tk::exists(note));
  EXPECT_EQ(tk::cget(note, "text"), "CPU: no GPU");
  EXPECT_EQ(pictures_under(chosen),
            (std::set<std::string>{"take_0007.png", "take_0008.png", "take_0009.png"}));
  EXPECT_EQ(rendered(), std::set<std::string>{}) << "frames went into the file's own folders";
  EXPECT_EQ(read_file(shot), saved) << "the .blend was written";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({shot.string()})) << after.dump();
  EXPECT_EQ(after["render_devices"], json({{shot.string(), "CPU (rendered on CPU: no usable GPU)"}}));
}

}  // namespace
