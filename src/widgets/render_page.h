#pragma once
#include <string>
namespace widgets {
// Builds the Render Manager page into the notebook page `render`.
void render_queue(const std::string& page);
}  // namespace widgets
