// What every platform shares: paths as UTF-8 text, and capturing a run's
// output through a temporary file.
#include "core/platform.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace platform {

fs::path to_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const fs::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

Result<Captured> run_and_capture(const std::vector<std::string>& argv) {
  static int runs = 0;
  const fs::path file = fs::temp_directory_path() / ("render_manager_output_" +
                                                     std::to_string(process_id()) + "_" +
                                                     std::to_string(++runs) + ".txt");
  Result<int> ran = run_and_wait(argv, from_path(file));
  Captured r;
  if (ran) {
    r.exit_status = ran.value();
    std::ifstream in(file, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove(file, ec);
  if (!ran) return Outcome::failure(ran.reason());
  return r;
}

}  // namespace platform
