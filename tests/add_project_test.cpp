/*
 * Drives the adding of projects from the file dialog to the finished row, with queued dialog
 * answers and a fake Blender that FAKE_BLENDER_ environment variables steer. Blender reads in the
 * background, so a test that looks at a reading under way calls add_project itself, watches the
 * window, the settings file or the log of spans up to a deadline, and then calls wait_for_reading.
 * The outcome is checked in several places at once: the row's texts, the project queue, row_id,
 * the JSON files, the dialogs shown and the command lines of the Blenders run. Answers and
 * environment variables must be set before the add that is to meet them.
 */
#include "render_table_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;
using functions::project;

namespace {

// PATH holds only `dir` while the object lives.
class ScopedPath {
 public:
  // getenv returns null for an unset variable, and a std::string must not be built from null,
  // hence the test before the copy.
  explicit ScopedPath(const fs::path& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Adds two records to the table fixture: the configure calls of the main window, which show when
// the cursor changed, and a log of when the fake Blender starts and ends a reading, which shows
// order and overlap.
class AddProjectTest : public RenderTableTest {
 protected:
  // The trace hands over the whole command, and lrange from 1 drops the window's own name: `.
  // configure -cursor watch` is kept as `configure -cursor watch`, the form that cursor_changes
  // looks for.
  void SetUp() override {
    RenderTableTest::SetUp();
    // Records every configure call of the main window, to see its cursor.
    tk::eval("proc ::record_main {cmd op} {lappend ::main_calls [lrange $cmd 1 end]}\n"
             "trace add execution . enter ::record_main");
  }

  // rfind with position 0 is a test for a prefix, so configure calls that begin with another
  // option are left out. The order of the calls is kept.
  std::vector<std::string> cursor_changes() {
    std::vector<std::string> out;
    for (const auto& call : tk::call_list({"set", "::main_calls"}))
      if (call.rfind("configure -cursor", 0) == 0) out.push_back(call);
    return out;
  }

  // The fake Blender's spans of reading: ["start" or "end", project, seconds]
  // each, in the order written.
  std::vector<json> spans() const {
    // A log that is not there yet gives an empty list, because getline fails at once on a stream
    // that did not open. The tests that poll before a Blender has started rely on this.
    std::vector<json> out;
    std::ifstream in(workdir->path() / "spans.log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Must be called before the add: a Blender gets the environment as it is when the process
  // starts.
  void log_spans() const { setenv("FAKE_BLENDER_SPANS", (workdir->path() / "spans.log").c_str(), 1); }

  // The most readings under way at one time.
  size_t most_at_once() const {
    // Counts +1 for a start and -1 for an end, in order of time, and keeps the highest running
    // sum. Readings over 0 to 2 s and 1 to 3 s give +1, +1, -1, -1, so 2. Readings over 0 to 1 s
    // and 1 to 2 s give +1, -1, +1, -1, so 1, because -1 sorts before +1 when the times are equal.
    std::vector<std::pair<double, int>> events;
    for (const auto& span : spans()) events.emplace_back(span[2].get<double>(), span[0] == "start" ? 1 : -1);
    std::sort(events.begin(), events.end());  // an end before a start at the same time
    size_t most = 0;
    long now = 0;
    for (const auto& [time, change] : events) most = std::max<size_t>(most, now += change);
    return most;
  }

  // The command line of a Blender that reads one project alone, as JSON text to compare with the
  // dump of a logged run. A Blender given several projects has the others after `--`, so that case
  // is spelled out in its own test.
  static std::string extract_run(const std::string& path) {
    return json::array({fake_blender(), path, "--background", "--python",
                        "blender_data_extractor.py"})
        .dump();
  }
};

TEST_F(AddProjectTest, AddsTheProjectAsTheNextRow) {
  // The space and the newline at the end are part of the folder's name. The expected JSON below
  // holds both, so trimming the name anywhere between Blender's record and the saved file fails
  // the test.
  setenv("FAKE_BLENDER_OUTPUT", "/tmp/render out/ \n", 1);
  // Drops the calls recorded during set-up, so that cursor_changes sees this add alone. It also
  // creates the variable, which would otherwise not exist until the first recorded call.
  tk::set_var("::main_calls", "");
  // Starting at 4 with an empty queue shows that a row takes its number from row_id and not from
  // the number of queued projects. The row becomes 4 and row_id moves on to 5.
  functions::row_id = 4;
  add("/tmp/proj/scene.blend");

  auto opens = dialogs.calls_of("tk_getOpenFile");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].option("-title"), "Select A Blend Project");
  EXPECT_EQ(opens[0].option("-filetypes"), "{{Blend file} *.blend}");
  EXPECT_EQ(opens[0].option("-multiple"), "1");
  EXPECT_EQ(dialogs.calls_of("tk_messageBox").size(), 0u);
  ASSERT_EQ(blender_runs().size(), 1u);
  EXPECT_EQ(blender_runs()[0].dump(), extract_run("/tmp/proj/scene.blend"));
  EXPECT_EQ(functions::recent_folder, "/tmp/proj");
  // The window shows a busy cursor while Blender reads the project.
  EXPECT_EQ(cursor_changes(),
            (std::vector<std::string>{"configure -cursor watch", "configure -cursor {}"}));

  // The file is compared as text, so the order of the keys and the spacing count as much as the
  // values. Both ends of the frame range count: 250 - 1 + 1 = 250.
  const std::string expected =
      R"x({"save_file": "", "open_project": "temp.json", "que": {"/tmp/proj/scene.blend": )x"
      R"x({"project_name": "scene", "frames": "250 (1 to 250)", "animation": true, )x"
      R"x("frame_list": "Animation", "render_engine": "CYCLES", )x"
      R"x("output_folder": "/tmp/render out/ \n", "status": false, )x"
      R"x("render_status": "waiting", "blender_app": ")x" +
      fake_blender() + R"x("}}, "app_rendering": false, "Que_list": {}})x";
  EXPECT_EQ(read_file("temp.json"), expected);
  EXPECT_EQ(grid_option(row(4, "check_btn"), "-row"), "4");
  EXPECT_EQ(row_texts(4),
            (std::vector<std::string>{"#4", "scene", "250 (1 to 250)", "Animation", "CYCLES"}));
  EXPECT_EQ(functions::row_id, 5);
  // Adding a project does not tick it. Its path enters Que_list when the row's check button is
  // pressed, as the test of awkward paths does.
  EXPECT_EQ(project["Que_list"], json::object());
}

