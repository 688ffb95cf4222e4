// One window per working directory: a later start hands its .blend files to
// the open window and ends; the open window comes to the front and adds
// them through the add path, and adds nothing else.
#include "core/single_window.h"
#include "functions/window_requests.h"

#include "render_table_fixture.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Runs the event loop, as the window would, until `done` holds or the time is up.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (tk::ready()) tk::update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string blend(const std::string& relative) {
  fs::path path = fs::current_path() / relative;
  fs::create_directories(path.parent_path());
  write_file(path, "");
  return path.string();
}

using WindowRequestsTest = RenderTableTest;

TEST_F(WindowRequestsTest, ARequestBringsTheWindowToTheFrontAndAddsOnlyBlendFiles) {
  const std::string a = blend("p/a.blend");
  // A name that Tcl would run if it were script text: it stays a name.
  const std::string awkward = blend("p/[file delete settings.json] $x.BLEND");
  const std::string picture = blend("p/frame.png");
  const std::string folder = (fs::current_path() / "p" / "folder.blend").string();
  fs::create_directories(folder);
  tk::call({"wm", "iconify", "."});
  tk::update();
  ASSERT_TRUE(single_window::hand_over({a, "p/../p/a.blend", awkward, picture, folder,
                                        "/nowhere/b.blend"},
                                       std::chrono::milliseconds(0)));
  functions::serve_window_requests();
  ASSERT_TRUE(run_until([this] { return blender_runs().size() == 2 && tk::call({"wm", "state", "."}) == "normal"; },
                        std::chrono::seconds(20)));
  wait_for_reading();
  EXPECT_EQ(tk::call({"wm", "state", "."}), "normal");
  EXPECT_EQ(keys(functions::project["que"]), (std::vector<std::string>{a, awkward}));
  EXPECT_TRUE(fs::exists("settings.json"));
  // The same file twice is one project; the rest is named in one message.
  const auto messages = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].option("-message"), a + "Project Already Queued");
  EXPECT_EQ(messages[1].option("-message"),
            picture + " is not an existing .blend file.\n" + folder +
                " is not an existing .blend file.\n/nowhere/b.blend is not an existing .blend file.");
  // The request is taken once; the window shows the render page.
  EXPECT_TRUE(fs::is_empty(single_window::kRequestFolder));
  EXPECT_EQ(tk::call({functions::addresses::notebook(), "index", "current"}), "1");
}

// Ends a program the test started, however the test ends.
struct EndsWithTest {
  platform::Child& child;
  ~EndsWithTest() {
    if (child.pid <= 0) return;  // reaped already
    kill(static_cast<pid_t>(child.pid), SIGTERM);
    run_until([this] { return platform::child_exit(child).has_value(); }, std::chrono::seconds(10));
  }
};

// The program itself, twice in one working directory.
TEST(SingleWindow, ASecondStartHandsItsFilesToTheOpenWindowAndEnds) {
  TempWorkdir workdir;
  // The fake Blender reads the projects.
  write_file("settings.json",
             json_text::dump(json{{"blend_app", (source_dir() / "tests/fake_blender.py").string()}}));
  unsetenv("FAKE_BLENDER_LOG");
  const std::string a = blend("p/a.blend"), b = blend("p/b.blend");
  Result<platform::Child> started =
      platform::start_watched({app_exe().string(), "p/a.blend"}, (workdir.path() / "first.log").string());
  ASSERT_TRUE(started) << started.reason();
  platform::Child& first = started.value();
  EndsWithTest end_first{first};
  ASSERT_TRUE(run_until([] { return platform::lock_is_held(single_window::kLockFile); },
                        std::chrono::seconds(30)));
  auto queued = [] {
    auto scratch = read_file_if_present("temp.json");
    if (!scratch) return json::object();
    json parsed = json::parse(*scratch, nullptr, false);
    return parsed.is_object() && parsed.contains("que") ? parsed["que"] : json::object();
  };
  Result<platform::Child> second_started =
      platform::start_watched({app_exe().string(), b}, (workdir.path() / "second.log").string());
  ASSERT_TRUE(second_started) << second_started.reason();
  platform::Child& second = second_started.value();
  EndsWithTest end_second{second};
  std::optional<platform::Exit> ended;
  run_until([&] { return (ended = platform::child_exit(second)).has_value(); },
            std::chrono::seconds(30));
  ASSERT_TRUE(ended) << "the second start did not end";
  EXPECT_EQ(ended->status, 0) << read_file(workdir.path() / "second.log");
  EXPECT_TRUE(run_until([&] { return queued().contains(a) && queued().contains(b); },
                        std::chrono::seconds(30)))
      << queued().dump();
  EXPECT_FALSE(platform::child_exit(first)) << "the open window ended";
}

}  // namespace
