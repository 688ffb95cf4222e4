// The last lines a program printed, to tell the user why it failed.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace log_tail {

// Keeps the last `count` lines added that hold more than blanks, each without
// its trailing blanks (and the CR of a Windows line end); a log may be far too
// long to hold whole.
class Tail {
 public:
  explicit Tail(size_t count) : count_(count) {}
  void add(std::string line);
  std::vector<std::string> lines() const { return {lines_.begin(), lines_.end()}; }
  bool empty() const { return lines_.empty(); }
  void clear() { lines_.clear(); }

 private:
  size_t count_;
  std::deque<std::string> lines_;
};

// The last `count` of `lines` that hold more than blanks, each without its
// trailing blanks (and the CR of a Windows line end).
std::vector<std::string> last_lines(const std::vector<std::string>& lines, size_t count);

// The same of the lines of the file at `path`; none when it cannot be read.
std::vector<std::string> last_lines_of(const std::string& path, size_t count);

}  // namespace log_tail
