// Screenshots of the real window: the program started as users start it, and
// each of the four pages. The PNGs land in <build>/screenshots for a look.
//
// Each test runs its own Xvfb server: the suite runs tests in parallel on one
// shared display, where another test's window, also at +0+0, would cover ours.
#include "app_fixture.h"
#include "functions/navigation.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace addresses = functions::addresses;

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts argv (looked up on PATH); `actions` may redirect its descriptors.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Runs argv to its end and returns its standard output, or nothing when it
// failed.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return out;
}

// A private X server for the length of a test; DISPLAY points at it.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (const char* d = std::getenv("DISPLAY")) previous_ = d;
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp"},
                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = !number.empty();
  }
  ~PrivateDisplay() {
    stop(pid_);
    if (previous_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", previous_.c_str(), 1);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string previous_;
};

fs::path screenshot_dir() {
  fs::path dir = testing_support::app_exe().parent_path() / "screenshots";
  fs::create_directories(dir);
  return dir;
}

// Saves X window `id` as a PNG and checks that it holds a real picture:
// 1200 pixels wide and more than a handful of colours.
void capture(const std::string& id, const fs::path& png) {
  fs::remove(png);
  ASSERT_TRUE(output_of({"import", "-window", id, png.string()})) << "import failed";
  std::cout << "screenshot: " << png.string() << std::endl;
  auto facts = output_of({"identify", "-format", "%m %w %k", png.string()});
  ASSERT_TRUE(facts);
  std::istringstream in(*facts);
  std::string format;
  int width = 0, colours = 0;
  in >> format >> width >> colours;
  EXPECT_EQ(format, "PNG");
  EXPECT_EQ(width, 1200);
  EXPECT_GT(colours, 16) << png << " is close to a single colour";
}

// The id of the mapped top-level window titled "Untitled", or "".
std::string find_program_window() {
  auto tree = output_of({"xwininfo", "-root", "-children"});
  if (!tree) return "";
  std::istringstream lines(*tree);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"Untitled\"") == std::string::npos) continue;
    std::string id;
    std::istringstream(line) >> id;
    auto state = output_of({"xwininfo", "-id", id});
    if (state && state->find("IsViewable") != std::string::npos) return id;
  }
  return "";
}

TEST(Screenshot, ProgramStartsAndShowsItsWindow) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  testing_support::TempWorkdir workdir;
  pid_t program = spawn({testing_support::app_exe().string()});
  ASSERT_GT(program, 0);

  std::string id;
  int status = 0;
  for (auto waited = 0ms; waited < 30s && id.empty(); waited += 200ms) {
    ASSERT_EQ(waitpid(program, &status, WNOHANG), 0) << "the program ended at start-up";
    std::this_thread::sleep_for(200ms);
    id = find_program_window();
  }
  // Mapped is not yet drawn: give Tk its first idle round.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(waitpid(program, &status, WNOHANG), 0);
  if (!id.empty()) capture(id, screenshot_dir() / "startup.png");
  stop(program);
  EXPECT_FALSE(id.empty()) << "no window titled Untitled was mapped";
}

class PageScreenshots : public testing_support::AppTest {
 protected:
  void SetUp() override {
    display_.emplace();
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    AppTest::SetUp();
  }
  void TearDown() override {
    AppTest::TearDown();
    display_.reset();
  }

 private:
  std::optional<PrivateDisplay> display_;
};

TEST_F(PageScreenshots, EachPage) {
  const json& pages = functions::get_sub_menus("items");
  int index = 0;
  for (const auto& [key, entry] : pages.items()) {
    SCOPED_TRACE(key);
    functions::select_tab(index++, addresses::notebook());
    tk::update();
    // The top-level X window, which holds the menu bar too ("winfo id ."
    // would leave it out).
    std::string id = find_program_window();
    ASSERT_FALSE(id.empty()) << "the window is not mapped";
    capture(id, screenshot_dir() / ("page_" + key + ".png"));
  }
}

}  // namespace
