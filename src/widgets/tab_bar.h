#pragma once
#include <string>
namespace widgets {
// Builds the row of page buttons in `layer` (layer_1 over the banner).
void sub_menu(const std::string& notebook, const std::string& layer);
}  // namespace widgets