TEST_F(AddProjectTest, SeveralFilesAreReadOneByOneWhileTheWindowGoesOn) {
  // With one Blender at a time the files are read strictly in turn, whatever the number of cores.
  // The label's texts and the count of overlapping readings below depend on that.
  functions::update_settings([](json& s) { s["add_parallel"] = 1; });
  log_spans();
  // Takes row 1 before the delay is set. The choice below then holds one path that is already
  // queued, and its new rows begin at 2.
  add("/p/queued.blend");
  setenv("FAKE_BLENDER_EXTRACT_SECONDS", "1", 1);
  setenv("FAKE_BLENDER_FAIL_ON", "/p/b broken.blend", 1);
  dialogs.calls.clear();
  // Tcl's list command quotes the path that has a space in it, so the answer splits back into
  // exactly four paths.
  dialogs.answer("tk_getOpenFile", tk::call({"list", "/p/a.blend", "/p/b broken.blend",
                                             "/p/queued.blend", "/p/c.blend"}));
  functions::add_project(kTable);
  // A later add waits for the earlier one: rows come in the order chosen.
  dialogs.answer("tk_getOpenFile", "/p/d.blend");
  functions::add_project(kTable);

  // The command is back before Blender has read anything; the queued one is
  // refused at once.
  EXPECT_EQ(functions::projects_being_read(), 4u);
  EXPECT_FALSE(tk::exists(row(2, "check_btn")));
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-message"), "/p/queued.blendProject Already Queued");
  // The label's parent is not known here, so the parts beside the table are searched for one that
  // has a child of that name.
  std::string label;
  for (const auto& part : tk::children(tk::parent(kTable)))
    if (tk::exists(tk::child(part, functions::kReadingLabel))) label = tk::child(part, functions::kReadingLabel);
  ASSERT_NE(label, "");
  EXPECT_EQ(tk::manager(label), "pack");
  EXPECT_EQ(tk::cget(label, "text"), "Reading a.blend with Blender... (3 more)");
  EXPECT_EQ(tk::cget(".", "cursor"), "watch");

  // Each row appears as soon as its file has been read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // tk::update handles the pending events, and it is through them that a finished reading becomes
  // a row. The deadline turns a reading that never arrives into a failed check below instead of an
  // endless loop.
  while (!tk::exists(row(2, "check_btn")) && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(tk::exists(row(2, "check_btn")));
  EXPECT_EQ(row_texts(2)[1], "a");
  EXPECT_EQ(functions::projects_being_read(), 3u);
  EXPECT_EQ(tk::cget(label, "text"), "Reading b broken.blend with Blender... (2 more)");

  // A fatal failure inside a helper leaves the helper but not the test. The macro makes it end the
  // test here as well.
  ASSERT_NO_FATAL_FAILURE(wait_for_reading());
  // A failed file uses up no row number: c comes right after a as row 3, d is row 4, and row_id
  // ends at 5.
  EXPECT_EQ(row_texts(3)[1], "c");
  EXPECT_EQ(row_texts(4)[1], "d");
  EXPECT_EQ(keys(project["que"]), (std::vector<std::string>{"/p/queued.blend", "/p/a.blend",
                                                            "/p/c.blend", "/p/d.blend"}));
  EXPECT_EQ(functions::row_id, 5);
  // With no geometry manager the label is out of sight, and an empty cursor is Tk's default one.
  EXPECT_EQ(tk::manager(label), "");
  EXPECT_EQ(tk::cget(".", "cursor"), "");
  // One message names the file that failed, with Blender's words.
  boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].option("-title"), "Error Adding Project");
  const std::string message = boxes[1].option("-message");
  EXPECT_TRUE(message.starts_with("Blender failed while reading /p/b broken.blend (exit status 3)."))
      << message;
  EXPECT_TRUE(message.ends_with("Error: fake failure of /p/b broken.blend")) << message;
  // Five files were read: queued, a, b broken, c and d, with a start and an end for each. The
  // failed one logs its end too, and the refused path adds no sixth reading.
  EXPECT_EQ(spans().size(), 2u * 5u);
  EXPECT_EQ(most_at_once(), 1u);
}

