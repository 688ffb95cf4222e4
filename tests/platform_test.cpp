// The platform layer's contract, one table for every platform: this file is
// built into the Linux suite and into the Windows lane (tests/windows), and
// every case starts the same small program (tests/support/child_program.cpp).
// What only one platform promises is tested beside it: platform_posix_test.cpp
// and tests/windows/windows_process_test.cpp.
#include "core/json_files.h"
#include "core/platform.h"
#include "files.h"
#include "functions/blender_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::read_json_file;
using testing_support::TempWorkdir;
using testing_support::write_file;

namespace {

// Arguments that a shell, Tcl or Windows' command-line splitting would take
// apart if anything on the way built a command line carelessly.
const std::vector<std::string> kAwkwardArgs = {
    "with blank",   "quote\"d",      "single'q",
    "back\\slash\\\"quote",          "ends\\",
    "ends blank\\", "\\\\server\\share\\",
    "two\"\"quotes", "$HOME",        "%PATH%",
    "a;b",          "^ & | < >",     "-leading",
    "[exec x]",     "{brace}",       "Zo\xc3\xab sc\xc3\xa8ne \xe6\xbc\xa2",
    "",             "\t tab",        "C:\\Program Files\\Blender Foundation\\blender.exe"};

// The contract program, built beside the test.
std::string child_program() {
  return platform::from_path(platform::program_folder() / CHILD_PROGRAM);
}

std::vector<std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), child_program());
  return args;
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The exit status of a run, or -1000 when it did not start.
int status_of(const std::vector<std::string>& argv) {
  Result<int> r = platform::run_and_wait(argv);
  return r ? r.value() : -1000;
}

std::string current_folder() { return platform::from_path(fs::current_path()); }

TEST(Platform, RunAndWaitPassesEveryArgumentUnchangedAndReturnsTheExitStatus) {
  TempWorkdir dir(false);
  std::vector<std::string> argv = child({"args", "seen.json"});
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
  Result<int> r = platform::run_and_wait(argv);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value(), 0);
  const json seen = read_json_file("seen.json");
  EXPECT_EQ(seen[0], json(kAwkwardArgs));
  EXPECT_EQ(seen[1], current_folder());

  EXPECT_EQ(status_of(child({"print", "3"})), 3);
}

// Without an output file the child's standard output is dropped and its
// standard error is the program's own: here a first child's output file,
// into which a second child, run by the first, writes.
TEST(Platform, RunAndWaitDropsStandardOutputAndKeepsStandardError) {
  TempWorkdir dir(false);
  Result<int> r =
      platform::run_and_wait(child({"run", child_program(), "print", "0"}), "outer.log");
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value(), 0);
  EXPECT_EQ(read_file("outer.log"), "to stderr\n");
}

TEST(Platform, RunAndWaitWritesBothOutputsIntoTheOutputFile) {
  TempWorkdir dir(false);
  write_file("run.log", "an earlier run's longer output\n");
  Result<int> r = platform::run_and_wait(child({"print", "2"}), "run.log");
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value(), 2);
  EXPECT_EQ(read_file("run.log"), "to stdout\nto stderr\n");
}

TEST(Platform, RunAndCaptureKeepsWhatWasPrintedAndTheExitStatus) {
  Result<platform::Captured> r = platform::run_and_capture(child({"print", "2"}));
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r.value().exit_status, 2);
  EXPECT_EQ(r.value().output, "to stdout\nto stderr\n");
}

