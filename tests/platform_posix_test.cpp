// What the platform layer promises on POSIX systems besides the contract
// that every platform keeps (platform_test.cpp): no zombie after a detached
// start, a current PWD for the child, a death by a signal named as such, and
// the execute permission.
#include "core/platform.h"
#include "files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempWorkdir;
using testing_support::write_file;

namespace {

// How many processes, running or zombie, have this one as their parent.
int children_of_this_process() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // "pid (name) state ppid ...", where the name may hold blanks and parentheses.
    const std::string stat =
        testing_support::read_file_if_present(entry.path() / "stat").value_or("");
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

TEST(PlatformPosix, StartDetachedLeavesNoZombie) {
  TempWorkdir dir(false);
  Outcome r = platform::start_detached({"/bin/sh", "-c", "echo done > done.txt"});
  ASSERT_TRUE(r) << r.reason();
  for (int i = 0; i < 200 && testing_support::read_file_if_present("done.txt") != "done\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(read_file("done.txt"), "done\n");
  // Once the program has ended nothing of it stays behind as our child, not
  // even a zombie.
  for (int i = 0; i < 200 && children_of_this_process() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(children_of_this_process(), 0);
}

// Blender resolves relative paths against $PWD, which the program's own
// environment no longer tells right once it has changed directory.
TEST(PlatformPosix, AChildSeesTheCurrentFolderAsPwd) {
  TempWorkdir dir(false);
  Result<int> r = platform::run_and_wait({"/bin/sh", "-c", "printf '%s' \"$PWD\" > pwd.txt"});
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(read_file("pwd.txt"), dir.path().string());
}

TEST(PlatformPosix, AWatchedChildKilledByASignalSaysWhich) {
  TempWorkdir dir(false);
  Result<platform::Child> started =
      platform::start_watched({"/bin/sh", "-c", "echo out; echo err >&2; kill -9 $$"}, "child.log");
  ASSERT_TRUE(started) << started.reason();
  platform::Child& child = started.value();
  std::optional<platform::Exit> exit;
  for (int i = 0; i < 500 && !(exit = platform::child_exit(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, -1);
  EXPECT_EQ(exit->signal, 9);
  EXPECT_EQ(exit->text(), "signal 9 (Killed)");
  EXPECT_EQ(read_file("child.log"), "out\nerr\n");
}

TEST(PlatformPosix, AnExecutableFileNeedsTheExecutePermission) {
  TempWorkdir dir(false);
  EXPECT_TRUE(platform::is_executable_file("/bin/sh"));
  EXPECT_FALSE(platform::is_executable_file("/tmp"));
  write_file("blender", "#!/bin/sh\n");
  fs::permissions("blender", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(platform::is_executable_file("blender"));
  fs::permissions("blender", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(platform::is_executable_file("blender"));
}

}  // namespace
