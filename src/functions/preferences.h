// Edit > Preferences: a small dialog where the program's settings are seen and
// changed, one section for each setting (the Blender executable first).
#pragma once

#include <string>

namespace functions {

// The dialog's path name; there is never more than one.
inline const std::string kPreferencesDialog = ".preferences";

// Opens the dialog over `root`, or raises it when it is open already.
void open_preferences(const std::string& root);

}  // namespace functions