// With a time limit, a command that answers in time is captured as without
// one; one that would run on is ended at the limit and reaped, and says so.
TEST(Platform, RunAndCaptureEndsACommandAtItsTimeLimit) {
  using namespace std::chrono_literals;
  Result<platform::Captured> quick = platform::run_and_capture(child({"print", "2"}), 20s);
  ASSERT_TRUE(quick) << quick.reason();
  EXPECT_FALSE(quick.value().timed_out);
  EXPECT_EQ(quick.value().exit_status, 2);
  EXPECT_EQ(quick.value().output, "to stdout\nto stderr\n");

  const auto start = std::chrono::steady_clock::now();
  Result<platform::Captured> slow = platform::run_and_capture(child({"sleep", "600"}), 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(slow) << slow.reason();
  EXPECT_TRUE(slow.value().timed_out);
  EXPECT_NE(slow.value().exit_status, 0);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s) << "the command was waited for past its limit";

  EXPECT_FALSE(platform::run_and_capture({platform::from_path(fs::current_path() / "no such program")}, 1s));
}

TEST(Platform, StartDetachedPassesEveryArgumentUnchanged) {
  TempWorkdir dir(false);
  std::vector<std::string> argv = child({"args", "seen.json"});
  argv.insert(argv.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
  Outcome r = platform::start_detached(argv);
  ASSERT_TRUE(r) << r.reason();
  ASSERT_TRUE(wait_until([] { return fs::exists("seen.json"); }));
  EXPECT_EQ(read_json_file("seen.json")[0], json(kAwkwardArgs));
}

TEST(Platform, AWatchedChildReportsItsExitAndWritesBothOutputsToItsLog) {
  TempWorkdir dir(false);
  // A log whose name is not ASCII, as a project's name may be.
  const std::string log = "blender \xc3\xab.log";
  write_file(platform::to_path(log), "an earlier run's longer output\n");
  Result<platform::Child> started = platform::start_watched(child({"print", "4"}), log);
  ASSERT_TRUE(started) << started.reason();
  platform::Child& c = started.value();
  EXPECT_GT(c.pid, 0);
  std::optional<platform::Exit> exit;
  ASSERT_TRUE(wait_until([&] { return (exit = platform::child_exit(c)).has_value(); }));
  EXPECT_EQ(exit->status, 4);
  EXPECT_EQ(exit->signal, 0);
  EXPECT_EQ(exit->text(), "exit status 4");
  EXPECT_EQ(read_file(platform::to_path(log)), "to stdout\nto stderr\n");
}

TEST(Platform, EndProcessEndsAWatchedChildThatWouldRunOn) {
  TempWorkdir dir(false);
  Result<platform::Child> started = platform::start_watched(child({"sleep", "600"}), "child.log");
  ASSERT_TRUE(started.ok()) << started.reason();
  platform::Child& c = started.value();
  EXPECT_FALSE(platform::child_exit(c).has_value());
  const Outcome ended = platform::end_process(c.pid);
  ASSERT_TRUE(ended.ok()) << ended.reason();
  std::optional<platform::Exit> exit;
  ASSERT_TRUE(wait_until([&] { return (exit = platform::child_exit(c)).has_value(); }));
  // Never the status of a program that ended by itself.
  EXPECT_NE(exit->text(), "exit status 0");
  // Nothing is left to end.
  EXPECT_FALSE(platform::end_process(0).ok());
}

TEST(Platform, AMissingProgramIsReportedNotStarted) {
  TempWorkdir dir(false);
  const std::string missing = platform::from_path(fs::current_path() / "no such blender");
  Outcome s = platform::start_detached({missing});
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.reason().empty());
  Result<int> r = platform::run_and_wait({missing, "x"});
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.reason().empty());
  Result<platform::Captured> captured = platform::run_and_capture({missing});
  EXPECT_FALSE(captured);
  EXPECT_FALSE(captured.reason().empty());
  Result<platform::Child> c = platform::start_watched({missing}, "child.log");
  EXPECT_FALSE(c);
  EXPECT_FALSE(c.reason().empty());
  EXPECT_FALSE(platform::start_detached({}));
}

