/*
 * Chooses the directory the program works in and makes it current. The program's folder is probed
 * by creating a file there; if that fails, the per-user folder is filled from it before being
 * entered. A failure while filling returns early, with the current directory unchanged.
 */
#include "core/working_folder.h"

#include "core/platform.h"

#include <fstream>

namespace fs = std::filesystem;

namespace working_folder {

bool writable(const fs::path& folder) {
  // The process id keeps two running instances from removing each other's probe.
  const fs::path probe =
      folder / ("write_probe_" + std::to_string(platform::process_id()) + ".tmp");
  // The temporary stream closes as this statement ends; Windows would refuse to remove a file
  // still open.
  bool made = std::ofstream(probe).is_open();
  std::error_code ec;
  fs::remove(probe, ec);
  return made;
}

Outcome lay(const fs::path& program, const fs::path& work) {
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return Outcome::failure("cannot make " + platform::from_path(work) + ": " + ec.message());
  for (const char* name : {"img", "store.json", "learn.json"}) {
    if (!fs::exists(program / name, ec)) continue;
    fs::copy(program / name, work / name,
             fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    if (ec)
      return Outcome::failure("cannot copy " + std::string(name) + " to " +
                              platform::from_path(work) + ": " + ec.message());
  }
  // A failed open, step or copy leaves its error in ec, which ends the loop and is reported after
  // it.
  for (fs::directory_iterator it(program, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".py") continue;
    fs::copy_file(it->path(), work / it->path().filename(),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) break;
  }
  if (ec)
    return Outcome::failure("cannot copy the companion scripts to " + platform::from_path(work) +
                            ": " + ec.message());
  return {};
}

Outcome enter(const fs::path& program, const fs::path& per_user) {
  fs::path work = program;
  if (!writable(program)) {
    if (Outcome laid = lay(program, per_user); !laid) return laid;
    work = per_user;
  }
  std::error_code ec;
  fs::current_path(work, ec);
  if (ec)
    return Outcome::failure("cannot work in " + platform::from_path(work) + ": " + ec.message());
  return {};
}

}  // namespace working_folder
