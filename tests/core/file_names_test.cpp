// The file-name helpers: names from the content files are used as paths only
// when they are one plain name.
#include "core/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(FileNames, OnlyOnePlainNameIsPlain) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"abcdefghij.jpg", true}, {"Hk2pW7zRm9U", true}, {"with blank.png", true},
      {"", false},              {".", false},          {"..", false},
      {".hidden", false},       {"../x.jpg", false},   {"img/x.jpg", false},
      {"img\\x.jpg", false},    {"c:x.jpg", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_names::is_plain(c.name), c.plain) << c.name;
}

TEST(FileNames, JoinsWithThePlatformSeparatorAndDrawsLettersFromTheGivenStart) {
  EXPECT_EQ(std::filesystem::path(file_names::join({"img", "icons", "x.png"})),
            std::filesystem::path("img") / "icons" / "x.png");
  const std::string upper = file_names::random_letters(7, 'A');
  ASSERT_EQ(upper.size(), 7u);
  for (char c : upper) EXPECT_TRUE(c >= 'A' && c <= 'Z') << upper;
  const std::string lower = file_names::random_letters(10, 'a');
  for (char c : lower) EXPECT_TRUE(c >= 'a' && c <= 'z') << lower;
}
