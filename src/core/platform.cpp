// What every platform shares: paths as UTF-8 text, and capturing a run's
// output through a temporary file.
#include "core/platform.h"

#include "core/file_names.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <algorithm>

namespace fs = std::filesystem;

namespace platform {

fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const fs::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

namespace {

// Waits for a watched child until `limit` has passed, then ends it; either
// way it is reaped before this returns.
Captured wait_at_most(Child& child, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  Captured r;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (std::optional<Exit> exit = child_exit(child)) {
      r.exit_status = exit->signal ? -1 : exit->status;
      return r;
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    // Quick commands answer within milliseconds; slow ones are polled less.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  r.timed_out = true;
  (void)end_process(child.pid);
  while (!child_exit(child)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return r;
}

}  // namespace

Result<Captured> run_and_capture(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit) {
  const file_names::ScratchFile file("output");
  Captured r;
  if (limit.count() > 0) {
    Result<Child> started = start_watched(argv, from_path(file.path()));
    if (!started) return Outcome::failure(started.reason());
    r = wait_at_most(started.value(), limit);
  } else {
    Result<int> ran = run_and_wait(argv, from_path(file.path()));
    if (!ran) return Outcome::failure(ran.reason());
    r.exit_status = ran.value();
  }
  std::ifstream in(file.path(), std::ios::binary);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

}  // namespace platform
