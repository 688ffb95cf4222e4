// Render and Stop, driven through the page's buttons: what reached the fake
// Blender, what the working files hold, the refusals and their boxes, the
// progress bars, the Stop button and the preview panel.
#include "functions/render.h"
#include "functions/widget_addresses.h"
#include "functions/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "render_table_fixture.h"

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Drives Render and Stop through the page's own buttons and judges the outcome by what they leave
// behind. A test fills the session in functions::project, presses a button, and then reads the
// fake Blender's log of argument vectors, the state and settings files in the working folder, and
// the recorded message boxes. The simple tests look at what a press does at once; the ones that
// watch a render also have to run the event loop, because the window reacts to a Blender's end
// from there. The fake Blender is steered through environment variables, which have to be set
// before the press that starts it.
const std::string kWrapper = addresses::render_wrapper();
const std::string kRenderArea = addresses::render_area();

// The frame under the table that holds Render, Stop, Clear All and Add.
std::string button_row() {
  // The row has no name and is known by its child stop_btn. It is looked up again on every call,
  // so no path is held from one test's interface to the next.
  for (const auto& child : tk::children(addresses::left_frame()))
    if (tk::exists(tk::child(child, "stop_btn"))) return child;
  // Throwing ends the test with a clear message, where an empty path would go on into the Tk calls
  // that follow.
  throw std::runtime_error("no button row");
}
std::string stop_button() { return tk::child(button_row(), "stop_btn"); }
// Render has neither a name nor a text: it is the button of the row that is not Stop and shows a
// picture alone. Clear All and + Add Project drop out by their text, the spacer by its class.
std::string render_button() {
  for (const auto& child : tk::children(button_row()))
    if (tk::call({"winfo", "class", child}) == "Button" && child != stop_button() &&
        tk::cget(child, "text").empty())
      return child;
  throw std::runtime_error("no render button");
}

std::string bar(int n) { return tk::child(kTable, "render_status_" + std::to_string(n)); }
// Tk hands the value back as text; as a number, "42" and "42.0" are the same.
double bar_value(int n) { return std::stod(tk::cget(bar(n), "value")); }

class RenderTest : public RenderTableTest {
 protected:
  // A project file in the working folder (Blender is only started on one
  // that exists); returns its path.
  std::string P(const std::string& name) {
    // The same name gives the same path each time, so tests call P again in their expectations
    // instead of keeping the result. The path also serves as the project's key in que, Que_list,
    // finished and failed.
    fs::path path = workdir->path() / "p" / name;
    fs::create_directories(path.parent_path());
    // A file that is already there is left alone, so repeated calls do not touch it.
    if (!fs::exists(path)) write_file(path, "");
    return path.string();
  }

  void press_render() { invoke(render_button()); }

  // The runs the fake Blender logged, waiting until `count` have arrived.
  std::vector<json> wait_for_runs(size_t count) {
    // Polls for about 5 seconds at most (200 times 25 ms) without running the event loop. It
    // returns whatever has arrived when the time is up, so callers have to check the size. It also
    // returns as soon as the count is reached, so it cannot show that no further run follows.
    for (int i = 0; i < 200 && blender_runs().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return blender_runs();
  }

  // Both files are read from disk on every call, so a test sees what another process would see,
  // not the session in memory.
  json app_state() { return read_json_file(workdir->path() / functions::kAppStateFile); }
  json settings() { return read_json_file(workdir->path() / functions::kSettingsFile); }

  std::vector<DialogCall> boxes() const { return dialogs.calls_of("tk_messageBox"); }

  // Builds the whole expected argument vector, so an extra, missing or reordered argument fails
  // the comparison. Blender handles its arguments in order: the project is loaded, then the script
  // runs, and what to render comes last in the tail.
  std::vector<std::string> render_args(const std::string& path, std::vector<std::string> tail) {
    std::vector<std::string> args = {fake_blender(), path, "-b", "--python", "render_functions.py"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  }
};

TEST_F(RenderTest, AnimationFirstProjectStartsBlenderWithA) {
  put_row(1, P("first.blend"), "Animation", true);
  put_row(2, P("second.blend"), json::array({"1", "40"}), true);
  // put_row fills que, the rows on show. The render list Que_list is separate and has to be filled
  // here, in the order in which the projects are to render; a value is either "Animation" or a
  // list of frame numbers as text.
  functions::project["Que_list"][P("first.blend")] = "Animation";
  functions::project["Que_list"][P("second.blend")] = json::array({"1", "40"});

  press_render();

  auto runs = wait_for_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], json(render_args(P("first.blend"), {"-a"})));
  EXPECT_TRUE(boxes().empty());

