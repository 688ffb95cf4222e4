/*
 * Gives a test its own current folder and reads and writes whole files in binary mode, so that
 * bytes compare unchanged. The current folder belongs to the whole process, so TempWorkdir objects
 * must end in the reverse order of their creation.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

fs::path source_dir() { return SOURCE_DIR; }

TempWorkdir::TempWorkdir(bool with_assets) {
  previous_ = fs::current_path();
  // A new folder of a random name (create_directory is false if it exists).
  std::random_device random;
  // A name already taken is tried again with a new number; the 101st failure throws.
  for (int attempt = 0;; ++attempt) {
    path_ = fs::temp_directory_path() / ("rm_test_" + std::to_string(random()));
    if (fs::create_directory(path_)) break;
    if (attempt == 100) throw std::runtime_error("cannot create a temporary folder");
  }
  if (with_assets) fs::copy(source_dir() / "assets", path_, fs::copy_options::recursive);
  fs::current_path(path_);
}

TempWorkdir::~TempWorkdir() {
  std::error_code ec;
  // The folder is left before it is removed, and errors go to `ec` because a destructor must not
  // throw.
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

std::optional<std::string> read_file_if_present(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_file(const fs::path& path) {
  std::optional<std::string> text = read_file_if_present(path);
  if (!text) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  return *text;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

json read_json_file(const fs::path& path) { return json::parse(read_file(path)); }

}  // namespace testing_support
