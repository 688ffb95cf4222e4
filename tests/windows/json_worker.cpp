// Works on a working file from a second Windows process:
//   json_worker hold FILE MS READY  keeps FILE open (as a reader that does not
//                                    share deletion does) for MS milliseconds,
//                                    creating READY once it is open
//   json_worker trylock FILE         exits 0 if it can lock FILE's lock file
//                                    at once, 5 if another process holds it
//   json_worker launch PROGRAM ARGS  starts PROGRAM without waiting and ends
#include "core/json_files.h"
#include "core/platform.h"
#include "windows_support.h"

#include <windows.h>

#include <fstream>

int main() {
  std::vector<std::string> args = windows_support::utf8_arguments();
  if (args.size() < 3) return 64;
  const std::string& mode = args[1];
  const std::string& file = args[2];
  try {
    if (mode == "launch") {
      std::vector<std::string> argv(args.begin() + 2, args.end());
      return platform::start_detached(argv) ? 0 : 1;
    }
    if (mode == "trylock") {
      HANDLE h = CreateFileW(platform::to_path(json_files::lock_path(file)).c_str(),
                             GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return 3;
      // The byte the companion scripts lock with msvcrt.locking(fd, LK_LOCK, 1).
      OVERLAPPED at_zero{};
      bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                               &at_zero);
      CloseHandle(h);
      return locked ? 0 : 5;
    }
    if (mode == "hold" && args.size() == 5) {
      HANDLE h = CreateFileW(platform::to_path(file).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) return 3;
      std::ofstream(platform::to_path(args[4])) << "open";
      Sleep(std::stoul(args[3]));
      CloseHandle(h);
      return 0;
    }
  } catch (const std::exception&) {
    return 1;
  }
  return 64;
}
