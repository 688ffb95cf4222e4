// Where the program looks for Blender on Windows and where the locate dialog
// opens: the program registered for .blend files, else the newest Blender
// under Program Files, else the drive's root; the dialog keeps its
// "Blender"/"*.exe" filter either way.
#include "app_fixture.h"
#include "core/platform.h"
#include "functions/add_project.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

// A .blend association, as Blender's installer makes one for the machine,
// removed again when the test ends.
class BlendAssociation {
 public:
  explicit BlendAssociation(const fs::path& exe) {
    set(L"Software\\Classes\\.blend", kProgId);
    set(std::wstring(L"Software\\Classes\\") + kProgId + L"\\shell\\open\\command",
        L"\"" + exe.wstring() + L"\" \"%1\"");
  }
  ~BlendAssociation() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.blend");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + kProgId).c_str());
  }

 private:
  static constexpr const wchar_t* kProgId = L"RenderManagerTest.blend";
  static void set(const std::wstring& key, const std::wstring& value) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
};

class LocateBlender : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* name : {"ProgramFiles", "ProgramW6432"}) saved[name] = get_env(name);
    program_files = workdir->path() / L"Program Files";
    set_env("ProgramFiles", platform::from_path(program_files));
    unset_env("ProgramW6432");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) set_env(name, value);
    AppTest::TearDown();
  }
  fs::path install(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / L"blender.exe") << "";
    return folder / L"blender.exe";
  }
  // What the locate dialog was asked to open on.
  DialogCall locate() {
    functions::ask_for_blender();
    auto calls = dialogs.calls_of("tk_getOpenFile");
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? DialogCall{} : calls.back();
  }

  std::map<std::string, std::string> saved;
  fs::path program_files;
};

TEST_F(LocateBlender, NothingInstalledOpensOnTheDrivesRoot) {
  EXPECT_EQ(platform::find_blender(), "");
  DialogCall asked = locate();
  EXPECT_EQ(asked.option("-initialdir"), "\\");
  EXPECT_EQ(asked.option("-title"), "Select Blender Installation");
  EXPECT_EQ(asked.option("-filetypes"), "{Blender *.exe}");
}

TEST_F(LocateBlender, OpensOnTheNewestBlenderUnderProgramFiles) {
  install(program_files / L"Blender Foundation" / L"Blender 3.6");
  const fs::path newest = install(program_files / L"Blender Foundation" / L"Blender 4.1");
  // A later version that was uninstalled leaves its folder behind.
  fs::create_directories(program_files / L"Blender Foundation" / L"Blender 4.2");
  EXPECT_EQ(platform::find_blender(), platform::from_path(newest));
  DialogCall asked = locate();
  EXPECT_EQ(asked.option("-initialdir"), platform::from_path(newest.parent_path()));
  EXPECT_EQ(asked.option("-initialfile"), "blender.exe");
  EXPECT_EQ(asked.option("-filetypes"), "{Blender *.exe}");
}

TEST_F(LocateBlender, TheBlendAssociationComesFirst) {
  install(program_files / L"Blender Foundation" / L"Blender 4.1");
  const fs::path registered = install(workdir->path() / L"Portable Bl\u00ebnder 3.4");
  BlendAssociation association(registered);
  EXPECT_EQ(platform::find_blender(), platform::from_path(registered));
  EXPECT_EQ(locate().option("-initialdir"), platform::from_path(registered.parent_path()));
}

}  // namespace