// One Blender reads the projects dealt to it in turn; one that crashes on a
// project fails that project alone, and a Blender of their own reads those it
// did not come to.
TEST_F(AddProjectTest, ABlenderReadsSeveralProjectsAndACrashFailsOnlyItsProject) {
  // A limit of one deals all three projects to a single Blender, so its crash on b leaves c
  // unread.
  functions::update_settings([](json& s) { s["add_parallel"] = 1; });
  setenv("FAKE_BLENDER_READ_CRASH_ON", "/p/b.blend", 1);
  dialogs.answer("tk_getOpenFile", tk::call({"list", "/p/a.blend", "/p/b.blend", "/p/c.blend"}));
  functions::add_project(kTable);
  ASSERT_NO_FATAL_FAILURE(wait_for_reading());

  EXPECT_EQ(keys(project["que"]), (std::vector<std::string>{"/p/a.blend", "/p/c.blend"}));
  EXPECT_EQ(row_texts(1)[1], "a");
  EXPECT_EQ(row_texts(2)[1], "c");
  const std::vector<json> runs = blender_runs();
  // The first run opens a and gets b and c after `--`. The second is given c alone: a is not read
  // again, since its result arrived before the crash, and b is not tried a second time.
  ASSERT_EQ(runs.size(), 2u);
  const std::string blender = fake_blender();
  EXPECT_EQ(runs[0], json::array({blender, "/p/a.blend", "--background", "--python",
                                  "blender_data_extractor.py", "--", "/p/b.blend", "/p/c.blend"}));
  EXPECT_EQ(runs[1], json::array({blender, "/p/c.blend", "--background", "--python",
                                  "blender_data_extractor.py"}));
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  // What Blender said of the projects before is not its words on this one.
  EXPECT_EQ(boxes[0].option("-message"),
            "Blender failed while reading /p/b.blend (it was stopped by a signal).\n\n"
            "Blender's last lines:\nRead blend: /p/b.blend");
}

// Several Blenders read the files chosen together, yet the rows come in the
// order chosen: the first file, the slowest, holds back those read after it.
// A failure among them is named once and the others are added.
TEST_F(AddProjectTest, FilesChosenTogetherAreReadAtOnceAndAddedInTheOrderChosen) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core reads one file at a time";
  log_spans();
  // The first file is held for 2 s and the others for 0.3 s, so that d, the last one chosen, is
  // done while a is still being read. That is the moment at which a row out of order would show.
  setenv("FAKE_BLENDER_SLOW_ON", "/p/a.blend", 1);
  setenv("FAKE_BLENDER_SLOW_SECONDS", "2", 1);
  setenv("FAKE_BLENDER_EXTRACT_SECONDS", "0.3", 1);
  setenv("FAKE_BLENDER_FAIL_ON", "/p/c.blend", 1);
  dialogs.answer("tk_getOpenFile",
                 tk::call({"list", "/p/a.blend", "/p/b.blend", "/p/c.blend", "/p/d.blend"}));
  functions::add_project(kTable);
  // The others are read while the first still is: no row may come before it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Asks the fake Blender's log and not the window, since the window must show nothing of d yet.
  auto d_done = [&] {
    for (const auto& span : spans())
      if (span[0] == "end" && span[1] == "/p/d.blend") return true;
    return false;
  };
  while (!d_done() && std::chrono::steady_clock::now() < deadline) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Gives the window another 0.2 s or more to take in d's result, so that a row added too early
  // would be there for the checks below.
  for (int i = 0; i < 20; ++i) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(d_done());
  // No record of a in the settings file means that a is still being read. Without this the next
  // two checks could not tell holding back from being late.
  EXPECT_FALSE(functions::read_object(functions::kSettingsFile)["que"].contains("/p/a.blend"));
  EXPECT_FALSE(tk::exists(row(1, "check_btn")));
  // Projects whose reading has ended still count while they wait for an earlier one, so the number
  // stays at 4 until a is done.
  EXPECT_EQ(functions::projects_being_read(), 4u);

  ASSERT_NO_FATAL_FAILURE(wait_for_reading());
  // A lower bound, because the number of Blenders at once depends on the machine's cores.
  EXPECT_GE(most_at_once(), 2u);
  EXPECT_EQ(row_texts(1)[1], "a");
  EXPECT_EQ(row_texts(2)[1], "b");
  EXPECT_EQ(row_texts(3)[1], "d");
  EXPECT_EQ(keys(project["que"]), (std::vector<std::string>{"/p/a.blend", "/p/b.blend", "/p/d.blend"}));
  EXPECT_EQ(functions::row_id, 4);
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string message = boxes[0].option("-message");
  EXPECT_TRUE(message.starts_with("Blender failed while reading /p/c.blend (exit status 3)."))
      << message;
  EXPECT_EQ(message.find("/p/a.blend"), std::string::npos) << message;
  // The first and the last place of the phrase are the same exactly when it occurs once.
  EXPECT_EQ(message.find("Blender failed"), message.rfind("Blender failed")) << message;
}

