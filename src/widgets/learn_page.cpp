#include "widgets/learn_page.h"

namespace widgets {
void draw_learn(const std::string&) {}
}  // namespace widgets
