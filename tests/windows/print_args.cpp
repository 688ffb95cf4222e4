// A Windows console program that reports how it was started, as JSON in the
// file $PRINT_ARGS_OUT: its arguments (as the C runtime splits its command
// line), whether it has a console window, and whether the handle whose value
// is in $PRINT_ARGS_HANDLE is open in it as a file named *marker*. Then it
// prints to standard output and exits with $PRINT_ARGS_EXIT (default 0),
// after $PRINT_ARGS_SLEEP_MS milliseconds.
#include "core/json_files.h"
#include "windows_support.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace windows_support;

namespace {

bool marker_handle_open(const std::string& value) {
  if (value.empty()) return false;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(value)));
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags) || GetFileType(h) != FILE_TYPE_DISK) return false;
  wchar_t name[MAX_PATH];
  DWORD n = GetFinalPathNameByHandleW(h, name, MAX_PATH, 0);
  return n > 0 && n < MAX_PATH && std::wstring(name, n).find(L"marker") != std::wstring::npos;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_arguments();
  if (std::string ms = get_env("PRINT_ARGS_SLEEP_MS"); !ms.empty()) Sleep(std::stoul(ms));
  json report = json::object();
  report["args"] = std::vector<std::string>(args.begin() + 1, args.end());
  report["console_window"] = GetConsoleWindow() != nullptr;
  report["marker_open"] = marker_handle_open(get_env("PRINT_ARGS_HANDLE"));
  json_files::write(get_env("PRINT_ARGS_OUT"), report);
  std::printf("to stdout\n");
  std::string code = get_env("PRINT_ARGS_EXIT");
  return code.empty() ? 0 : std::stoi(code);
}