// add_parallel lowers the number of Blenders; anything but a whole number of
// 1 or more leaves the machine's cores.
TEST_F(AddProjectTest, AddParallelLowersTheBlendersAtOnce) {
  // hardware_concurrency may return 0 when the number is not known; that counts as one core.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // 1.0 and true are turned down for their type, although both would convert to 1. A million is a
  // valid number but is capped at the cores. The last value is the largest unsigned 64-bit number,
  // which would become -1 if it were read as a signed one.
  const std::pair<json, size_t> cases[] = {
      {json(), cores},   {1, 1},           {0, cores},          {-2, cores},
      {"1", cores},      {1.0, cores},     {true, cores},       {json::array({1}), cores},
      {1000000, cores},  {18446744073709551615ull, cores},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    json settings = json::object();
    // A null case leaves the key out altogether, so it tests settings that never had add_parallel.
    if (!value.is_null()) settings["add_parallel"] = value;
    EXPECT_EQ(functions::blenders_at_once(settings), expected);
  }
  // On one core the cap would lower 2 to 1, so the case needs two cores or more.
  if (cores >= 2) {
    json settings = {{"add_parallel", 2}};
    EXPECT_EQ(functions::blenders_at_once(settings), 2u);
  }
}

TEST_F(AddProjectTest, FramesTextIsTheCountThenTheRange) {
  // The count is last - first + 1, as both ends are rendered: 20 - (-5) + 1 = 26, and 1048574 +
  // 1048574 + 1 = 2097149 for the widest range that is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"1,5", "5 (1 to 5)"}, {"10,10", "1 (10 to 10)"}, {"-5,20", "26 (-5 to 20)"},
      {"-1048574,1048574", "2097149 (-1048574 to 1048574)"}};
  int n = 0;
  for (const auto& [frames, text] : cases) {
    SCOPED_TRACE(frames);
    setenv("FAKE_BLENDER_FRAMES", frames, 1);
    // Each case needs a new path, because one that is already queued is refused. The counter is
    // also the number of the row, as rows start at 1.
    std::string path = "/p/" + std::to_string(++n) + ".blend";
    add(path);
    EXPECT_EQ(project["que"][path]["frames"], text);
    EXPECT_EQ(row_texts(n)[2], text);
  }
}

// A Render pressed while Blender reads saves the session into the settings
// file; the record Blender has just left there for the project being read
// survives it, and the project is added.
TEST_F(AddProjectTest, SavingTheSessionWhileAProjectIsReadKeepsItsRecord) {
  dialogs.answer("tk_getOpenFile", "/p/a.blend");
  functions::add_project(kTable);
  // Blender writes its record; the window has not taken it yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sleeps without calling tk::update, so that the window cannot take the finished reading. The
  // record is then in the settings file while the session's queue does not have it, which is the
  // state in which saving could wipe it out.
  while (!functions::read_object(functions::kSettingsFile)["que"].contains("/p/a.blend") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  functions::save_project_data();
  ASSERT_NO_FATAL_FAILURE(wait_for_reading());
  // The text after << is evaluated when the check fails, so [0] is not reached for an empty list.
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty()) << dialogs.calls_of("tk_messageBox")[0].option("-message");
  EXPECT_EQ(keys(project["que"]), std::vector<std::string>{"/p/a.blend"});
}

