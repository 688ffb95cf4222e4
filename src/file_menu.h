// The menu bar of the main window: File, Edit and Help.
#pragma once

#include <string>

namespace file_menu {
// Builds the menu bar and makes it the menu of `root`, the main window.
void draw_file_menu(const std::string& root);
}  // namespace file_menu