TEST(Platform, IsExecutableFileOnlyForAProgramThatExists) {
  TempWorkdir dir(false);
  EXPECT_TRUE(platform::is_executable_file(child_program()));
  EXPECT_FALSE(platform::is_executable_file(current_folder()));
  EXPECT_FALSE(platform::is_executable_file(current_folder() + "/no such blender"));
}

// Paths are UTF-8 text in the program: a name made from one is found under
// the same text.
TEST(Platform, PathsRoundTripThroughUtf8Text) {
  TempWorkdir dir(false);
  const std::string name = "Zo\xc3\xab sc\xc3\xa8ne \xe6\xbc\xa2 \xf0\x9f\x8e\xac.blend";
  EXPECT_EQ(platform::from_path(platform::to_path(name)), name);
  write_file(platform::to_path(name), "blend");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator("."))
    listed.push_back(platform::from_path(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(read_file(platform::to_path(current_folder() + "/" + name)), "blend");
}

TEST(Platform, PathsAreShownAsTheSystemWritesThem) {
  const std::string from_tk = "C:/Users/Zo\xc3\xab/shots/a b.blend";
#ifdef _WIN32
  EXPECT_EQ(platform::shown_path(from_tk), "C:\\Users\\Zo\xc3\xab\\shots\\a b.blend");
  EXPECT_EQ(platform::shown_path("\\\\server\\share/x.blend"), "\\\\server\\share\\x.blend");
#else
  EXPECT_EQ(platform::shown_path(from_tk), from_tk);
#endif
  // Documents is a folder of the user's, where there is one.
  const fs::path documents = platform::documents_folder();
  if (!documents.empty()) EXPECT_TRUE(fs::is_directory(documents)) << documents;
}

TEST(Platform, ALockIsSeenHeldOnlyWhileItIsHeld) {
  TempWorkdir dir(false);
  EXPECT_FALSE(platform::lock_is_held("render.lock"));
  EXPECT_EQ(status_of(child({"lock_held", "render.lock"})), 0);
  {
    platform::FileLock lock("render.lock");
    EXPECT_TRUE(platform::lock_is_held("render.lock"));
    EXPECT_EQ(status_of(child({"lock_held", "render.lock"})), 5);
  }
  EXPECT_FALSE(platform::lock_is_held("render.lock"));
  EXPECT_EQ(status_of(child({"lock_held", "render.lock"})), 0);
}

// Two processes each run locked read-modify-write cycles on their own key of
// one file while a third reads without the lock: no update may be lost and no
// read may see a half-written file.
TEST(Platform, LockedUpdatesLoseNothingAcrossProcesses) {
  TempWorkdir dir(false);
  json_files::write("shared.json", json{{"render_state", true}, {"a", 0}, {"b", 0}});
  const std::string cycles = "300";
  auto a = std::async(std::launch::async, status_of, child({"update", "shared.json", "a", cycles}));
  auto b = std::async(std::launch::async, status_of, child({"update", "shared.json", "b", cycles}));
  auto reader = std::async(std::launch::async, status_of, child({"read", "shared.json", "2000"}));
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  EXPECT_EQ(reader.get(), 0) << "a read saw no file or half a file";
  const json result = *json_files::read("shared.json");
  EXPECT_EQ(result["a"], 300);
  EXPECT_EQ(result["b"], 300);
  EXPECT_EQ(result.begin().key(), "render_state");
}

// The command lines the operations hand to this layer.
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
  // A long list: Blender's range form; where even that is too long, the
  // render script takes the frames from the settings file alone.
  json frames = json::array();
  for (int f = 1; f <= 30000; ++f) frames.push_back(std::to_string(f));
  EXPECT_EQ(functions::render_command(app, path, frames).back(), "1..30000");
  json scattered = json::array();
  for (int f = 1; f <= 30000; f += 2) scattered.push_back(std::to_string(f));
  EXPECT_EQ(functions::render_command(app, path, scattered),
            (std::vector<std::string>{app, path, "-b", "--python", "render_functions.py"}));
}

}  // namespace