  json state = app_state();
  EXPECT_EQ(state["render_state"], true);
  EXPECT_EQ(state["preview_frame"], "img/icons/render_starting.gif");
  // The render script finds the session in the settings file.
  json saved = settings();
  EXPECT_EQ(saved["Que_list"], functions::project["Que_list"]);
  EXPECT_EQ(saved["que"], functions::project["que"]);
  EXPECT_EQ(saved["open_project"], "temp.json");

  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  // Render shows the panel with place, not with the grid that it was built on.
  EXPECT_EQ(tk::manager(kRenderArea), "place");
  auto info = tk::call_list({"place", "info", kRenderArea});
  std::map<std::string, std::string> place;
  for (size_t i = 0; i + 1 < info.size(); i += 2) place[info[i]] = info[i + 1];
  EXPECT_EQ(place["-x"], "900");
  EXPECT_EQ(place["-y"], "100");
  EXPECT_EQ(place["-relwidth"], "0.2");
  EXPECT_EQ(place["-relheight"], "0.26");
}

TEST_F(RenderTest, ChosenFramesGoAsOneCommaJoinedText) {
  // The frames go over as they were chosen: a single one has no comma, and the repeated 3 in
  // "3,3,12" is neither dropped nor merged.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array({"1", "40", "50"}), "1,40,50"},
      {json::array({"7"}), "7"},
      {json::array({"3", "3", "12"}), "3,3,12"},
  };
  for (const auto& [frames, text] : cases) {
    SCOPED_TRACE(text);
    // Without this, the line logged by the case before would satisfy wait_for_runs(1) at once, and
    // the old arguments would be compared.
    fs::remove(log_path);
    // Lowers the flag that the case before raised; otherwise this Render would be refused as
    // already in progress. The function is called directly because on the first pass the Stop
    // button is still disabled, and invoking it would do nothing.
    functions::stop_queued(stop_button(), kWrapper);
    functions::project["Que_list"] = json::object();
    functions::project["Que_list"][P("shot.blend")] = frames;
    press_render();
    auto runs = wait_for_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], json(render_args(P("shot.blend"), {"--render-frame", text})));
  }
}

TEST_F(RenderTest, OnlyTheFirstProjectOfTheRenderListIsStarted) {
  put_row(1, P("one.blend"), json::array({"5"}));
  put_row(2, P("two.blend"));
  put_row(3, P("three.blend"));
  // Ticking rows 3, then 1, then 2 puts them into the render list in that order.
  for (int n : {3, 1, 2}) invoke(row(n, "check_btn"));
  // The keys come back in the order of ticking. An object that sorted its keys would give one,
  // three, two, and the wrong project would start first.
  ASSERT_EQ(keys(functions::project["Que_list"]),
            (std::vector<std::string>{P("three.blend"), P("one.blend"), P("two.blend")}));

  press_render();
  auto runs = wait_for_runs(1);
  // wait_for_runs returned at the first run, so a second Blender started by mistake gets a moment
  // to show itself before the log is read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runs = blender_runs();
  ASSERT_EQ(runs.size(), 1u);
  // Row 3 was drawn with put_row's default frame list, "Animation", hence "-a".
  EXPECT_EQ(runs[0], json(render_args(P("three.blend"), {"-a"})));
}

