// The menu bar of the main window: File, Edit and Help.
#pragma once

#include <string>

namespace file_menu {
// Builds the menu bar and makes it the menu of `root`, the main window.
void draw_file_menu(const std::string& root);
// File > Exit and the window's close button: ends the event loop. While a
// render runs it asks first whether to leave it rendering in the background
// (Yes), stop it (No) or stay (Cancel).
void exit_program();
}  // namespace file_menu
