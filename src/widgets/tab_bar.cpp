#include "widgets/tab_bar.h"

namespace widgets {
void sub_menu(const std::string&, const std::string&) {}
}  // namespace widgets
