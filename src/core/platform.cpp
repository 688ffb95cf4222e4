// What every platform shares: paths as UTF-8 text, and capturing a run's
// output through a temporary file.
#include "core/platform.h"

#include "core/file_names.h"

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
  const file_names::ScratchFile file("output");
  Result<int> ran = run_and_wait(argv, from_path(file.path()));
  if (!ran) return Outcome::failure(ran.reason());
  Captured r;
  r.exit_status = ran.value();
  std::ifstream in(file.path(), std::ios::binary);
  r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

}  // namespace platform
