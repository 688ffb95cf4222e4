// Files for tests that need no display: a fresh temporary working
// directory, whole-file reads and writes, and the repository's folder.
#pragma once

#include "core/json_text.h"

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// A fresh temporary folder that becomes the current directory; removed and
// left again at the end.
class TempWorkdir {
 public:
  // With `with_assets`, the folder is laid from the repository's assets/.
  explicit TempWorkdir(bool with_assets = true);
  ~TempWorkdir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// The whole file; a file that cannot be read fails the test (and gives ""), so
// that two missing files never compare equal.
std::string read_file(const std::filesystem::path& path);
// The whole file, or nothing when there is none to read.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
json read_json_file(const std::filesystem::path& path);

// The repository's source folder.
std::filesystem::path source_dir();

}  // namespace testing_support
