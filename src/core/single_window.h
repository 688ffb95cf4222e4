// One window per working directory. The open window holds the lock file
// `window.lock` for its whole life. A later start in the same folder finds
// it held, leaves a request (the files it was given) in `window_requests/`
// and ends; the open window takes the request, comes to the front and adds
// the files. Plain files rather than a socket or a pipe: the same on Linux
// and on Windows, and nothing listens outside the folder.
#pragma once

#include "core/platform.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace single_window {

inline const char* const kLockFile = "window.lock";
inline const char* const kRequestFolder = "window_requests";

// What a start finds in its working directory.
struct Claim {
  // Held for as long as this start is the folder's window.
  std::unique_ptr<platform::FileLock> lock;
  // Another window holds the folder. Neither this nor `lock` where no lock
  // can be made at all (a folder the program cannot write): that start
  // goes on alone and meets the unwritable folder where it always did.
  bool other_window = false;
};
Claim claim();

// Leaves a request with `files` for the open window and waits, up to `wait`,
// until the window has taken it. False when the window ended without taking
// it (the request is withdrawn: the caller may claim the folder itself);
// true when taken, or still waiting for a window that holds the folder.
bool hand_over(const std::vector<std::string>& files,
               std::chrono::milliseconds wait = std::chrono::seconds(10));

// The requests left since the last call, oldest first, each the files it
// names; taken requests are removed. A request that cannot be read or is
// not of the expected form still asks for the window (with no files).
std::vector<std::vector<std::string>> take_requests();

// `given` as the program keys a project: absolute (against this process's
// folder) and with forward slashes on Windows, as Tk's file dialog gives it.
std::string project_path(const std::string& given);

// Is `path` an existing regular file whose name ends in ".blend" (in any
// case)? Files from another process are outside input: only these are added.
bool is_blend_file(const std::string& path);

}  // namespace single_window
