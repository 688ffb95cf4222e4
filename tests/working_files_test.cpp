// The working files: their exact text after a start, key order kept through
// every write, damaged files kept aside. (That locked updates from several
// processes lose nothing is part of the platform contract, platform_test.cpp.)
#include "app_fixture.h"
#include "core/platform.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Checks the working files from two sides. Fixtures built on AppTest put files in place in
// before_start, and their tests then look at what the start left on disk, in the session and in
// the recorded dialogs. The plain WorkingFiles tests call the functions directly, on a temporary
// folder or on JSON values in memory, and two of them run another program and judge it by its exit
// status. Files are named by relative paths, so the tests rely on the current folder being their
// own. Expected JSON is mostly compared as text, so spacing and key order count.
const std::string kFirstSettings =
    R"({"blend_app": "", "open_project": "temp.json", "finished": [], "Rendering": false, )"
    R"("frame_number": [0, 256], "Que_list": {}, "que": {}, "rendering_stage": "QUEUED", )"
    R"("rendering": "None", "preview_frame": "img/frame_preview.jpg"})";
const std::string kFirstScratch =
    R"({"save_file": "", "open_project": "temp.json", "que": {}, "app_rendering": false, "Que_list": {}})";

class FirstStart : public testing_support::AppTest {};

TEST_F(FirstStart, WritesTheThreeWorkingFilesAndAnEmptySession) {
  EXPECT_EQ(read_file("settings.json"), kFirstSettings);
  EXPECT_EQ(read_file("app_state.json"), R"({"render_state": false})");
  EXPECT_EQ(read_file("temp.json"), kFirstScratch);
  // The session in memory must equal the file just written, so the same constant serves as text
  // above and parsed here.
  EXPECT_EQ(functions::project, json::parse(kFirstScratch));
  EXPECT_EQ(functions::row_id, 1);
  EXPECT_EQ(functions::recent_folder, "//");
  EXPECT_EQ(functions::project_name, "Untitled");
}

// Mixes keys the program does not know ("zeta", "extra"), values left by an earlier session, and
// gaps: "open_project", "que" and others are absent.
class ExistingSettings : public testing_support::AppTest {
  void before_start() override {
    write_file("settings.json",
               R"({"zeta": 1, "Rendering": true, "blend_app": "/opt/blender/blender", )"
               R"("finished": ["/a.blend"], "Que_list": {"/a.blend": "Animation"}, )"
               R"("frame_number": [3, 4], "extra": {"x": [1.5, "b\u00ebn"]}})");
  }
};

// Reset keys keep their place: "frame_number" goes from [3, 4] back to [0, 256] where it stood.
// Absent keys are appended after "extra" in first-start order. "Rendering" stays true, so it is
// not among the keys a start resets.
TEST_F(ExistingSettings, KeepsOrderAndUnknownKeysAndResetsSessionKeys) {
  EXPECT_EQ(read_file("settings.json"),
            R"({"zeta": 1, "Rendering": true, "blend_app": "/opt/blender/blender", )"
            R"("finished": [], "Que_list": {}, "frame_number": [0, 256], )"
            R"("extra": {"x": [1.5, "b\u00ebn"]}, "open_project": "temp.json", "que": {}, )"
            R"("rendering_stage": "QUEUED", "rendering": "None", )"
            R"("preview_frame": "img/frame_preview.jpg"})");
}

class DamagedSettings : public testing_support::AppTest {
  // The text stops after a comma with its object still open, so it cannot be parsed.
  void before_start() override { write_file("settings.json", "{\"blend_app\": \"/x\", "); }
};

TEST_F(DamagedSettings, IsKeptAsideAndTheUserIsTold) {
  EXPECT_EQ(read_file("settings.json.damaged"), "{\"blend_app\": \"/x\", ");
  // Nothing is salvaged from the damaged text: "/x" is gone from the new file, which holds the
  // plain defaults.
  EXPECT_EQ(read_file("settings.json"), kFirstSettings);
  // The warning comes once the window is up.
  for (int i = 0; i < 100 && dialogs.calls.empty(); ++i) {
    // No event loop runs during the test body, so each round handles pending Tk events itself. 100
    // rounds of 10 ms give the warning about a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tk::update();
  }
  // Must be an ASSERT: with no dialog recorded, calls[0] below would read past the end.
  ASSERT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u);
  EXPECT_EQ(dialogs.calls[0].option("-icon"), "warning");
  EXPECT_NE(dialogs.calls[0].option("-message").find("settings.json.damaged"),
            std::string::npos);
}

