/*
 * Filters lines through a bounded queue, so a file of any length is read with only the kept lines
 * in memory.
 */
#include "core/log_tail.h"

#include "core/platform.h"

#include <fstream>

namespace log_tail {

void Tail::add(std::string line) {
  // For a line of blanks only, the search gives npos; adding 1 wraps to 0 and the whole line is
  // erased.
  line.erase(line.find_last_not_of(" \t\r") + 1);
  if (line.empty() || count_ == 0) return;
  lines_.push_back(std::move(line));
  if (lines_.size() > count_) lines_.pop_front();
}

std::vector<std::string> last_lines(const std::vector<std::string>& lines, size_t count) {
  Tail tail(count);
  for (const auto& line : lines) tail.add(line);
  return tail.lines();
}

std::vector<std::string> last_lines_of(const std::string& path, size_t count) {
  Tail tail(count);
  std::ifstream in(platform::to_path(path), std::ios::binary);
  for (std::string line; std::getline(in, line);) tail.add(std::move(line));
  return tail.lines();
}

}  // namespace log_tail