TEST_F(RenderTest, RenderWhileRenderingIsRefusedAndLeavesTheBars) {
  put_row(1, P("a.blend"), "Animation", true);
  functions::project["Que_list"][P("a.blend")] = "Animation";
  tk::configure(bar(1), {{"value", 42}});
  // No Blender runs here; the raised flag in the state file is enough to have the press refused.
  functions::update_app_state([](json& state) { state["render_state"] = true; });

  press_render();

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].option("-title"), "Queue Error");
  EXPECT_EQ(boxes()[0].option("-message"), "Rendering already in progress");
  EXPECT_EQ(bar_value(1), 42);
  // The whole file is compared, so a refusal that added a run id or a preview picture would fail
  // too.
  EXPECT_EQ(app_state(), json::parse(R"({"render_state": true})"));
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
  // The session was saved before the refusal.
  EXPECT_EQ(settings()["Que_list"], functions::project["Que_list"]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(blender_runs().empty());
}

TEST_F(RenderTest, RenderWithEmptyRenderListIsRefusedAndEmptiesTheBars) {
  put_row(1, P("a.blend"));
  put_row(2, P("b.blend"));
  const std::string first = P("a.blend");
  // Sets the bars through the rows' own state, 42 for the first and 100 for the other.
  functions::update_rows(kTable, [&](const std::string& path, functions::RowState& row) {
    row.bar = path == first ? 42 : 100;
  });
  // Makes sure that the bars really were filled; otherwise the zeros expected below would prove
  // nothing.
  ASSERT_EQ(bar_value(1), 42);
  ASSERT_EQ(bar_value(2), 100);

  press_render();

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].option("-title"), "Queue Error");
  EXPECT_EQ(boxes()[0].option("-message"), "No projects queued");
  EXPECT_EQ(bar_value(1), 0);
  EXPECT_EQ(bar_value(2), 0);
  EXPECT_EQ(app_state(), json::parse(R"({"render_state": false})"));
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
  // No manager means that the preview panel was not brought up for a render that did not start.
  EXPECT_EQ(tk::manager(kRenderArea), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(blender_runs().empty());
}

TEST_F(RenderTest, UnusableBlenderIsRefusedBeforeTheFlagIsRaised) {
  write_file(workdir->path() / "not_executable", "#!/bin/sh\n");
  fs::permissions(workdir->path() / "not_executable",
                  fs::perms::owner_read | fs::perms::owner_write);
  // Four ways to be unusable: no path, a path to nothing, a file without the execute permission,
  // and a folder. The folder exists and normally carries execute bits, so a test of existence and
  // permission alone would accept it.
  const std::vector<json> blenders = {"", (workdir->path() / "missing").string(),
                                      (workdir->path() / "not_executable").string(),
                                      workdir->path().string()};
  put_row(1, P("a.blend"), "Animation", true);
  functions::project["Que_list"][P("a.blend")] = "Animation";
  for (const auto& blender : blenders) {
    SCOPED_TRACE(blender.dump());
    set_blender(blender);
    // Empties the record, so that the last box read below belongs to this round.
    dialogs.calls.clear();
    // The text is kept, not the parsed value, so even a rewrite with the same meaning but another
    // form would show.
    std::string state_before = read_file(workdir->path() / functions::kAppStateFile);

    press_render();

    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().option("-title"), "Render Error");
    EXPECT_EQ(boxes().back().option("-icon"), "error");
    EXPECT_NE(boxes().back().option("-message").find("Blender"), std::string::npos);
    EXPECT_EQ(read_file(workdir->path() / functions::kAppStateFile), state_before);
    // The session is saved even though the render is refused.
    EXPECT_EQ(settings()["Que_list"], functions::project["Que_list"]);
    EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
    EXPECT_EQ(tk::manager(kRenderArea), "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(blender_runs().empty());
}

TEST_F(RenderTest, RefusalsOfABusyOrEmptyQueueComeBeforeTheBlenderCheck) {
  // An empty path is refused with a Render Error once it is looked at, so the absence of that
  // title below shows that the queue checks came first.
  set_blender("");
  press_render();  // nothing queued
  functions::project["Que_list"][P("a.blend")] = "Animation";
  functions::update_app_state([](json& state) { state["render_state"] = true; });
  press_render();
  std::vector<std::string> refusals;
  for (const auto& box : boxes())
    if (box.option("-title") == "Queue Error") refusals.push_back(box.option("-message"));
  // The order matters: the first press met an empty list, the second a list with one project and
  // the flag already raised.
  EXPECT_EQ(refusals, (std::vector<std::string>{"No projects queued", "Rendering already in progress"}));
  for (const auto& box : boxes()) EXPECT_NE(box.option("-title"), "Render Error");
}

TEST_F(RenderTest, BlenderThatCannotStartLowersTheFlagAgain) {
  fs::path broken = workdir->path() / "broken_blender";
  // The file exists and is executable, so it passes the checks made before the start. Starting it
  // still fails, because the interpreter named in its first line does not exist.
  write_file(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms::owner_all);
  set_blender(broken.string());
  functions::project["Que_list"][P("a.blend")] = "Animation";

  press_render();

  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].option("-title"), "Render Error");
  // rfind with position 0 tests for a prefix. The reason after the colon comes from the system and
  // is not compared.
  EXPECT_EQ(boxes()[0].option("-message").rfind("Blender could not be started: ", 0), 0u);
  // A flag left raised here would have every later Render refused as already in progress.
  EXPECT_EQ(app_state()["render_state"], false);
}

