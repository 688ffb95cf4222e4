// The page table and switching pages.
#pragma once

#include "core/json_text.h"

#include <string>

namespace functions {

// With "items" the whole page table (key -> {"name": display name}, in tab
// order); with a page key, that page's entry.
const json& get_sub_menus(const std::string& which);

// Shows the page at `index` and hides every other page's tab, so the
// notebook's strip only ever shows the page on display.
void select_tab(int index, const std::string& notebook);

}  // namespace functions
