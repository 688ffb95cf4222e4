// Stop and Clear All against the render script's progress writes. Both sides
// rewrite app_state.json whole; without the shared lock a progress write that
// read the file before Stop would put the raised flag back after it, and the
// render would never stop. A writer process runs the render script's own
// progress write in a tight loop while the test presses the real buttons.
#include "app_fixture.h"
#include "core/platform.h"
#include "functions/working_files.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Imports working_files the way the render script does (from the script's
// folder) and takes write_progress from the script's source: the script
// itself needs Blender's bpy and starts rendering when it is imported.
// Writes until the stop file appears, 90 seconds at most.
const char* const kProgressWriter = R"(
import ast, os, sys, time
script = os.path.abspath("render_functions.py")
sys.path.insert(0, os.path.dirname(script))
import working_files
from working_files import APP_STATE
with open(script, encoding="utf-8") as f:
    tree = ast.parse(f.read())
wanted = [node for node in tree.body
          if (isinstance(node, ast.FunctionDef) and node.name == "write_progress")
          or (isinstance(node, ast.Assign)
              and any(getattr(t, "id", None) == "STARTING_PICTURE" for t in node.targets))]
if len(wanted) != 2:
    sys.exit("render_functions.py has no write_progress or STARTING_PICTURE")
space = {"os": os, "working_files": working_files, "APP_STATE": APP_STATE}
exec(compile(ast.Module(body=wanted, type_ignores=[]), script, "exec"), space)
write_progress = space["write_progress"]

project, stop_file = sys.argv[1], sys.argv[2]
end = time.monotonic() + 90
frame = 0
while not os.path.exists(stop_file) and time.monotonic() < end:
    frame += 1
    # A project's first frame is announced without a picture, as the script does.
    picture = None if frame % 10 == 1 else "render/frame_%04d.png" % frame
    write_progress(project, frame, frame % 101, picture)
)";

// The row of Clear All, + Add Project, Render and Stop; the frame is unnamed.
std::string button_row() {
  const std::string left = addresses::left_frame();
  for (const auto& child : tk::children(left))
    if (tk::call({"winfo", "class", child}) == "Frame" && tk::exists(tk::child(child, "stop_btn")))
      return child;
  throw std::runtime_error("no button row");
}

std::string clear_all_button() {
  for (const auto& child : tk::children(button_row()))
    if (tk::call({"winfo", "class", child}) == "Button" && tk::cget(child, "text") == "Clear All")
      return child;
  throw std::runtime_error("no Clear All button");
}

// The progress writer on its own thread, told to stop and joined however the
// test ends.
class ProgressWriter {
 public:
  ProgressWriter(const std::string& project, fs::path stop_file)
      : stop_file_(std::move(stop_file)), thread_([this, project] {
          result_ = platform::run_and_wait(
              {"/usr/bin/python3", "-c", kProgressWriter, project, stop_file_.string()});
        }) {}
  ~ProgressWriter() { finish(); }
  const Result<int>& finish() {
    if (thread_.joinable()) {
      write_file(stop_file_, "");
      thread_.join();
    }
    return result_;
  }

 private:
  fs::path stop_file_;
  Result<int> result_ = Outcome::failure("the writer has not run");
  std::thread thread_;
};

class RenderRaceTest : public AppTest {
 protected:
  json app_state() const { return read_json_file(workdir->path() / functions::kAppStateFile); }
  static bool flag_of(const json& state) { return state.value("render_state", json()) == true; }
  static json frame_of(const json& state) { return state.value("frame", json()); }
};

TEST_F(RenderRaceTest, StopAndClearAllAreNeverUndoneByProgressWrites) {
  const std::string stop = tk::child(button_row(), "stop_btn");
  const std::string clear = clear_all_button();
  // The state an accepted Render leaves the Stop button in.
  tk::configure(stop, {{"state", "normal"}});

  ProgressWriter writer("/p/shot.blend", workdir->path() / "writer.stop");

  // The time bound only keeps a slow machine from running into the test's
  // timeout; the rounds done by then must still be enough to mean something.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (frame_of(app_state()).is_null() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(frame_of(app_state()).is_null()) << "the progress writer never wrote";

  const int kRounds = 200;
  int round = 0;
  for (; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    functions::update_app_state([](json& state) { state["render_state"] = true; });
    ASSERT_TRUE(flag_of(app_state())) << "a progress write lost the raised flag";
    // Stop and Clear All disable Stop; a Render would enable it again.
    tk::configure(stop, {{"state", "normal"}});

    tk::call({round % 2 ? clear : stop, "invoke"});
    const json pressed = app_state();
    ASSERT_FALSE(flag_of(pressed));
    // The writer goes on: a write that read the file before the press has
    // landed by the time two further frames show, and none raises the flag.
    json last = frame_of(pressed);
    for (int changes = 0; changes < 2 && std::chrono::steady_clock::now() < deadline;) {
      const json state = app_state();
      ASSERT_FALSE(flag_of(state)) << "the lowered flag was lost";
      if (frame_of(state) != last) {
        last = frame_of(state);
        ++changes;
      }
    }
  }
  EXPECT_GE(round, 20) << "too few rounds ran to test anything";

  const Result<int>& run = writer.finish();
  ASSERT_TRUE(run) << run.reason();
  EXPECT_EQ(run.value(), 0);
}

}  // namespace
