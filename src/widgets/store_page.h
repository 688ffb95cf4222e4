#pragma once
#include <string>
namespace widgets {
// Builds the store page into the notebook page `home`.
void draw_store(const std::string& page);
}  // namespace widgets
