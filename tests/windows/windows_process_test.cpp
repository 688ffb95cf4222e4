// Starting processes on Windows, beyond the contract that every platform
// keeps (tests/platform_test.cpp, which also checks the quoting of every
// argument by the C runtime's rules): children get no console window and
// none of our handles, and a started program outlives the program that
// started it.
#include "app_fixture.h"
#include "core/platform.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempWorkdir>(false);
    report_path = platform::from_path(dir->path() / "report.json");
    set_env("PRINT_ARGS_OUT", report_path);
  }
  void TearDown() override {
    for (const char* name : {"PRINT_ARGS_OUT", "PRINT_ARGS_EXIT", "PRINT_ARGS_HANDLE",
                             "PRINT_ARGS_SLEEP_MS"})
      unset_env(name);
    dir.reset();
  }
  std::vector<std::string> command() const { return {print_args_exe(), "with blank"}; }
  // The child's report, once there is one to read (a read can meet the file
  // at the moment the child replaces it).
  json report(double wait_seconds = 10) const {
    json seen;
    wait_until(
        [&] {
          // Not there yet is normal while the child starts.
          const auto text = read_file_if_present(platform::to_path(report_path));
          if (!text) return false;
          try {
            seen = json::parse(*text);
            return true;
          } catch (const json::exception&) {
            return false;
          }
        },
        wait_seconds);
    return seen;
  }

  std::unique_ptr<TempWorkdir> dir;
  std::string report_path;
};

TEST_F(ProcessTest, NoChildGetsAConsoleWindow) {
  Result<int> r = platform::run_and_wait(command());
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(report()["console_window"], false);

  fs::remove(platform::to_path(report_path));
  Outcome s = platform::start_detached(command());
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(report()["console_window"], false);

  fs::remove(platform::to_path(report_path));
  Result<platform::Child> started = platform::start_watched(command(), "child.log");
  ASSERT_TRUE(started) << started.reason();
  platform::Child& child = started.value();
  ASSERT_TRUE(wait_until([&] { return platform::child_exit(child).has_value(); }));
  EXPECT_EQ(report()["console_window"], false);
}

TEST_F(ProcessTest, NoHandleOfOursReachesTheChild) {
  // An inheritable handle, as a lock file or a log would be by mistake.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE marker = CreateFileW((dir->path() / L"marker.txt").c_str(), GENERIC_WRITE, 0, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(marker, INVALID_HANDLE_VALUE);
  set_env("PRINT_ARGS_HANDLE", std::to_string(reinterpret_cast<uintptr_t>(marker)));

  // The check itself: a child started the careless way does see it.
  std::wstring line = L"\"" + platform::to_path(print_args_exe()).wstring() + L"\"";
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(report()["marker_open"], true);

  fs::remove(platform::to_path(report_path));
  ASSERT_TRUE(platform::run_and_wait(command()));
  EXPECT_EQ(report()["marker_open"], false);
  fs::remove(platform::to_path(report_path));
  ASSERT_TRUE(platform::start_detached(command()));
  EXPECT_EQ(report()["marker_open"], false);
  CloseHandle(marker);
}

TEST_F(ProcessTest, AStartedProgramOutlivesTheProgramThatStartedIt) {
  // json_worker starts print_args and ends at once; print_args writes its
  // report a second later.
  set_env("PRINT_ARGS_SLEEP_MS", "1000");
  std::vector<std::string> argv = {json_worker_exe(), "launch", print_args_exe(), "after"};
  Result<int> launcher = platform::run_and_wait(argv);
  ASSERT_TRUE(launcher) << launcher.reason();
  EXPECT_EQ(launcher.value(), 0);
  EXPECT_FALSE(fs::exists(platform::to_path(report_path)));
  EXPECT_EQ(report(10)["args"], json({"after"}));
}

}  // namespace
