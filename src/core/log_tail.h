// The last lines a program printed, to tell the user why it failed.
#pragma once

#include <string>
#include <vector>

namespace log_tail {

// The last `count` of `lines` that hold more than blanks, each without its
// trailing blanks (and the CR of a Windows line end).
std::vector<std::string> last_lines(const std::vector<std::string>& lines, size_t count);

// The same of the lines of the file at `path`; none when it cannot be read.
std::vector<std::string> last_lines_of(const std::string& path, size_t count);

}  // namespace log_tail
