#pragma once
#include <string>
namespace file_menu {
// Builds the menu bar and makes it the menu of `root`.
void draw_file_menu(const std::string& root);
}  // namespace file_menu
