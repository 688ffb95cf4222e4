#pragma once
#include <string>
namespace widgets {
// Builds the learn page into the notebook page `learn`.
void draw_learn(const std::string& page);
}  // namespace widgets
