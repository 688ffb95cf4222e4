// When the queue is done: a run that ends by itself opens the countdown that
// the settings ask for, Stop never does; the countdown then asks the system
// (systemctl here: the stand-in of tests/support/fake_desktop, which logs what
// it was asked), Cancel stops it, and a refusal is told in the window.
#include "functions/render.h"
#include "functions/when_done.h"

#include "render_table_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace addresses = functions::addresses;
namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The three paths hang together: message and button are children of the dialog, so they exist only
// while it is open. The one button reads Close once a request was refused.
const std::string kDialog = functions::kCountdownDialog;
const std::string kMessage = kDialog + ".message";
const std::string kButton = kDialog + ".cancel";

// Gives each test its own systemctl log in the test's working directory, so calls logged by one
// test are not counted in another.
class WhenDoneTest : public RenderTableTest {
 protected:
  void SetUp() override {
    RenderTableTest::SetUp();
    systemctl_log = (workdir->path() / "systemctl.log").string();
    setenv("FAKE_SYSTEMCTL_LOG", systemctl_log.c_str(), 1);
    unsetenv("FAKE_SYSTEMCTL_FAIL");
  }
  void TearDown() override {
    unsetenv("FAKE_SYSTEMCTL_LOG");
    unsetenv("FAKE_SYSTEMCTL_FAIL");
    RenderTableTest::TearDown();
  }
  // Each log line is one JSON array of the arguments given, such as ["poweroff"]. With no log file
  // the stream fails to open and the result is empty, the same as when nothing was asked.
  std::vector<json> systemctl_calls() const {
    std::vector<json> calls;
    std::ifstream in(systemctl_log);
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }
  static std::string message() { return tk::cget(kMessage, "text"); }
  std::string systemctl_log;
};

TEST_F(WhenDoneTest, TheCountdownAsksTheSystemAndCancelStopsIt) {
  functions::start_countdown("sleep", 1);
  ASSERT_TRUE(tk::exists(kDialog));
  EXPECT_EQ(message(), "The render is done. The computer will go to sleep in 1 s.");
  // Pressed before the event loop has run again, so the one second cannot have led to a request
  // yet.
  tk::call({kButton, "invoke"});
  EXPECT_FALSE(tk::exists(kDialog));

  // A later countdown runs out after the cancelled one would have: only it
  // reaches the system.
  functions::start_countdown("shutdown", 2);
  EXPECT_EQ(message(), "The render is done. The computer will shut down in 2 s.");
  ASSERT_TRUE(run_until([this] { return !systemctl_calls().empty() && !tk::exists(kDialog); },
                        std::chrono::seconds(20)));
  // The condition is never true, so this keeps the event loop turning for the full two seconds,
  // time for a stray second request to reach the log.
  run_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(systemctl_calls(), std::vector<json>{json::array({"poweroff"})});
  EXPECT_TRUE(tk::background_errors().empty());
}

TEST_F(WhenDoneTest, ARefusedRequestIsToldInTheWindow) {
  const fs::path empty_folder = workdir->path() / "no_programs";
  fs::create_directories(empty_folder);
  // Copied into a string, since the setenv calls below may invalidate the pointer getenv returns.
  const std::string path = std::getenv("PATH");
  struct Case {
    const char* when_done;
    bool fails;
    bool systemctl_on_path;
    const char* expected;
  };
  // Two ways to fail: systemctl runs and exits with status 1, or PATH holds only an empty folder
  // and it cannot be started at all.
  for (const Case& c : {
           Case{"sleep", true, true,
                "The computer could not go to sleep: systemctl suspend failed (exit status 1): "
                "Call to Suspend failed: Access denied"},
           Case{"shutdown", false, false,
                "The computer could not shut down: systemctl was not found on PATH"},
       }) {
    SCOPED_TRACE(c.expected);
    if (c.fails) setenv("FAKE_SYSTEMCTL_FAIL", "1", 1);
    if (!c.systemctl_on_path) setenv("PATH", empty_folder.c_str(), 1);
    functions::start_countdown(c.when_done, 0);
    const bool told = run_until([] { return message().starts_with("The computer could not"); },
                                std::chrono::seconds(20));
    // Put back before the assertion, which leaves the test when it fails and would pass the
    // changed PATH on to later tests.
    setenv("PATH", path.c_str(), 1);
    unsetenv("FAKE_SYSTEMCTL_FAIL");
    ASSERT_TRUE(told) << message();
    EXPECT_EQ(message(), c.expected);
    EXPECT_EQ(tk::cget(kButton, "text"), "Close");
    EXPECT_EQ(tk::cget(kButton, "state"), "normal");
    tk::call({kButton, "invoke"});
    EXPECT_FALSE(tk::exists(kDialog));
  }
}

// The fake Blender plays the render script: a run that ends by itself opens
// the countdown the settings ask for; Stop, and "nothing", never do.
TEST_F(WhenDoneTest, OnlyARunThatEndedByItselfOpensTheCountdown) {
  setenv("FAKE_BLENDER_RENDER", "1", 1);
  // Finds the button by looking in each child of the left frame for a stop_btn; an empty string
  // means none has it.
  const std::string stop_btn = [] {
    for (const auto& child : tk::children(addresses::left_frame()))
      if (tk::exists(tk::child(child, "stop_btn"))) return tk::child(child, "stop_btn");
    return std::string();
  }();
  ASSERT_FALSE(stop_btn.empty());
  const fs::path project = workdir->path() / "p" / "a.blend";
  fs::create_directories(project.parent_path());
  write_file(project, "");
  struct Case {
    const char* when_done;
    bool stop;
    bool countdown;
  };
  // The stopped run has "shutdown" set, so a missing countdown there is due to Stop and not to the
  // setting.
  for (const Case& c : {Case{"shutdown", true, false}, Case{"nothing", false, false},
                        Case{"sleep", false, true}}) {
    SCOPED_TRACE(std::string(c.when_done) + (c.stop ? " after Stop" : ""));
    // Three seconds leave time to press Stop while the run is still going.
    setenv("FAKE_BLENDER_SECONDS", c.stop ? "3" : "1", 1);
    functions::update_settings([&](json& settings) {
      settings["unattended"] = {{"when_done", c.when_done}};
    });
    // Clears the rows of the case before, keeping the header in row 0, so that row 1 is free
    // again.
    for (const auto& child : tk::children(kTable))
      if (grid_option(child, "-row") != "0") tk::destroy(child);
    functions::project["que"] = json::object();
    functions::project["Que_list"] = json::object();
    put_row(1, project.string(), "Animation", true);
    functions::project["Que_list"][project.string()] = "Animation";
    functions::render_queued(kTable, stop_btn, addresses::render_wrapper());
    if (c.stop) {
      // Stop is pressed only once the state file names a render; a missing key counts as not yet
      // started.
      ASSERT_TRUE(run_until([] { return !read_json_file("app_state.json").value("rendering", "").empty(); },
                            std::chrono::seconds(10)));
      tk::call({stop_btn, "invoke"});
    }
    const std::string times = addresses::run_times();
    ASSERT_TRUE(run_until([&] { return tk::cget(times, "text").starts_with("Render "); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(tk::exists(kDialog), c.countdown);
    if (c.countdown)
      EXPECT_EQ(message(), "The render is done. The computer will go to sleep in 60 s.");
    // Cancelled well within its 60 seconds, which is why the log must still be empty after all
    // three cases.
    if (tk::exists(kDialog)) tk::call({kButton, "invoke"});
  }
  EXPECT_TRUE(systemctl_calls().empty());
}

}  // namespace
