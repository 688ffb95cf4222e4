#include "widgets/store_page.h"

namespace widgets {
void draw_store(const std::string&) {}
}  // namespace widgets
