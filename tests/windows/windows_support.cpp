/*
 * Helpers for the Windows tests: they locate the programs beside the running one, lay out a folder
 * to start the application in, and carry UTF-8 text through the wide Windows calls. Environment
 * changes apply to this process, and a child inherits them only if they are made before it starts.
 */
#include "windows_support.h"

#include "core/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace windows_support {

fs::path here() { return platform::program_folder(); }
std::string print_args_exe() { return platform::from_path(here() / "print_args.exe"); }
std::string fake_blender_exe() { return platform::from_path(here() / "fake_blender.exe"); }
std::string json_worker_exe() { return platform::from_path(here() / "json_worker.exe"); }

fs::path program_in(const fs::path& folder) {
  for (const char* file : {"tcl86.dll", "tk86.dll"})
    fs::copy_file(here() / file, folder / file, fs::copy_options::overwrite_existing);
  const fs::path exe = folder / testing_support::app_exe().filename();
  fs::copy_file(testing_support::app_exe(), exe, fs::copy_options::overwrite_existing);
  // The script libraries are not copied; these variables point at them and stay set after the
  // return.
  set_env("TCL_LIBRARY", platform::from_path(here() / "lib" / "tcl8.6"));
  set_env("TK_LIBRARY", platform::from_path(here() / "lib" / "tk8.6"));
  return exe;
}

std::vector<std::string> utf8_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(platform::from_path(fs::path(wide[i])));
  // The array and its strings are one block, so a single call frees both.
  LocalFree(wide);
  return out;
}

std::string get_env(const std::string& name) {
  std::wstring key = platform::to_path(name).wstring();
  // Without a buffer the size includes the final null: "abc" gives 4, then the second call returns
  // 3 and the resize drops the null.
  DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), n));
  return platform::from_path(fs::path(value));
}

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(platform::to_path(name).c_str(), platform::to_path(value).c_str());
}

void unset_env(const std::string& name) {
  SetEnvironmentVariableW(platform::to_path(name).c_str(), nullptr);
}

bool wait_until(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so even zero seconds gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace windows_support
