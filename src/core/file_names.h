// Small helpers for file names that every layer of the program uses.
#pragma once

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

}  // namespace file_names