// Clear All (and so New and Open) and the Cancel beside the reading label end
// the reading: nothing of it lands in the emptied queue, nobody is told of a
// failure, and the label goes.
TEST_F(AddProjectTest, AReadingThatIsCancelledAddsNothing) {
  // A reading lasts 2 s, which leaves time to cancel it. The 300 rounds of at least 10 ms after
  // the cancel last 3 s or more, so a reading that went on would have ended within them.
  setenv("FAKE_BLENDER_EXTRACT_SECONDS", "2", 1);
  const std::vector<std::pair<std::string, std::function<void()>>> cancels = {
      {"Clear All", [] { functions::clear_all(kTable); }},
      {"Cancel", [] {
         for (const auto& part : tk::children(tk::parent(kTable)))
           if (const std::string cancel = tk::child(part, functions::kCancelReadingButton); tk::exists(cancel))
             invoke(cancel);
       }},
  };
  log_spans();
  // For these three files two Blenders are expected to start, or one on a single core. The counts
  // of spans below are exact, so this number has to follow the way add_project deals files out.
  const size_t at_once = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
  for (const auto& [name, cancel] : cancels) {
    SCOPED_TRACE(name);
    // The log is appended to from round to round. Left in place, the spans of the first round
    // would satisfy the wait of the second before any Blender had started.
    fs::remove(workdir->path() / "spans.log");
    dialogs.calls.clear();
    dialogs.answer("tk_getOpenFile", tk::call({"list", "/p/a.blend", "/p/b.blend", "/p/c.blend"}));
    functions::add_project(kTable);
    ASSERT_EQ(functions::projects_being_read(), 3u);
    // Cancelled while every Blender that may run at once is reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (spans().size() < at_once && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(spans().size(), at_once);
    cancel();
    // Checked without any wait: the count and the cursor must be back as soon as the cancel
    // returns.
    EXPECT_EQ(functions::projects_being_read(), 0u);
    EXPECT_EQ(tk::cget(".", "cursor"), "");
    // Long enough for the first Blender to have read its project.
    for (int i = 0; i < 300; ++i) {
      tk::update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(project["que"], json::object());
    // An empty table has 11 children and a row adds 11 more, so 11 means that no row was made.
    EXPECT_EQ(tk::children(kTable).size(), 11u);
    EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
    // Every Blender was ended before it finished, and none started after.
    EXPECT_EQ(spans().size(), at_once);
    for (const auto& span : spans()) EXPECT_EQ(span[0], "start");
  }
  unsetenv("FAKE_BLENDER_EXTRACT_SECONDS");
}

// A Blender that never ends its reading is ended after the time limit: the
// user is told, and the adds that follow go on.
TEST_F(AddProjectTest, AReadingThatNeverEndsIsEndedAfterItsTimeLimit) {
  // A limit of 1 s against a reading of 120 s: the wait below can end early only because the limit
  // stepped in.
  functions::set_reading_time_limit(std::chrono::seconds(1));
  setenv("FAKE_BLENDER_EXTRACT_SECONDS", "120", 1);
  dialogs.answer("tk_getOpenFile", "/p/hangs.blend");
  functions::add_project(kTable);
  ASSERT_NO_FATAL_FAILURE(wait_for_reading());
  // Without this the add of b at the end would take 120 s as well. The limit also has to be raised
  // again, since it stays in force until it is set anew.
  unsetenv("FAKE_BLENDER_EXTRACT_SECONDS");
  functions::set_reading_time_limit(std::chrono::minutes(10));
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].option("-message").starts_with(
      "Blender was ended while reading /p/hangs.blend: it took longer than 1 s."))
      << boxes[0].option("-message");
  EXPECT_EQ(project["que"], json::object());

  // The reading that was ended must not block the next one, and b has to be the sole entry in the
  // queue.
  add("/p/b.blend");
  EXPECT_EQ(keys(project["que"]), std::vector<std::string>{"/p/b.blend"});
}

