// A Windows GUI program the tests start as its own process (render_manager.exe
// as a user starts it): its top-level windows, its menu bar, its end.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace windows_support {

class RunningProgram {
 public:
  // Starts `exe` in `folder`, as Explorer or a shortcut would, with the
  // command line's `arguments` after the program's name.
  RunningProgram(const std::filesystem::path& exe, const std::filesystem::path& folder,
                 const std::wstring& arguments = L"");
  ~RunningProgram();  // ends it if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Its exit code once it ended within `seconds`; -1 if it is still running.
  long exit_code(double seconds);
  // Its first visible top-level window of the given class ("" for any)
  // that has a menu bar when `with_menu`; nullptr when there is none.
  HWND window(const std::wstring& window_class, bool with_menu) const;

 private:
  PROCESS_INFORMATION pi_{};
};

// Chooses the last entry of the menu bar's first menu (File > Exit) from the
// keyboard, as F10, Down, Up, Enter would: a menu's items live in the
// process that owns it, so under Wine they cannot be read from here.
void choose_last_entry_of_first_menu(HWND window);

}  // namespace windows_support
