// The installer (dist/render-manager-setup.exe, made by
// tools/build_windows.sh) under Wine: a silent install asks for no
// administrator rights and puts the program for the current user into
// %LOCALAPPDATA%\Programs\Render Manager, with a Start-menu shortcut that
// starts it in that folder, where it writes its working files and shows its
// window; the uninstaller takes all of it away again.
#include "core/platform.h"
#include "files.h"
#include "running_program.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

const wchar_t* const kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RenderManager";

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &path);
  fs::path out = path ? path : L"";
  CoTaskMemFree(path);
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return _wcsicmp(a.lexically_normal().c_str(), b.lexically_normal().c_str()) == 0;
}

// The application manifest the program carries (resource 1), as text.
std::string manifest_of(const fs::path& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  const auto kManifestType = MAKEINTRESOURCEW(24);  // RT_MANIFEST, in its wide form
  HRSRC resource = module ? FindResourceW(module, MAKEINTRESOURCEW(1), kManifestType) : nullptr;
  std::string text;
  if (resource)
    text.assign(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                SizeofResource(module, resource));
  if (module) FreeLibrary(module);
  return text;
}

// A registry value as text; "" when the key or the value is not there.
std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"";
  return value;
}

struct Shortcut {
  fs::path target;
  fs::path folder;  // its working directory
};

// What a .lnk file starts and where, as the shell reads it.
Shortcut read_shortcut(const fs::path& file) {
  Shortcut out;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  wchar_t text[MAX_PATH];
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    if (link->GetPath(text, MAX_PATH, nullptr, 0) == S_OK) out.target = text;
    if (link->GetWorkingDirectory(text, MAX_PATH) == S_OK) out.folder = text;
  }
  if (persist) persist->Release();
  if (link) link->Release();
  CoUninitialize();
  return out;
}

std::string listing(const fs::path& folder) {
  std::string out;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    out += " " + platform::from_path(entry.path().lexically_relative(folder));
  return out;
}

TEST(WindowsInstaller, InstallsForTheUserStartsFromItsShortcutAndUninstalls) {
  const fs::path setup = platform::to_path(INSTALLER_EXE);
  ASSERT_TRUE(fs::exists(setup)) << "tools/build_windows.sh makes the installer";
  EXPECT_NE(manifest_of(setup).find(R"(level="asInvoker")"), std::string::npos)
      << "the installer asks for administrator rights";

  const fs::path folder = known_folder(FOLDERID_LocalAppData) / "Programs" / "Render Manager";
  const fs::path menu = known_folder(FOLDERID_Programs) / "Render Manager";
  // What a run cut short may have left in the suite's Wine prefix.
  fs::remove_all(folder);
  fs::remove_all(menu);

  ASSERT_EQ(RunningProgram(setup, here(), L"/S").exit_code(120), 0);
  for (const char* file : {"render_manager.exe", "tcl86.dll", "tk86.dll", "lib/tcl8.6/init.tcl",
                           "lib/tk8.6/tk.tcl", "store.json", "img", "working_files.py"})
    EXPECT_TRUE(fs::exists(folder / file)) << file << " is not installed";
  EXPECT_TRUE(
      same_path(registry_text(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), folder));
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"), L"")
      << "installed for every user";

  const Shortcut shortcut = read_shortcut(menu / "Render Manager.lnk");
  EXPECT_TRUE(same_path(shortcut.target, folder / "render_manager.exe")) << shortcut.target;
  ASSERT_TRUE(same_path(shortcut.folder, folder)) << shortcut.folder;
  {
    RunningProgram program(shortcut.target, shortcut.folder);
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = program.window(L"", true)) != nullptr; }, 60))
        << "no window with a menu bar appeared";
    EXPECT_EQ(read_file(folder / "settings.json"), kFirstSettings);
    EXPECT_EQ(read_file(folder / "app_state.json"), kFirstAppState);
    EXPECT_EQ(read_file(folder / "temp.json"), kFirstTemp);
    choose_last_entry_of_first_menu(window);
    EXPECT_EQ(program.exit_code(20), 0);
  }

  ASSERT_EQ(RunningProgram(folder / "uninstall.exe", folder, L"/S").exit_code(60), 0);
  // The uninstaller goes on from a copy of itself in the temporary folder.
  auto registered = [&] {
    return !registry_text(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation").empty();
  };
  wait_until([&] { return !fs::exists(folder) && !fs::exists(menu) && !registered(); }, 60);
  EXPECT_FALSE(fs::exists(folder)) << "left:" << listing(folder);
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(registered());
}

}  // namespace
