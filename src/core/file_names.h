// Small helpers for file names that every layer of the program uses.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

namespace file_names {

// The parts joined with the platform's separator: "img" + separator +
// "frame_preview.jpg" and the like.
std::string join(std::initializer_list<std::string> parts);

// Is `name` one plain file name: not empty, no separator, not "." or "..",
// no leading dot? Names from outside that are not are never used as paths.
bool is_plain(const std::string& name);

// `count` letters drawn uniformly from the 26 that start at `first` ("a" or
// "A"), from a generator seeded anew at every start.
std::string random_letters(int count, char first);

// The two kinds of temporary file, each named one way.

// A name for a file being written before it is renamed to `target`: beside
// it, so that the rename never crosses file systems, and used by no other
// writer in this process or another (target + ".tmp<process id>-<n>").
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// A file in the system's temporary folder that holds what a program printed
// (render_manager_<what>_<process id>_<n>.txt), removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& what);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace file_names
