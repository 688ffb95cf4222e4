// What the program needs from the operating system: starting processes,
// opening addresses and folders, locking files. Always argument vectors,
// never a shell. One header for every platform: what all of them share is in
// platform.cpp, the rest in platform_posix.cpp and platform_win.cpp (CMake
// builds the one for the target), so no other file needs a branch of its own.
#pragma once

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Paths in the program are UTF-8 text; these convert to and from the
// platform's own path type (wide characters on Windows).
std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& path);

// Each way of starting a program fails with the reason it could not be
// started; a program that started and then failed is no failure of these.

// Starts argv[0] (a path, or a name looked up on PATH) with the arguments
// that follow, without waiting; leaves no zombie behind.
Outcome start_detached(const std::vector<std::string>& argv);

// Runs argv to its end and gives its exit code (-1 when it died by a signal).
// Its standard output is dropped; with `output_file`, its standard output and
// standard error both go to that file instead (replaced), so that a failure
// can show what it said.
Result<int> run_and_wait(const std::vector<std::string>& argv,
                         const std::string& output_file = "");

// How a watched child ended: its exit status, or the signal that ended it.
struct Exit {
  int status = -1;  // the exit code; -1 when it died by a signal
  int signal = 0;
  std::string text() const;  // "exit status 1", "signal 9 (Killed)"
};

// A child process the program keeps watching. It runs on when the program
// ends; its standard output and error go to a log file.
struct Child {
  long long pid = 0;
  void* handle = nullptr;  // Windows: the process's handle, until child_exit reaps it
};

// Starts argv without waiting, its output written to `log_path` (emptied
// first). Ask child_exit() from time to time how it is doing.
Result<Child> start_watched(const std::vector<std::string>& argv, const std::string& log_path);
// Nothing while the child runs; how it ended once it has (reaping it).
std::optional<Exit> child_exit(Child& child);

// Ends the process `pid` at once, without asking it (SIGKILL on POSIX,
// TerminateProcess on Windows): for a Blender that makes no progress, which
// a stopped or hung process would never answer. The watcher still learns of
// the end through child_exit or the lock it held.
Outcome end_process(long long pid);
// Does the process `pid` still run (or wait to be reaped)?
bool process_alive(long long pid);

struct Captured {
  int exit_status = -1;    // the exit code; -1 when it died by a signal
  std::string output;      // what it wrote to standard output and standard error
  bool timed_out = false;  // it was ended at the time limit
};

// Runs argv to its end and keeps what it printed, for commands whose answer
// is their output (a scheduler's job id or job list). With a `limit`, a
// command still running after that long is ended (end_process) and reaped,
// and comes back timed out with what it had printed by then; without one it
// is waited for however long it takes.
Result<Captured> run_and_capture(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit = {});

// Opens an address in the default web browser.
Outcome open_in_browser(const std::string& url);
// Opens a folder in the system's file manager.
Outcome open_folder(const std::string& path);
// Opens a file with the system's program for its kind (a log in a text
// viewer); the same opener as a folder's.
inline Outcome open_file(const std::string& path) { return open_folder(path); }

// Tells the desktop through its notification service: notify-send where it
// is installed (not started, and nothing shown, where there is none); on
// Windows an icon in the notification area with an info balloon (a toast on
// Windows 10 and 11), which goes when the balloon times out or is clicked,
// when the next notice comes, and at the program's exit at the latest.
Outcome notify_desktop(const std::string& title, const std::string& text);

// The notice the program's own notification area icon shows now (Windows);
// nothing once it went, and always nothing where the notice belongs to
// another program (notify-send).
struct DesktopNotice {
  std::string title;
  std::string text;
};
std::optional<DesktopNotice> desktop_notice();

// What the computer can be asked to do when the render queue is done.
enum class PowerAction { sleep, shut_down };

// Asks the system to sleep or to power off, as the current user may: on
// Linux `systemctl suspend` / `systemctl poweroff` found on PATH, on Windows
// SetSuspendState / ExitWindowsEx with the shutdown privilege. Waits for the
// system's answer (a sleep may return only after waking up), so it is called
// off the Tk thread. The failure says why in words for the user.
Outcome ask_system(PowerAction action);

// The program's command-line arguments after its own name, as UTF-8 (on
// Windows read from the wide command line: argv holds the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Lets another process of the user bring its window to the front (Windows
// allows that only to a process the foreground process names); nothing
// elsewhere.
void allow_other_window_to_front();

// This process's id (to name temporary files apart from other instances).
long process_id();

// The local calendar time of `t` (thread-safe, unlike std::localtime).
std::tm local_time(std::time_t t);

// The address of `symbol` in the shared library `module`, which is loaded
// and stays loaded; or why either cannot be had ("cannot load <module>:
// <reason>").
Result<void*> load_symbol(const std::filesystem::path& module, const std::string& symbol);

// Tells the user about an error that ends the program: on standard error,
// and on Windows (where a GUI program has no console) in a message box.
void report_fatal_error(const std::string& message);

// The folder that holds the running program.
std::filesystem::path program_folder();

// Makes the program's working folder the current directory where the system
// does not leave that to a launcher: on Windows the program's own folder, or
// %LOCALAPPDATA%\Render Manager where that cannot be written (see
// core/working_folder.h). Elsewhere nothing: the program works in the folder
// it was started in. Projects named on the command line are made absolute
// before this.
Outcome enter_working_folder();

// `path` as the system writes paths, for the user's eyes: on Windows with
// backslashes (Tk hands paths over with forward ones). What is stored keeps
// the form it came in.
std::string shown_path(const std::string& path);

// The user's Documents folder (on Linux ~/Documents, or the home folder
// where there is none); empty when it cannot be told.
std::filesystem::path documents_folder();

// Is `path` an existing file that the user may execute?
bool is_executable_file(const std::string& path);

// What a file dialog that asks for Blender's executable offers: Windows
// programs end in .exe ("Blender", "*.exe"), elsewhere a program has no
// ending ("All files", "*"); and the folder it opens on when no Blender is
// known (the root of the file system: \ on Windows, / elsewhere).
struct ProgramFilter {
  std::string name;
  std::string pattern;
  std::string start_folder;
};
ProgramFilter blender_filter();

// Where Blender is installed the usual way: `blender` on PATH, or on Windows
// the program registered to open .blend files, or else the newest "Blender
// Foundation" folder under Program Files. "" when none.
std::string find_blender();

// Does another process (or another open of the file here) hold the lock on
// `lock_path` at this moment?
bool lock_is_held(const std::string& lock_path);

// An exclusive lock on a lock file, held for the object's lifetime.
// flock on POSIX, LockFileEx on byte 0 on Windows.
class FileLock {
 public:
  explicit FileLock(const std::string& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // The lock when nobody else holds it, without waiting; nullptr when
  // another holder has it. Throws when the lock file cannot be opened.
  static std::unique_ptr<FileLock> try_lock(const std::string& lock_path);

 private:
  explicit FileLock(std::intptr_t file) : file_(file) {}

  std::intptr_t file_;  // the open lock file: a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace platform
