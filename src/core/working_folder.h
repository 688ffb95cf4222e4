// Where the program keeps its working files. On Linux that is the folder it
// was started in (its launcher chooses it). A Windows user starts a program
// from anywhere (Win+R, a command prompt, a shortcut without a "Start in"),
// so there the program works in its own folder, which holds its assets, or,
// where that folder cannot be written (under Program Files), in a per-user
// folder laid from those assets.
#pragma once

#include "core/result.h"

#include <filesystem>

namespace working_folder {

// Can the program make files in `folder`? (Tried, not guessed from
// attributes: Windows' access rules and a read-only medium both answer.)
bool writable(const std::filesystem::path& folder);

// Lays `work` from the assets in `program`: the img tree, store.json,
// learn.json and the companion scripts. Files already in `work` are kept, the
// user's as much as the pictures the store fetched, except the companion
// scripts: they go with the installed program and are refreshed.
Outcome lay(const std::filesystem::path& program, const std::filesystem::path& work);

// Makes the working folder the current directory: `program` when it can be
// written, else `per_user`, laid from `program` first.
Outcome enter(const std::filesystem::path& program, const std::filesystem::path& per_user);

}  // namespace working_folder
