// The file-name helpers: names from the content files are used as paths only
// when they are one plain name.
#include "core/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// Temporary files: beside the target with a name no other writer uses, and
// in the temporary folder removed with their owner.
TEST(FileNames, TemporaryFilesAreNamedApartAndScratchFilesGoWithTheirOwner) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path("work") / "settings.json";
  const fs::path first = file_names::temporary_beside(target), second = file_names::temporary_beside(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  EXPECT_EQ(first.filename().string().rfind("settings.json.tmp", 0), 0u) << first;

  fs::path kept;
  {
    file_names::ScratchFile scratch("output");
    kept = scratch.path();
    EXPECT_EQ(kept.parent_path(), fs::temp_directory_path());
    EXPECT_NE(file_names::ScratchFile("output").path(), kept);
    std::ofstream(kept) << "printed";
    ASSERT_TRUE(fs::exists(kept));
  }
  EXPECT_FALSE(fs::exists(kept));
}
