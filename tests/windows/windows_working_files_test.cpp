// The working files shared between Windows processes: the lock is the byte
// the companion scripts lock, and a replace that Windows refuses while a
// reader has the file open waits for the reader instead of failing. That no
// update is lost and no read sees half a file is part of the contract that
// every platform keeps (tests/platform_test.cpp).
#include "app_fixture.h"
#include "core/json_files.h"
#include "core/platform.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <future>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

int run(const std::vector<std::string>& argv) {
  Result<int> r = platform::run_and_wait(argv);
  return r ? r.value() : -1000;
}

TEST(WindowsWorkingFiles, TheLockIsByteZeroOfTheLockFileAcrossProcesses) {
  TempWorkdir dir(false);
  json_files::write("settings.json", json::object());
  {
    platform::FileLock held(json_files::lock_path("settings.json"));
    EXPECT_EQ(run({json_worker_exe(), "trylock", "settings.json"}), 5);
  }
  EXPECT_EQ(run({json_worker_exe(), "trylock", "settings.json"}), 0);
}

TEST(WindowsWorkingFiles, AReplaceWaitsWhileAnotherProcessHasTheFileOpen) {
  TempWorkdir dir(false);
  json_files::write("settings.json", json{{"blend_app", "old"}});
  auto holder = std::async(std::launch::async, run,
                           std::vector<std::string>{json_worker_exe(), "hold", "settings.json",
                                                    "700", "ready.txt"});
  ASSERT_TRUE(wait_until([] { return fs::exists("ready.txt"); }));
  json_files::write("settings.json", json{{"blend_app", "new"}});
  EXPECT_EQ(holder.get(), 0);
  EXPECT_EQ(read_file("settings.json"), R"({"blend_app": "new"})");
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

}  // namespace
