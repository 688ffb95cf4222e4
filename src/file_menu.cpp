#include "file_menu.h"

namespace file_menu {
void draw_file_menu(const std::string&) {}
}  // namespace file_menu