// A second damaged file (here one nested far too deep to read) is kept under
// a name of its own: the first kept copy, the user's original, stays.
class SecondDamagedSettings : public testing_support::AppTest {
  void before_start() override {
    write_file("settings.json.damaged", "first");
    // The brackets balance, so only the depth makes this text unreadable.
    write_file("settings.json", std::string(30000, '[') + std::string(30000, ']'));
  }
};

TEST_F(SecondDamagedSettings, KeepsBothCopies) {
  EXPECT_EQ(read_file("settings.json.damaged"), "first");
  EXPECT_EQ(read_file("settings.json"), kFirstSettings);
  std::vector<fs::path> kept;
  // The rest of the name is not fixed here, so the copy is found by its prefix. The final hyphen
  // keeps the first copy, "settings.json.damaged", out of the match.
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename().string().starts_with("settings.json.damaged-"))
      kept.push_back(entry.path().filename());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), std::string(30000, '[') + std::string(30000, ']'));
  for (int i = 0; i < 100 && dialogs.calls.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tk::update();
  }
  ASSERT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u);
  EXPECT_NE(dialogs.calls[0].option("-message").find(kept[0].string()), std::string::npos);
}

TEST(WorkingFiles, JsonOperations) {
  testing_support::TempWorkdir dir(false);
  // write_json silently writes nothing unless the path ends in ".json": the match is
  // case-sensitive and needs the dot.
  for (const char* path : {"a.txt", "a.JSON", "json"}) {
    functions::write_json(path, json{{"a", 1}});
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  functions::write_json("a.json", json{{"p", "C:\\b\u00ebn.blend"}});
  EXPECT_EQ(read_file("a.json"), R"({"p": "C:\\b\u00ebn.blend"})");
  // This writer takes the value first and accepts any extension.
  functions::write_new_json_file(json{{"s", 1}}, "store.data");
  EXPECT_EQ(read_file("store.data"), R"({"s": 1})");
  EXPECT_FALSE(functions::read_json("missing.json").has_value());
  // A missing file is an empty result for read_json but an exception for read_settings.
  EXPECT_THROW(functions::read_settings(), std::runtime_error);
  // Only the final file is ever seen: no temporary is left behind.
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

// The keys shared with Blender keep their forms whatever the other side left
// in the file: a record of the wrong kind is replaced, never appended to.
TEST(WorkingFiles, RunRecordKeepsItsForms) {
  json settings = json::parse(R"({"finished": "broken", "failed": [1], "Que_list": {"a": 1}})");
  // The string "broken" gives way to a list, and marking "a" twice still leaves one entry.
  functions::mark_finished(settings, "a");
  functions::mark_finished(settings, "a");
  functions::mark_failed(settings, "b", "why");
  functions::drop_from_render_list(settings, "a");
  EXPECT_EQ(json_text::dump(settings),
            R"({"finished": ["a"], "failed": {"b": "why"}, "Que_list": {}})");
  EXPECT_TRUE(functions::finished_projects(settings).contains("a"));
  EXPECT_FALSE(functions::finished_projects(settings).contains("b"));
  ASSERT_NE(functions::failures(settings), nullptr);
  EXPECT_EQ(functions::failures(settings)->size(), 1u);

  // A new run renders "a" and "c" again; "z" stays finished.
  settings["finished"] = json::array({"a", "z", 3});
  settings["render_devices"] = {{"a", "CPU"}, {"z", "CPU"}};
  // Only the keys of the new list matter, not their values. "a" leaves both "finished" and
  // "render_devices", "c" was in neither, and the stray 3 is kept.
  functions::unmark_finished(settings, json::parse(R"({"a": "Animation", "c": [1]})"));
  functions::forget_failures(settings);
  EXPECT_EQ(json_text::dump(settings),
            R"({"finished": ["z", 3], "Que_list": {}, "render_devices": {"z": "CPU"}})");
  // Forgetting removes the key itself, so the lookup gives null, not an empty object.
  EXPECT_EQ(functions::failures(settings), nullptr);
  json no_list = json::parse(R"({"Que_list": []})");
  EXPECT_EQ(functions::find_render_list(no_list), nullptr);
  // A render list of the wrong kind counts as absent and is left as it is, unlike "finished"
  // above.
  functions::drop_from_render_list(no_list, "a");
  EXPECT_EQ(json_text::dump(no_list), R"({"Que_list": []})");

  json state = json::parse(R"({"render_state": "yes"})");
  // A non-boolean such as "yes" does not count as raised.
  EXPECT_FALSE(functions::render_flag_up(state));
  functions::raise_render_flag(state);
  EXPECT_TRUE(functions::render_flag_up(state));
  functions::lower_render_flag(state);
  EXPECT_EQ(json_text::dump(state), R"({"render_state": false})");
  EXPECT_FALSE(functions::render_flag_up(json::array()));
}

TEST(WorkingFiles, StoredBlenderIsUsableOnlyAsARunnableFile) {
  const struct {
    const char* settings;
    // True when the key exists, whatever its value: "" and 7 are both stored yet give an empty
    // path.
    bool stored;
    std::string path;
    bool usable;
  } cases[] = {
      {R"({})", false, "", false},
      {R"({"blend_app": ""})", true, "", false},
      {R"({"blend_app": 7})", true, "", false},
      {R"({"blend_app": "/no/such/blender"})", true, "/no/such/blender", false},
      {R"({"blend_app": "/bin/sh"})", true, "/bin/sh", true},
      {R"([])", false, "", false},
  };
  for (const auto& c : cases) {
    const functions::StoredBlender blender = functions::stored_blender(json::parse(c.settings));
    EXPECT_EQ(blender.value.has_value(), c.stored) << c.settings;
    EXPECT_EQ(blender.path(), c.path) << c.settings;
    EXPECT_EQ(blender.usable(), c.usable) << c.settings;
  }
  json settings = json::parse(R"({"blend_app": "", "open_project": "temp.json"})");
  functions::store_blender(settings, "/bin/sh");
  EXPECT_EQ(json_text::dump(settings), R"({"blend_app": "/bin/sh", "open_project": "temp.json"})");
}

TEST(WorkingFiles, UnwritableFolderEndsWithAClearMessage) {
  // /proc refuses new files even to root.
  std::string command = "cd /proc && " + testing_support::app_exe().string() + " 2>&1";
  // The command's 2>&1 sends error output into this pipe too, where the message is looked for.
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buf[512];
  std::string text;
  while (fgets(buf, sizeof buf, out)) text += buf;
  // Called only after reading to the end, and returns a wait status from which WEXITSTATUS takes
  // the exit code.
  int status = pclose(out);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Tells the app's own failure from a failed cd, which could also exit with 1.
  EXPECT_NE(text.find("settings.json"), std::string::npos) << text;
}

// The render script's side of the working files takes a file nested deeper
// than Python can parse as a damaged file (ValueError, which its callers
// handle), not as a RecursionError that would end the script mid-run.
TEST(WorkingFiles, ScriptSideRefusesDeepNestingAsDamaged) {
  testing_support::TempWorkdir dir(false);
  write_file("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // Both actions must raise ValueError. A RecursionError is not caught and ends Python with status
  // 1, as does sys.exit with a text, since SystemExit is no ValueError.
  const std::string program =
      "import sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "import working_files\n"
      "working_files.RETRY_SECONDS = 0.05\n"
      "for action in (lambda: working_files.read_json('deep.json'),\n"
      "               lambda: working_files.update_json('deep.json', lambda d: None)):\n"
      "    try:\n"
      "        action()\n"
      "        sys.exit('read as sound')\n"
      "    except ValueError:\n"
      "        pass\n";
  // With -c, the first argument after the program is sys.argv[1], here the assets folder that the
  // import needs.
  auto result = platform::run_and_wait(
      {"/usr/bin/python3", "-c", program, std::string(SOURCE_DIR) + "/assets"}, "python.log");
  ASSERT_TRUE(result) << result.reason();
  EXPECT_EQ(result.value(), 0) << read_file("python.log");
}

}  // namespace
