// The tab bar: the row of page buttons laid over the top of the banner.
#pragma once

#include <string>

namespace widgets {
// Builds the row of page buttons in `layer` (layer_1 over the banner); each
// button shows its page of `notebook`.
void sub_menu(const std::string& notebook, const std::string& layer);
}  // namespace widgets
