/*
 * Starts a program with CreateProcessW and keeps its process handle open until destruction, so its
 * exit code stays readable and its process id, by which windows are found, cannot be reused
 * meanwhile. Menu choices are only posted, so a caller waits for their effect, for example through
 * the exit code.
 */
#include "running_program.h"

#include <stdexcept>

namespace windows_support {

RunningProgram::RunningProgram(const std::filesystem::path& exe,
                               const std::filesystem::path& folder,
                               const std::wstring& arguments) {
  // The quotes keep a path with spaces one argument; `arguments` goes in as is, so the caller
  // quotes it. CreateProcessW may write to this buffer, hence a mutable string.
  std::wstring line = L"\"" + exe.wstring() + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  STARTUPINFOW si{sizeof si};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &si, &pi_))
    throw std::runtime_error("cannot start " + exe.string());
}

RunningProgram::~RunningProgram() {
  if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
  CloseHandle(pi_.hThread);
  CloseHandle(pi_.hProcess);
}

long RunningProgram::exit_code(double seconds) {
  if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<long>(code);
}

HWND RunningProgram::window(const std::wstring& window_class, bool with_menu) const {
  struct Search {
    DWORD pid;
    std::wstring window_class;
    bool with_menu;
    HWND found;
  } search{pi_.dwProcessId, window_class, with_menu, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t name[64];
        GetClassNameW(hwnd, name, 64);
        if (pid == s->pid && IsWindowVisible(hwnd) && (!s->with_menu || GetMenu(hwnd)) &&
            (s->window_class.empty() || s->window_class == name)) {
          s->found = hwnd;
          // FALSE ends the enumeration, keeping the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void choose_last_entry_of_first_menu(HWND window) {
  PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0);
  for (WPARAM key : {VK_DOWN, VK_UP, VK_RETURN}) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 mark a key that was down and is now released; the low 1 is the repeat count.
    PostMessageW(window, WM_KEYUP, key, 1 | 3u << 30);
  }
}

}  // namespace windows_support
