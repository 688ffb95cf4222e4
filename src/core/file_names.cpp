#include "core/file_names.h"

#include "core/platform.h"

#include <atomic>
#include <filesystem>
#include <random>

namespace file_names {

std::string join(std::initializer_list<std::string> parts) {
  std::filesystem::path p;
  for (const auto& part : parts) p /= platform::to_path(part);
  return platform::from_path(p);
}

bool is_plain(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string random_letters(int count, char first) {
  // Seeded anew at every start, so each run draws other names.
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(first + letter(random));
  return s;
}

namespace {
// Tells apart the temporary files of one process; the process id tells
// apart those of processes.
std::string next_number() {
  static std::atomic<unsigned long> counter = 0;
  return std::to_string(++counter);
}
}  // namespace

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".tmp" + std::to_string(platform::process_id()) + "-" + next_number();
  return temp;
}

ScratchFile::ScratchFile(const std::string& what)
    : path_(std::filesystem::temp_directory_path() /
            ("render_manager_" + what + "_" + std::to_string(platform::process_id()) + "_" +
             next_number() + ".txt")) {}

ScratchFile::~ScratchFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace file_names