TEST_F(RenderTest, StopWritesOnlyTheFlag) {
  functions::project["Que_list"][P("a.blend")] = "Animation";
  press_render();
  ASSERT_EQ(wait_for_runs(1).size(), 1u);
  // The render script's progress, which Stop must leave alone.
  const std::string project = P("a.blend");
  // The test plays the render script's part. These keys are new to the state, so they are added at
  // its end, which is where the expected text below has them.
  functions::update_app_state([&](json& state) {
    state["frame"] = 12;
    state["percentage"] = 40.5;
    state["rendering"] = project;
  });
  // Taken after the press of Render, which saves the session itself; what is compared later is the
  // effect of Stop alone.
  std::string settings_before = read_file(workdir->path() / functions::kSettingsFile);

  invoke(stop_button());

  // Run id, start time and process id differ from run to run. They are read back, checked for
  // their type and put into the expected text, which then fixes the other values and the order of
  // the keys.
  const json run = app_state()["render_run"];
  ASSERT_TRUE(run.is_string() && !run.get<std::string>().empty());
  const json started = app_state()["render_started"];
  ASSERT_TRUE(started.is_number_integer());
  // The Blender's id, recorded as it was started.
  const json pid = app_state()["blender_pid"];
  ASSERT_TRUE(pid.is_number_integer());
  // The project has no queue entry, so the run's frames are not known.
  EXPECT_EQ(read_file(workdir->path() / functions::kAppStateFile),
            R"({"render_state": false, "preview_frame": "img/icons/render_starting.gif", )"
            R"("render_run": )" + json_text::dump(run) + R"(, "render_started": )" +
                json_text::dump(started) + R"(, "render_frames": 0, "blender_pid": )" +
                json_text::dump(pid) + R"(, "frame": 12, )"
                R"("percentage": 40.5, "rendering": )" + json_text::dump(project) + "}");
  EXPECT_EQ(read_file(workdir->path() / functions::kSettingsFile), settings_before);
  // Nothing renders any more: Stop cannot be pressed again.
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
  EXPECT_EQ(tk::manager(kRenderArea), "place");
  EXPECT_TRUE(boxes().empty());

  // Stop, then Render, starts Blender again on the first project.
  press_render();
  auto runs = wait_for_runs(2);
  ASSERT_EQ(runs.size(), 2u);
  // Equal arguments show that Stop left the project on the render list. The log was not cleared,
  // so the first run is still runs[0].
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_NE(app_state()["render_run"], run) << "each Render is a run of its own";
}

