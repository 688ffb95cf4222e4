#include "widgets/render_page.h"

namespace widgets {
void render_queue(const std::string&) {}
}  // namespace widgets