TEST_F(AddProjectTest, TheDialogOpensInTheLastProjectFolderOrInDocuments) {
  const std::string home_before = std::getenv("HOME") ? std::getenv("HOME") : "";
  const fs::path home = workdir->path() / "home";
  fs::create_directories(home / "Documents");
  // HOME points into the test's own directory, so that the result does not depend on the machine's
  // Documents folder.
  setenv("HOME", home.c_str(), 1);
  const fs::path shots = workdir->path() / "shots";
  fs::create_directories(shots);
  write_file(shots / "a.blend", "");
  // Looks at the latest file dialog, so it has to be called right after the add in question.
  auto last_start = [&] { return dialogs.calls_of("tk_getOpenFile").back().option("-initialdir"); };

  add("");  // a first start: nothing added yet
  EXPECT_EQ(last_start(), (home / "Documents").string());
  add((shots / "a.blend").string());
  EXPECT_EQ(read_json_file("settings.json")[functions::kProjectFolderKey], shots.string());
  add("");  // a cancel forgets the session's folder, not the one kept
  EXPECT_EQ(last_start(), shots.string());
  // The kept folder is no longer on the disk, so the dialog has to fall back to Documents as on a
  // first start.
  fs::remove_all(shots);
  add("");
  EXPECT_EQ(last_start(), (home / "Documents").string());
  setenv("HOME", home_before.c_str(), 1);
}

TEST_F(AddProjectTest, CancelAddsNothing) {
  // Set to something first, so that the empty value below shows that the cancel cleared it.
  functions::recent_folder = "/somewhere";
  std::string scratch = read_file("temp.json");
  // An empty answer is what tk_getOpenFile returns when the user cancels.
  add("");
  EXPECT_EQ(functions::recent_folder, "");
  EXPECT_TRUE(blender_runs().empty());
  EXPECT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(tk::children(kTable).size(), 11u);
  EXPECT_EQ(read_file("temp.json"), scratch);
  EXPECT_EQ(functions::row_id, 1);
}

TEST_F(AddProjectTest, AQueuedPathIsRefusedBeforeBlenderStarts) {
  add("/p/a.blend");
  add("/p/a.blend");
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "Error Adding Project");
  EXPECT_EQ(boxes[0].option("-message"), "/p/a.blendProject Already Queued");
  // One run for two adds: the second was refused before a Blender was started. The table likewise
  // holds its own 11 children and those of one row.
  EXPECT_EQ(blender_runs().size(), 1u);
  EXPECT_EQ(tk::children(kTable).size(), 11u + 11u);
  EXPECT_EQ(row_texts(1)[0], "#1");
  EXPECT_EQ(functions::row_id, 2);
}

TEST_F(AddProjectTest, AnUnreadableProjectIsNotAddedAndTheUserIsTold) {
  const std::string path = "/p/broken scene.blend";
  // prepare brings about one kind of failure, reason is a piece of text that the message must
  // contain, and blender_said, if not empty, must be the end of the message.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
    std::string blender_said = "";  // Blender's own last line, shown under the reason
  };
  const Case cases[] = {
      {"setup declined",
       [&] {
         set_blender("");
         dialogs.answer("tk_messageBox", "no");
       },
       "Blender is not set up"},
      {"no such program, locating again declined",
       [&] {
         set_blender((workdir->path() / "no-blender").string());
         dialogs.answer("tk_messageBox", "no");
       },
       "could not be started"},
      {"failure exit", [] { setenv("FAKE_BLENDER_EXIT", "3", 1); }, "(exit status 3)",
       "Blender's last lines:\nRead blend: " + path + "\nError: fake failure of " + path},
      {"no record", [] { setenv("FAKE_BLENDER_NO_RECORD", "1", 1); },
       "without leaving the project's data",
       "Blender's last lines:\nTraceback: fake extractor left no record"},
      {"incomplete record",
       [&] {
         // The fake Blender leaves no record, so the one written here by hand is what the add
         // finds. It has a name and frames but no render_engine, which is the field the message
         // must name.
         setenv("FAKE_BLENDER_NO_RECORD", "1", 1);
         functions::update_settings([&](json& s) {
           s["que"][path] = {{"project_name", "x"}, {"frames", {1, 2}}};
         });
       },
       "(no text render_engine)"},
      {"frames not two numbers",
       [&] {
         // This record has all its text fields and is wrong in the frames alone: the first is the
         // text "1" and not a number.
         setenv("FAKE_BLENDER_NO_RECORD", "1", 1);
         functions::update_settings([&](json& s) {
           s["que"][path] = {{"project_name", "x"}, {"frames", {"1", 2}},
                             {"render_engine", "CYCLES"}, {"output_folder", "/o"},
                             {"blender_app", "b"}};
         });
       },
       "(no first and last frame)"},
      // Blender's frames lie within +-1048574; more is no record of a scene.
      {"frames beyond 64 bits",
       [] { setenv("FAKE_BLENDER_FRAMES", "-9223372036854775808,9223372036854775807", 1); },
       "(a frame number outside Blender's range)"},
      {"unsigned frame", [] { setenv("FAKE_BLENDER_FRAMES", "0,18446744073709551615", 1); },
       "(a frame number outside Blender's range)"},
      {"one past the last frame", [] { setenv("FAKE_BLENDER_FRAMES", "1,1048575", 1); },
       "(a frame number outside Blender's range)"},
  };
  std::string scratch = read_file("temp.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before may have left: the stored Blender, the fake failures and a
    // record written by hand, which a later case could otherwise take for Blender's own.
    set_blender(fake_blender());
    unsetenv("FAKE_BLENDER_EXIT");
    unsetenv("FAKE_BLENDER_NO_RECORD");
    unsetenv("FAKE_BLENDER_FRAMES");
    functions::update_settings([](json& s) { s["que"] = json::object(); });
    dialogs.calls.clear();
    tk::set_var("::main_calls", "");
    c.prepare();

    add(path);

    // The first two cases ask a question before they report the error, so the error is the last
    // box and need not be the first.
    auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().option("-icon"), "error");
    EXPECT_EQ(boxes.back().option("-title"), "Error Adding Project");
    std::string message = boxes.back().option("-message");
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    if (!c.blender_said.empty()) EXPECT_TRUE(message.ends_with(c.blender_said)) << message;
    EXPECT_EQ(project["que"], json::object());
    EXPECT_EQ(tk::children(kTable).size(), 11u);
    // temp.json must stay the same byte for byte through all the cases, which is why it was read
    // once before the loop.
    EXPECT_EQ(read_file("temp.json"), scratch);
    EXPECT_EQ(functions::row_id, 1);
    EXPECT_EQ(tk::cget(".", "cursor"), "");
  }
}

