/*
 * Holds the page table, parsed once on first use, and switches the notebook between pages.
 * select_tab takes its tab count from that table, so the notebook needs one tab per entry.
 */
#include "functions/navigation.h"

#include "tk/tk.h"

namespace functions {

const json& get_sub_menus(const std::string& which) {
  static const json pages = json::parse(
      R"({"home": {"name": "Home"}, "render": {"name": "Render Manager"},
          "learn": {"name": "learn"}, "inspiration": {"name": "Inspiration"}})");
  // An unknown page key makes at() throw.
  return which == "items" ? pages : pages.at(which);
}

void select_tab(int index, const std::string& notebook) {
  tk::call({notebook, "select", index});
  int pages = static_cast<int>(get_sub_menus("items").size());
  for (int i = 0; i < pages; ++i)
    if (i != index) tk::call({notebook, "hide", i});
}

}  // namespace functions
