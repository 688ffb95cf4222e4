// The working folder the program chooses where no launcher chooses it
// (Windows): its own folder when it can write there, else a per-user folder
// laid from the program's assets.
#include "core/working_folder.h"
#include "files.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

TEST(WorkingFolder, WritableIsTriedAndLeavesNothingBehind) {
  TempWorkdir dir(false);
  EXPECT_TRUE(working_folder::writable(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // /proc refuses new files even to root; a folder that is not there is no
  // place to work either.
  EXPECT_FALSE(working_folder::writable("/proc"));
  EXPECT_FALSE(working_folder::writable(dir.path() / "missing"));
}

// A later start keeps what the user and the store put in the per-user folder
// and takes the installed program's companion scripts.
TEST(WorkingFolder, LayingCopiesTheAssetsKeepsTheUsersFilesAndRefreshesTheScripts) {
  TempWorkdir dir(false);
  const fs::path program = dir.path() / "program", work = dir.path() / "work" / "Render Manager";
  fs::copy(source_dir() / "assets", program, fs::copy_options::recursive);
  write_file(program / "render_manager.exe", "the program");
  fs::create_directories(program / "lib" / "tcl8.6");

  ASSERT_TRUE(working_folder::lay(program, work).ok());
  for (const char* file : {"store.json", "learn.json", "render_functions.py", "working_files.py",
                           "img/icons/render_manager.png", "img/frame_preview.jpg"})
    EXPECT_EQ(read_file(work / file), read_file(program / file)) << file;
  EXPECT_FALSE(fs::exists(work / "render_manager.exe"));
  EXPECT_FALSE(fs::exists(work / "lib"));

  write_file(work / "store.json", "{\"fetched\": {}}");
  write_file(work / "img" / "store" / "abcdefghij.jpg", "a fetched picture");
  write_file(work / "settings.json", "{}");
  write_file(work / "render_functions.py", "# an older script");
  write_file(program / "working_files.py", "# the new script");
  ASSERT_TRUE(working_folder::lay(program, work).ok());
  EXPECT_EQ(read_file(work / "store.json"), "{\"fetched\": {}}");
  EXPECT_EQ(read_file(work / "img" / "store" / "abcdefghij.jpg"), "a fetched picture");
  EXPECT_EQ(read_file(work / "settings.json"), "{}");
  EXPECT_EQ(read_file(work / "render_functions.py"), read_file(program / "render_functions.py"));
  EXPECT_EQ(read_file(work / "working_files.py"), "# the new script");
}

TEST(WorkingFolder, TheProgramsFolderWhenWritableElseThePerUserFolder) {
  TempWorkdir dir(false);
  const fs::path program = dir.path() / "program", per_user = dir.path() / "per user";
  fs::create_directories(program);
  write_file(program / "store.json", "{}");
  ASSERT_TRUE(working_folder::enter(program, per_user).ok());
  EXPECT_EQ(fs::current_path(), program);
  EXPECT_FALSE(fs::exists(per_user));

  ASSERT_TRUE(working_folder::enter("/proc", per_user).ok());
  EXPECT_EQ(fs::current_path(), per_user);

  // Neither folder can be written: the start says why.
  const Outcome failed = working_folder::enter("/proc", "/proc/render manager");
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.reason().find("/proc/render manager"), std::string::npos) << failed.reason();
}

}  // namespace