// The fake Blender plays the render script; the program watches the Blender
// it started and carries the list on when one dies.
class WatchedRenderTest : public RenderTest {
 protected:
  // The base class unsets the fake Blender's variables, this one among them, so it has to run
  // first; the other way round the setting would be lost.
  void SetUp() override {
    RenderTest::SetUp();
    setenv("FAKE_BLENDER_RENDER", "1", 1);
  }
  // Runs the event loop, as the window would, until the flag falls and the
  // window has seen the run end (Render can be pressed again).
  bool run_until_flag_falls(std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The event loop has to turn in every round, since the window learns of a Blender's end there.
    // The flag in the file can fall before the window has noticed, so Render's state is checked as
    // well; a test that went on too early could find Render still disabled. False means that the
    // time ran out, so callers assert the result.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      tk::update();
      if (app_state()["render_state"] == false && tk::cget(render_button(), "state") == "normal")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// A second window that follows the same render (one opened while it runs)
// sees the same Blender die: the death is handled once, only the project
// that crashed fails, and one new Blender renders the rest.
TEST_F(WatchedRenderTest, TwoWindowsFollowingOneRenderHandleACrashOnce) {
  // With no retries the first crash is final, so a second handling of the same death could not
  // pass for another attempt.
  functions::update_settings([](json& s) { s["unattended"] = {{"retries", 0}}; });
  setenv("FAKE_BLENDER_CRASH_ON", P("crash.blend").c_str(), 1);
  // Gives the render some length, so that it is still going when the second follower joins it.
  setenv("FAKE_BLENDER_SECONDS", "1", 1);
  put_row(1, P("crash.blend"), "Animation", true);
  put_row(2, P("next.blend"), json::array({"2"}), true);
  functions::project["Que_list"][P("crash.blend")] = "Animation";
  functions::project["Que_list"][P("next.blend")] = json::array({"2"});

  press_render();
  // The other window: it follows the run through the Blender's recorded id
  // and render.lock, as a window opened now would.
  ASSERT_TRUE(functions::render_in_progress());
  functions::adopt_render();
  ASSERT_TRUE(run_until_flag_falls());
  unsetenv("FAKE_BLENDER_CRASH_ON");
  unsetenv("FAKE_BLENDER_SECONDS");

  // One run that crashed and one for the rest. If both followers had acted on the death, a third
  // would be in the log.
  EXPECT_EQ(blender_runs().size(), 2u);
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({P("next.blend")}));
  ASSERT_TRUE(after["failed"].is_object());
  EXPECT_EQ(keys(after["failed"]), std::vector<std::string>{P("crash.blend")});
}

TEST_F(WatchedRenderTest, ABlenderThatDiesFailsItsProjectAndTheRestRenders) {
  struct Case {
    const char* name;
    std::string first;         // the project Blender is on when it ends
    const char* crash;         // FAKE_BLENDER_CRASH_ON, or nullptr
    std::vector<std::string> words;  // in the failure's reason
  };
  // The second project's path is put together without P, so the file does not exist and Blender
  // ends with an exit status instead of a signal.
  const std::vector<Case> cases = {
      {"killed by a signal", P("crash.blend"), "crash", {"signal 6", "crashing on"}},
      {"a file Blender cannot open", (workdir->path() / "gone.blend").string(), nullptr,
       {"exit status 1", "Cannot read file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_path);
    dialogs.calls.clear();
    // One attempt, so that the first death fails the project.
    functions::update_settings([](json& s) { s["unattended"] = {{"retries", 0}}; });
    // The crash member is tested for null alone; the variable gets the project's full path.
    // Unsetting it matters because both cases run in one process, and the first case's value would
    // otherwise still be there.
    if (c.crash) setenv("FAKE_BLENDER_CRASH_ON", c.first.c_str(), 1);
    else unsetenv("FAKE_BLENDER_CRASH_ON");
    functions::project["que"] = json::object();
    functions::project["Que_list"] = json::object();
    // Removes the rows of the case before and keeps the titles in grid row 0. A child that is not
    // on the grid answers "" and goes as well.
    for (const auto& child : tk::children(kTable))
      if (grid_option(child, "-row") != "0") tk::destroy(child);
    put_row(1, c.first, "Animation", true);
    put_row(2, P("next.blend"), json::array({"2"}), true);
    functions::project["Que_list"][c.first] = "Animation";
    functions::project["Que_list"][P("next.blend")] = json::array({"2"});

    press_render();
    ASSERT_TRUE(run_until_flag_falls());

    auto runs = blender_runs();
    ASSERT_EQ(runs.size(), 2u);
    // The second Blender is started on the project after the failed one, with that project's own
    // frames.
    EXPECT_EQ(runs[1], json(render_args(P("next.blend"), {"--render-frame", "2"})));
    json after = settings();
    EXPECT_EQ(after["finished"], json::array({P("next.blend")}));
    // A project leaves the render list whether it finished or failed, so nothing is left to start
    // again.
    EXPECT_EQ(after["Que_list"], json::object());
    ASSERT_TRUE(after["failed"].is_object());
    ASSERT_EQ(after["failed"].size(), 1u);
    // A missing reason becomes "", so the search for the words fails with a message instead of
    // throwing.
    const std::string reason = after["failed"].value(c.first, "");
    for (const auto& word : c.words) EXPECT_NE(reason.find(word), std::string::npos) << reason;

    // The failure shows in its row and in the status line, and a click on
    // the bar tells why.
    functions::check_jobs(addresses::render_page(), kTable);
    // The failed project is told by its bar's style; the project that finished has the "red" one.
    EXPECT_EQ(tk::cget(bar(1), "style"), "failed.Horizontal.TProgressbar");
    EXPECT_EQ(tk::cget(bar(2), "style"), "red.Horizontal.TProgressbar");
    const std::string status = tk::cget(addresses::status_line(), "text");
    EXPECT_TRUE(status.ends_with(" | 1 failed")) << status;
    tk::call({"event", "generate", bar(1), "<Button-1>"});
    // The record was emptied at the start of the case, so this single box comes from the click:
    // the failure itself opened none.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].option("-title"), "Render Failed");
    EXPECT_EQ(boxes()[0].option("-message"), c.first + "\n\n" + reason);
  }
}

// Two projects, the first of which the fake Blender crashes or hangs on.
class AttemptsTest : public WatchedRenderTest {
 protected:
  // Starts from an empty session and table, so that a test can call it once for each of its cases.
  void queue_two() {
    functions::project["que"] = json::object();
    functions::project["Que_list"] = json::object();
    for (const auto& child : tk::children(kTable))
      if (grid_option(child, "-row") != "0") tk::destroy(child);
    put_row(1, P("bad.blend"), "Animation", true);
    put_row(2, P("next.blend"), json::array({"2"}), true);
    functions::project["Que_list"][P("bad.blend")] = "Animation";
    functions::project["Que_list"][P("next.blend")] = json::array({"2"});
    setenv("FAKE_BLENDER_CRASH_ON", P("bad.blend").c_str(), 1);
  }
  // Replaces the whole "unattended" entry, so a value set by an earlier case does not linger when
  // the next one gives an empty object.
  void set_unattended(const json& values) {
    functions::update_settings([&](json& s) { s["unattended"] = values; });
  }
  std::vector<std::string> run_projects() {
    std::vector<std::string> projects;
    // Element 0 is the fake Blender's script and element 1 the project the run was started on.
    // Projects that the same Blender goes on to afterwards do not appear here.
    for (const auto& run : blender_runs()) projects.push_back(run.at(1));
    return projects;
  }
};

TEST_F(AttemptsTest, ABlenderThatDiesIsTriedAgainOnTheSameProjectAndShowsTheAttempt) {
  queue_two();
  setenv("FAKE_BLENDER_FAULTS", "1", 1);
  setenv("FAKE_BLENDER_SECONDS", "1", 1);
  press_render();
  // While the second attempt runs, its row and the status line say so.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The second attempt is a passing state, so the files are polled between turns of the event
  // loop, and the row and the status line are refreshed the moment it is seen.
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    const json state = app_state();
    // The key "attempt" may be absent, hence contains before the lookup. The project is checked
    // too, so that the attempt is known to be that of bad.blend.
    if (state.contains("attempt") && state["attempt"].value("number", 0) == 2 &&
        state.value("rendering", "") == P("bad.blend")) {
      functions::check_jobs(addresses::render_page(), kTable);
      seen = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen) << app_state().dump();
  const std::string status = tk::cget(addresses::status_line(), "text");
  // The percentage in front varies, so the end of the text is compared. No retries are set here,
  // and the total is 3: the first try and two more.
  EXPECT_TRUE(status.ends_with("% completed | attempt 2 of 3")) << status;
  ASSERT_TRUE(tk::exists(bar(1) + ".attempt"));
  EXPECT_EQ(tk::cget(bar(1) + ".attempt", "text"), "attempt 2 of 3");
  EXPECT_FALSE(tk::exists(bar(2) + ".attempt"));

  ASSERT_TRUE(run_until_flag_falls());
  // Two runs, not three: the second Blender got through bad.blend and went on to next.blend
  // itself, so no run was started on next.blend.
  EXPECT_EQ(run_projects(), (std::vector<std::string>{P("bad.blend"), P("bad.blend")}));
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({P("bad.blend"), P("next.blend")}));
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  EXPECT_FALSE(app_state().contains("attempt")) << "a finished project keeps no attempts";
  // The label is taken away when the table is next refreshed, so a refresh has to come before the
  // check.
  functions::check_jobs(addresses::render_page(), kTable);
  EXPECT_FALSE(tk::exists(bar(1) + ".attempt"));
}

TEST_F(AttemptsTest, AProjectFailsOnlyAfterItsLastAttemptWithEachReason) {
  struct Case {
    const char* name;
    json unattended;
    bool hang;
    size_t attempts;
    std::string words;  // in each attempt's reason
  };
  // Attempts are retries plus one: an empty object gives 3, and one retry gives 2. In the second
  // case Blender hangs instead of crashing and is ended after 1 second without progress.
  const std::vector<Case> cases = {
      {"killed every time", json::object(), false, 3, "signal 6"},
      {"silent every time", {{"retries", 1}, {"stall_seconds", 1}}, true, 2,
       "no progress for 1 s, Blender was ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_path);
    set_unattended(c.unattended);
    if (c.hang) setenv("FAKE_BLENDER_HANG", "1", 1);
    queue_two();
    press_render();
    // Several attempts run one after the other here, so the limit is twice the usual 20 seconds.
    ASSERT_TRUE(run_until_flag_falls(std::chrono::seconds(40)));

    // For three attempts the list is bad, bad, bad, next: the project is tried to the end before
    // the next one gets its turn.
    std::vector<std::string> expected(c.attempts, P("bad.blend"));
    expected.push_back(P("next.blend"));
    EXPECT_EQ(run_projects(), expected);
    const json after = settings();
    EXPECT_EQ(after["finished"], json::array({P("next.blend")}));
    const std::string reason = after["failed"].value(P("bad.blend"), "");
    for (size_t n = 1; n <= c.attempts; ++n) {
      const std::string head = "attempt " + std::to_string(n) + " of " + std::to_string(c.attempts) + ": ";
      const size_t at = reason.find(head);
      ASSERT_NE(at, std::string::npos) << reason;
      // The search starts at this attempt's heading, so the words of an earlier attempt cannot
      // stand in for a reason missing from the last one.
      EXPECT_NE(reason.find(c.words, at), std::string::npos) << reason;
    }
    // With three attempts, "attempt 4" must not occur anywhere in the reason.
    EXPECT_EQ(reason.find("attempt " + std::to_string(c.attempts + 1)), std::string::npos) << reason;
    unsetenv("FAKE_BLENDER_HANG");
  }
}

TEST_F(AttemptsTest, ABlenderThatAsksForAFreshOneIsFollowedWithoutAFailure) {
  // Has the fake Blender ask for a fresh one instead of carrying the list on by itself.
  setenv("FAKE_BLENDER_RESTART", "1", 1);
  for (const char* name : {"a", "b", "c"}) {
    functions::project["Que_list"][P(std::string(name) + ".blend")] = "Animation";
  }
  press_render();
  ASSERT_TRUE(run_until_flag_falls());
  // Each run starts on the next project. A Blender that rendered the whole list by itself would
  // leave a single run, on a.blend.
  EXPECT_EQ(run_projects(), (std::vector<std::string>{P("a.blend"), P("b.blend"), P("c.blend")}));
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({P("a.blend"), P("b.blend"), P("c.blend")}));
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  // The request has to be gone once it is answered; left in the state, it could be taken for a new
  // one.
  EXPECT_FALSE(app_state().contains("restart_blender"));
}

TEST_F(WatchedRenderTest, StopThenRenderNeverLetsTheOldRunTouchTheNewOne) {
  setenv("FAKE_BLENDER_SECONDS", "1", 1);
  functions::project["Que_list"][P("a.blend")] = "Animation";
  press_render();
  // Waits up to 4 seconds for the first Blender to be inside its project, so that Stop and the
  // second Render really overlap with it.
  for (int i = 0; i < 200 && !app_state().contains("rendering"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  invoke(stop_button());
  press_render();  // the first Blender is still in its project
  // Stop lowered the flag, so the second Render is accepted although the first Blender is still
  // alive.
  ASSERT_TRUE(boxes().empty());
  // Read after the second press, so this is the new run's id.
  const json run = app_state()["render_run"];

  ASSERT_TRUE(run_until_flag_falls());
  // Only the second run finished the project and lowered its own flag; the
  // first one quit without a word.
  EXPECT_EQ(app_state()["render_run"], run);
  json after = settings();
  // One entry, although two Blenders were started on the project.
  EXPECT_EQ(after["finished"], json::array({P("a.blend")}));
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  // A third run would mean that the old Blender's end was taken for a death and its project tried
  // again.
  EXPECT_EQ(blender_runs().size(), 2u);
}

TEST_F(RenderTest, EachRenderStartsWithACleanRecord) {
  functions::update_settings([&](json& s) {
    s["failed"] = json::object({{P("a.blend"), "it broke"}});
    s["finished"] = json::array({P("a.blend"), P("other.blend")});
  });
  functions::project["Que_list"][P("a.blend")] = "Animation";
  press_render();
  json after = settings();
  // The whole key goes once its last entry is removed, rather than staying behind as an empty
  // object.
  EXPECT_FALSE(after.contains("failed"));
  // Render clears the record of the projects on its list; other.blend is not on it and stays
  // finished.
  EXPECT_EQ(after["finished"], json::array({P("other.blend")}));
}

TEST_F(RenderTest, StopWhileNothingRendersOnlyWritesTheFlag) {
  std::string settings_before = read_file(workdir->path() / functions::kSettingsFile);
  invoke(stop_button());  // disabled buttons do not run their command
  // The press above has no effect, so the function is called directly to show what Stop writes
  // when there is no run: the flag, with no run id or process id beside it.
  functions::stop_queued(stop_button(), kWrapper);
  EXPECT_EQ(read_file(workdir->path() / functions::kAppStateFile), R"({"render_state": false})");
  EXPECT_EQ(read_file(workdir->path() / functions::kSettingsFile), settings_before);
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
