// The last lines of a program's output, which failure messages quote.
#include "core/log_tail.h"
#include "files.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

TEST(LogTail, KeepsTheLastLinesThatSaySomething) {
  testing_support::TempWorkdir dir(false);
  struct Case {
    std::string text;
    size_t count;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\nd\n", 2, {"c", "d"}},
      {"a\nb", 5, {"a", "b"}},                            // no line end at the end
      {"a\r\nb  \r\n \t\r\n\r\n\n", 3, {"a", "b"}},       // CRLF, blank lines, trailing blanks
      {"  indented\n", 1, {"  indented"}},
      {"", 3, {}},
      {"a\nb\n", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing_support::write_file("out.log", c.text);
    EXPECT_EQ(log_tail::last_lines_of("out.log", c.count), c.lines);
  }
  EXPECT_EQ(log_tail::last_lines_of("missing.log", 3), Lines());
  EXPECT_EQ(log_tail::last_lines({"x", " ", "y\r", "z"}, 2), (Lines{"y", "z"}));
}

}  // namespace
