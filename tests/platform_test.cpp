// Processes start from argument vectors: every argument arrives as it was
// given, whatever shell characters it holds.
#include "app_fixture.h"
#include "core/platform.h"
#include "functions/blender_commands.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

const std::vector<std::string> kAwkwardArgs = {
    "with blank", "quote\"d", "single'q", "$HOME", "a;b", "-leading", "[exec x]",
    "{brace}", "b\u00ebn", ""};

// A tiny program that writes its arguments as JSON, then prints to stdout.
void write_recorder(const fs::path& script) {
  write_file(script,
             "#!/usr/bin/python3\n"
             "import json, os, sys\n"
             "open(sys.argv[1] + '.tmp', 'w').write(json.dumps([sys.argv[2:], os.getcwd(), "
             "os.environ.get('PWD')]))\n"
             "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n"
             "print('to stdout')\n"
             "sys.exit(int(os.environ.get('RECORDER_EXIT', '0')))\n");
  fs::permissions(script, fs::perms::owner_all);
}

// How many processes, running or zombie, have this one as their parent.
int children_of_this_process() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // "pid (name) state ppid ...", where the name may hold blanks and parentheses.
    const std::string stat = testing_support::read_file_if_present(entry.path() / "stat").value_or("");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) == 2 &&
        parent == getpid())
      ++count;
  }
  return count;
}

TEST(Platform, RunAndWaitPassesArgumentsUnchangedAndDropsStdout) {
  testing_support::TempWorkdir dir(false);
  write_recorder("rec.py");
  std::vector<std::string> argv = {(dir.path() / "rec.py").string(), "out.json"};
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());

  testing::internal::CaptureStdout();
  platform::RunResult r = platform::run_and_wait(argv);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(printed, "");
  json seen = testing_support::read_json_file("out.json");
  EXPECT_EQ(seen[0], json(kAwkwardArgs));
  EXPECT_EQ(seen[1], dir.path().string());
  EXPECT_EQ(seen[2], dir.path().string());

  setenv("RECORDER_EXIT", "3", 1);
  EXPECT_EQ(platform::run_and_wait(argv).exit_status, 3);
  unsetenv("RECORDER_EXIT");
}

TEST(Platform, StartDetachedLeavesNoZombie) {
  testing_support::TempWorkdir dir(false);
  write_recorder("rec.py");
  std::vector<std::string> argv = {(dir.path() / "rec.py").string(), "out.json"};
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
  platform::StartResult r = platform::start_detached(argv);
  ASSERT_TRUE(r.started) << r.error;
  for (int i = 0; i < 200 && !fs::exists("out.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists("out.json"));
  EXPECT_EQ(testing_support::read_json_file("out.json")[0], json(kAwkwardArgs));
  // Once the program has ended nothing of it stays behind as our child, not
  // even a zombie.
  for (int i = 0; i < 200 && children_of_this_process() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(children_of_this_process(), 0);
}

TEST(Platform, MissingProgramIsReportedNotStarted) {
  EXPECT_FALSE(platform::start_detached({"/no/such/blender"}).started);
  platform::RunResult r = platform::run_and_wait({"/no/such/blender", "x"});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  EXPECT_FALSE(platform::is_executable_file("/no/such/blender"));
  EXPECT_FALSE(platform::is_executable_file("/tmp"));
  EXPECT_TRUE(platform::is_executable_file("/bin/sh"));
}

TEST(BlenderCommands, CommandLines) {
  const std::string app = "/opt/blender", path = "/p/my scene [1].blend";
  EXPECT_EQ(functions::open_command(app, path), (std::vector<std::string>{app, path}));
  EXPECT_EQ(functions::extract_command(app, path),
            (std::vector<std::string>{app, path, "--background", "--python",
                                      "blender_data_extractor.py"}));
  EXPECT_EQ(functions::render_command(app, path, "Animation"),
            (std::vector<std::string>{app, path, "-b", "--python", "render_functions.py", "-a"}));
  EXPECT_EQ(functions::render_command(app, path, json{"1", "40", "50"}).back(), "1,40,50");
  EXPECT_EQ(functions::render_command(app, path, json{"7"}).back(), "7");
  EXPECT_EQ(functions::render_command(app, path, json{"1\"2", "3"}).back(), "12,3");
}

TEST(Platform, AWatchedChildReportsHowItEndedAndWhatItPrinted) {
  testing_support::TempWorkdir dir(false);
  struct Case {
    std::string script;
    int status, signal;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"echo out; echo err >&2; exit 3", 3, 0, "exit status 3"},
      {"echo out; echo err >&2; kill -9 $$", -1, 9, "signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    platform::Child child = platform::start_watched({"/bin/sh", "-c", c.script}, "child.log");
    ASSERT_TRUE(child.started) << child.error;
    std::optional<platform::Exit> exit;
    for (int i = 0; i < 500 && !(exit = platform::child_exit(child)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, c.status);
    EXPECT_EQ(exit->signal, c.signal);
    EXPECT_EQ(exit->text(), c.text);
    EXPECT_EQ(read_file("child.log"), "out\nerr\n");
  }
  EXPECT_FALSE(platform::start_watched({"/no/such/blender"}, "child.log").started);
}

TEST(Platform, LockIsHeldOnlyWhileAnotherOpenHoldsIt) {
  testing_support::TempWorkdir dir(false);
  EXPECT_FALSE(platform::lock_is_held("render.lock"));
  {
    platform::FileLock lock("render.lock");
    EXPECT_TRUE(platform::lock_is_held("render.lock"));
  }
  EXPECT_FALSE(platform::lock_is_held("render.lock"));
}

}  // namespace
