// The installer (dist/render-manager-setup.exe, made by
// tools/build_windows.sh) under Wine: a silent install asks for no
// administrator rights and puts the program for the current user into
// %LOCALAPPDATA%\Programs\Render Manager, with its version and icon, a
// Start-menu and a Send To shortcut and an "Open with" choice for .blend
// files that leaves Blender's association alone. Started from any folder,
// the program works in its own; the command registered for "Open with" hands
// files to the open window; the uninstaller will not remove a running program
// and otherwise takes all of it away again.
#include "core/json_text.h"
#include "core/platform.h"
#include "core/single_window.h"
#include "files.h"
#include "running_program.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>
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

bool registry_value_exists(HKEY root, const wchar_t* key, const wchar_t* name) {
  return RegGetValueW(root, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool registry_key_exists(HKEY root, const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

DWORD registry_number(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

// One string of the program's version resource (U.S. English, Unicode).
std::wstring version_text(const fs::path& exe, const std::wstring& name) {
  DWORD ignored = 0;
  std::vector<char> data(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  if (data.empty() || !GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(data.size()),
                                           data.data()))
    return L"";
  wchar_t* text = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
    return L"";
  return std::wstring(text, length ? length - 1 : 0);
}

// The number of icons in the program's resources, as Explorer finds them.
UINT icon_count(const fs::path& exe) {
  return ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0);
}

std::wstring wide(const std::string& utf8) { return platform::to_path(utf8).wstring(); }

// The queue of the window's open session: its scratch file's "que" keys.
std::vector<std::string> queued_projects(const fs::path& folder) {
  auto scratch = read_file_if_present(folder / "temp.json");
  json parsed = scratch ? json::parse(*scratch, nullptr, false) : json();
  std::vector<std::string> keys;
  if (parsed.is_object() && parsed["que"].is_object())
    for (const auto& [key, value] : parsed["que"].items()) keys.push_back(key);
  return keys;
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

// Where "Open with" for .blend files is registered, for this user.
const wchar_t* const kAppKey = L"Software\\Classes\\Applications\\render_manager.exe";
const wchar_t* const kAppCommandKey =
    L"Software\\Classes\\Applications\\render_manager.exe\\shell\\open\\command";
const wchar_t* const kAppTypesKey =
    L"Software\\Classes\\Applications\\render_manager.exe\\SupportedTypes";
const wchar_t* const kBlendKey = L"Software\\Classes\\.blend";
const wchar_t* const kBlendProgidsKey = L"Software\\Classes\\.blend\\OpenWithProgids";
const wchar_t* const kBlendListKey =
    L"Software\\Classes\\.blend\\OpenWithList\\render_manager.exe";
const wchar_t* const kProgid = L"RenderManager.blend";

TEST(WindowsInstaller, InstallsForTheUserWorksInItsFolderOpensBlendFilesAndUninstalls) {
  const fs::path setup = platform::to_path(INSTALLER_EXE);
  ASSERT_TRUE(fs::exists(setup)) << "tools/build_windows.sh makes the installer";
  EXPECT_NE(manifest_of(setup).find(R"(level="asInvoker")"), std::string::npos)
      << "the installer asks for administrator rights";

  const fs::path folder = known_folder(FOLDERID_LocalAppData) / "Programs" / "Render Manager";
  const fs::path menu = known_folder(FOLDERID_Programs);
  const fs::path old_menu_folder = menu / "Render Manager";
  const fs::path send_to = known_folder(FOLDERID_SendTo) / "Render Manager.lnk";
  const fs::path exe = folder / "render_manager.exe";
  // What a run cut short may have left in the suite's Wine prefix.
  fs::remove_all(folder);
  fs::remove(menu / "Render Manager.lnk");
  RegDeleteTreeW(HKEY_CURRENT_USER, kBlendKey);
  // An earlier version's shortcut, in a sub-folder, and Blender's own
  // association of .blend files for this user.
  fs::create_directories(old_menu_folder);
  write_file(old_menu_folder / "Render Manager.lnk", "an earlier version's shortcut");
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kBlendKey, nullptr, REG_SZ, L"blendfile",
                            sizeof L"blendfile"),
            ERROR_SUCCESS);

  ASSERT_EQ(RunningProgram(setup, here(), L"/S").exit_code(120), 0);
  for (const char* file : {"render_manager.exe", "tcl86.dll", "tk86.dll", "lib/tcl8.6/init.tcl",
                           "lib/tk8.6/tk.tcl", "store.json", "img", "working_files.py"})
    EXPECT_TRUE(fs::exists(folder / file)) << file << " is not installed";

  // Who the program is: its version resource, its icon, its uninstall entry.
  EXPECT_EQ(version_text(exe, L"ProductName"), wide(PRODUCT_NAME));
  EXPECT_EQ(version_text(exe, L"ProductVersion"), wide(VERSION_TEXT));
  EXPECT_EQ(version_text(exe, L"FileVersion"), wide(VERSION_TEXT));
  EXPECT_EQ(version_text(exe, L"CompanyName"), wide(PUBLISHER));
  EXPECT_FALSE(version_text(exe, L"FileDescription").empty());
  EXPECT_EQ(icon_count(exe), 1u);
  EXPECT_TRUE(
      same_path(registry_text(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), folder));
  EXPECT_EQ(registry_text(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), wide(VERSION_TEXT));
  EXPECT_EQ(registry_text(HKEY_CURRENT_USER, kUninstallKey, L"Publisher"), wide(PUBLISHER));
  uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) bytes += entry.file_size();
  const DWORD estimated = registry_number(HKEY_CURRENT_USER, kUninstallKey, L"EstimatedSize");
  EXPECT_GT(estimated, bytes / 1024 * 9 / 10) << "kilobytes of " << bytes << " bytes";
  EXPECT_LT(estimated, bytes / 1024 * 11 / 10 + 64) << "kilobytes of " << bytes << " bytes";
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation"), L"")
      << "installed for every user";

  // "Open with" and Send To, for this user only; a double click on a .blend
  // file still opens Blender.
  const std::wstring command = registry_text(HKEY_CURRENT_USER, kAppCommandKey, nullptr);
  EXPECT_EQ(command, L"\"" + exe.wstring() + L"\" \"%1\"");
  EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, kAppKey, L"FriendlyAppName").empty());
  EXPECT_TRUE(registry_value_exists(HKEY_CURRENT_USER, kAppTypesKey, L".blend"));
  EXPECT_TRUE(registry_value_exists(HKEY_CURRENT_USER, kBlendProgidsKey, kProgid));
  EXPECT_EQ(registry_text(HKEY_CURRENT_USER,
                          (std::wstring(L"Software\\Classes\\") + kProgid +
                           L"\\shell\\open\\command").c_str(),
                          nullptr),
            command);
  EXPECT_TRUE(registry_key_exists(HKEY_CURRENT_USER, kBlendListKey));
  EXPECT_EQ(registry_text(HKEY_CURRENT_USER, kBlendKey, nullptr), L"blendfile");
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, kAppKey));
  EXPECT_FALSE(registry_value_exists(HKEY_LOCAL_MACHINE, kBlendProgidsKey, kProgid));
  EXPECT_TRUE(same_path(read_shortcut(send_to).target, exe)) << read_shortcut(send_to).target;

  // The Start-menu shortcut sits at the top of the user's programs; the
  // earlier one and its sub-folder are gone.
  const Shortcut shortcut = read_shortcut(menu / "Render Manager.lnk");
  EXPECT_TRUE(same_path(shortcut.target, exe)) << shortcut.target;
  ASSERT_TRUE(same_path(shortcut.folder, folder)) << shortcut.folder;
  EXPECT_FALSE(fs::exists(old_menu_folder));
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

  // Started from another folder (a command prompt, Win+R), it works in its
  // own; files named relative to where it was started are those files, and
  // "Open with" hands more to the open window.
  {
    TempWorkdir elsewhere(false);
    write_file(folder / "settings.json",
               json_text::dump(json{{"blend_app", fake_blender_exe()}}));
    const fs::path first = elsewhere.path() / "first.blend";
    const fs::path second = elsewhere.path() / platform::to_path("sc\xc3\xa8ne two.blend");
    const fs::path third = elsewhere.path() / "third.blend";
    for (const auto& project : {first, second, third}) write_file(project, "");
    RunningProgram program(exe, elsewhere.path(), L"first.blend");
    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = program.window(L"", true)) != nullptr; }, 60))
        << "no window with a menu bar appeared";
    auto key = [](const fs::path& project) {
      return single_window::project_path(platform::from_path(project));
    };
    EXPECT_TRUE(wait_until([&] { return queued_projects(folder).size() == 1; }, 30));
    EXPECT_EQ(queued_projects(folder), std::vector<std::string>{key(first)});
    EXPECT_FALSE(fs::exists(elsewhere.path() / "settings.json"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "window.lock"));

    // The registered command line, once for each file as Explorer runs it.
    const std::wstring arguments = command.substr(command.find(L"\" ") + 2);
    ASSERT_EQ(arguments, L"\"%1\"");
    for (const auto& project : {second, third}) {
      RunningProgram opened(exe, elsewhere.path(), L"\"" + project.wstring() + L"\"");
      EXPECT_EQ(opened.exit_code(30), 0);
    }
    EXPECT_TRUE(wait_until([&] { return queued_projects(folder).size() == 3; }, 30));
    std::vector<std::string> expected{key(first), key(second), key(third)};
    std::vector<std::string> queued = queued_projects(folder);
    std::sort(expected.begin(), expected.end());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, expected);

    // The uninstaller (run in place, to see its exit code) will not take
    // a running program away: run silently, it fails and removes nothing.
    EXPECT_EQ(RunningProgram(folder / "uninstall.exe", folder, L"/S _?=" + folder.wstring())
                  .exit_code(60),
              2);
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(folder / "tk86.dll"));
    EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation").empty());
    EXPECT_EQ(program.exit_code(0), -1) << "the window ended";

    // The queue it took is not saved: File > Exit asks first, and No closes.
    choose_last_entry_of_first_menu(window);
    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = program.window(L"#32770", false)) != nullptr; }, 30))
        << "File > Exit asked nothing about the unsaved queue";
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    EXPECT_EQ(program.exit_code(20), 0);
  }

  ASSERT_EQ(RunningProgram(folder / "uninstall.exe", folder, L"/S").exit_code(60), 0);
  // The uninstaller goes on from a copy of itself in the temporary folder.
  auto registered = [&] {
    return !registry_text(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation").empty();
  };
  wait_until([&] { return !fs::exists(folder) && !registered(); }, 60);
  EXPECT_FALSE(fs::exists(folder)) << "left:" << listing(folder);
  EXPECT_FALSE(registered());
  EXPECT_FALSE(fs::exists(menu / "Render Manager.lnk"));
  EXPECT_FALSE(fs::exists(send_to));
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, kAppKey));
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER,
                                   (std::wstring(L"Software\\Classes\\") + kProgid).c_str()));
  EXPECT_FALSE(registry_value_exists(HKEY_CURRENT_USER, kBlendProgidsKey, kProgid));
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, kBlendListKey));
  EXPECT_EQ(registry_text(HKEY_CURRENT_USER, kBlendKey, nullptr), L"blendfile");
  RegDeleteTreeW(HKEY_CURRENT_USER, kBlendKey);
}

}  // namespace