TEST_F(AddProjectTest, SetupAsksWhileNoWorkingBlenderIsStored) {
  struct Case {
    std::optional<std::string> blend_app;  // nothing: no key at all
    std::string answer;
    std::string title;  // "" when no question is asked
    std::string message;
  };
  const std::string gone = (workdir->path() / "old/blender").string();
  // The cases run in this order on the same settings, and each sets up or inherits its stored
  // path: a missing key, an empty path, a path that is gone and one that works.
  const Case cases[] = {
      {std::nullopt, "yes", "Setup",
       "Lets setup everything first,Help Us Locate the  blender App (\"blender.exe\") file "
       "first"},
      // The cancelled locate dialog of the first case stored "".
      {"", "no", "App Setup is incomplete",
       "Help Us Locate the blender App (\"blender.exe\") file first"},
      {gone, "yes", "Blender not found",
       "The stored Blender executable \"" + gone +
           "\" no longer runs. Locate the Blender executable again?"},
      {fake_blender(), "", "", ""},
  };
  // With no Blender on PATH and none stored that runs, the locate dialog has nothing to point at
  // and opens in "/", as checked below.
  ScopedPath no_blender_on_path(workdir->path() / "empty");
  functions::update_settings([](json& s) { s.erase("blend_app"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    dialogs.calls.clear();
    if (!c.answer.empty()) dialogs.answer("tk_messageBox", c.answer);
    if (c.blend_app) set_blender(*c.blend_app);
    json before = read_json_file("settings.json");

    functions::check_for_blender_app();

    auto questions = dialogs.calls_of("tk_messageBox");
    auto locates = dialogs.calls_of("tk_getOpenFile");
    if (c.title.empty()) {
      EXPECT_TRUE(dialogs.calls.empty());
      continue;
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].option("-title"), c.title);
    EXPECT_EQ(questions[0].option("-message"), c.message);
    EXPECT_EQ(questions[0].option("-icon"), "warning");
    EXPECT_EQ(questions[0].option("-type"), "yesno");
    if (c.answer == "yes") {
      ASSERT_EQ(locates.size(), 1u);
      EXPECT_EQ(locates[0].option("-title"), "Select Blender Installation");
      EXPECT_EQ(locates[0].option("-initialdir"), "/");
      EXPECT_EQ(locates[0].option("-filetypes"), "{{All files} *}");
      // No answer is queued for the locate dialog, so it counts as cancelled. A cancel stores an
      // empty path, even over the old one of the third case.
      EXPECT_EQ(read_json_file("settings.json")["blend_app"], "");
    } else {
      EXPECT_TRUE(locates.empty());
      // Answering no changes nothing in the settings, unlike a yes followed by a cancel.
      EXPECT_EQ(read_json_file("settings.json"), before);
    }
  }
}

TEST_F(AddProjectTest, TheLocateDialogOpensOnTheBlenderInUseOrTheOneOnPath) {
  fs::create_directories(workdir->path() / "bin");
  // Makes the fake Blender available on PATH under the name blender. The dialog is expected to
  // open on the link itself and not on the file it leads to.
  fs::create_symlink(fake_blender(), workdir->path() / "bin/blender");
  ScopedPath blender_on_path(workdir->path() / "bin");
  // An empty path and one that is gone both give way to the Blender on PATH, while a stored one
  // that exists wins over it.
  const std::pair<std::string, std::string> stored_to_opened[] = {
      {"", (workdir->path() / "bin/blender").string()},
      {(workdir->path() / "gone/blender").string(), (workdir->path() / "bin/blender").string()},
      {fake_blender(), fake_blender()},
  };
  for (const auto& [stored, opened] : stored_to_opened) {
    SCOPED_TRACE(stored);
    set_blender(stored);
    dialogs.calls.clear();
    functions::locate_blender();
    auto locates = dialogs.calls_of("tk_getOpenFile");
    ASSERT_EQ(locates.size(), 1u);
    EXPECT_EQ(locates[0].option("-initialdir"), fs::path(opened).parent_path().string());
    EXPECT_EQ(locates[0].option("-initialfile"), fs::path(opened).filename().string());
  }
}

TEST_F(AddProjectTest, LocatingBlenderStoresThePickedPathForTheAdd) {
  set_blender("");
  // Two answers for the same dialog are taken in the order given: the first picks the project, the
  // second, after the yes, the Blender.
  dialogs.answer("tk_getOpenFile", "/p/a.blend");
  dialogs.answer("tk_messageBox", "yes");
  dialogs.answer("tk_getOpenFile", fake_blender());
  functions::add_project(kTable);
  ASSERT_NO_FATAL_FAILURE(wait_for_reading());

  // The question comes after the file was chosen; Blender runs right after.
  std::vector<std::string> order;
  for (const auto& call : dialogs.calls) order.push_back(call.option("-title"));
  EXPECT_EQ(order, (std::vector<std::string>{"Select A Blend Project", "App Setup is incomplete",
                                             "Select Blender Installation"}));
  EXPECT_EQ(read_json_file("settings.json")["blend_app"], fake_blender());
  // The add goes on by itself once Blender is located, so the user need not choose the project
  // again.
  EXPECT_EQ(blender_runs().size(), 1u);
  EXPECT_EQ(row_texts(1)[1], "a");
}

TEST_F(AddProjectTest, AwkwardPathsStayOnePieceThroughTheWholeFlow) {
  // An error in a Tk callback goes to the background errors and fails no check by itself, so their
  // number is compared at the end.
  size_t errors = tk::background_errors().size();
  int n = 0;
  for (const auto& path : kAwkwardPaths) {
    SCOPED_TRACE(path);
    add(path);
    ++n;
    EXPECT_EQ(blender_runs().back().dump(), extract_run(path));
    std::string name = fs::path(path).stem().string();
    EXPECT_TRUE(shows(row_texts(n)[1], name)) << row_texts(n)[1];
    // The tag must hold the path unchanged, even where the text on show differs from it.
    EXPECT_EQ(*tk::get_value(row(n, "render_status_"), "tag"), path);
    invoke(row(n, "check_btn"));
  }
  // The folder of the path added last; the bytes c3 a9 are é in UTF-8.
  EXPECT_EQ(functions::recent_folder, "/tmp/caf\xc3\xa9");
  EXPECT_EQ(keys(project["que"]), kAwkwardPaths);
  EXPECT_EQ(keys(project["Que_list"]), kAwkwardPaths);

  invoke(row(2, "toggle_btn"));  // in Animation, so the dialog opens
  std::string dialog;
  // The dialog is found by its class among the table's children, as its window name is not known
  // here.
  for (const auto& w : tk::children(kTable))
    if (tk::call({"winfo", "class", w}) == "Toplevel") dialog = w;
  ASSERT_NE(dialog, "");
  for (const auto& w : tk::children(dialog))
    if (tk::call({"winfo", "class", w}) == "Entry") tk::call({w, "insert", 0, "7"});
  invoke(tk::child(tk::child(dialog, "buttons"), "ok"));
  // The typed frame replaces what the tick had stored for this path, and it is kept as text in a
  // list.
  EXPECT_EQ(project["Que_list"][kAwkwardPaths[1]], json::array({"7"}));

  // Closing a row must take its path out of both maps and leave the others in their order.
  invoke(row(1, "close_row"));
  std::vector<std::string> rest(kAwkwardPaths.begin() + 1, kAwkwardPaths.end());
  EXPECT_EQ(keys(project["que"]), rest);
  EXPECT_EQ(keys(project["Que_list"]), rest);

  // Numbers only grow: the next row is 5, although row 1 is gone.
  add(kAwkwardPaths[0]);
  EXPECT_EQ(row_texts(5)[0], "#5");
  EXPECT_EQ(*tk::get_value(row(5, "render_status_"), "tag"), kAwkwardPaths[0]);
  EXPECT_EQ(dialogs.calls_of("tk_messageBox").size(), 0u);
  EXPECT_EQ(tk::background_errors().size(), errors);
}

}  // namespace
