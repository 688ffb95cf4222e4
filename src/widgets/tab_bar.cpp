/*
 * Builds one button per entry that get_sub_menus returns, packed from left to right, and ties each
 * button to the notebook tab at the same position in that list.
 */
#include "widgets/tab_bar.h"

#include "functions/navigation.h"
#include "style.h"
#include "tk/tk.h"

#include <algorithm>
#include <cctype>

namespace widgets {

void sub_menu(const std::string& notebook, const std::string& layer) {
  std::string outer = tk::create("frame", layer);
  tk::pack(outer);
  std::string bar = tk::create("frame", outer, "", {{"bg", "#1A3044"}, {"pady", 2}, {"padx", 2}});
  tk::pack(bar, {{"expand", 1}, {"fill", "x"}});

  int index = 0;
  const json& pages = functions::get_sub_menus("items");
  for (const auto& [key, entry] : pages.items()) {
    std::string text = entry["name"].get<std::string>();
    std::string name = text;
    // A Tk window name must not begin with a capital, so the button is named by the lower-case
    // text.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string button = tk::create("button", bar, name,
                                    {{"text", text}, {"bg", "#17405E"}, {"fg", "#eee"},
                                     {"bd", 0}, {"font", style::get_font("p")}, {"height", 2},
                                     {"padx", 20}, {"pady", 3}});
    // Captures index by value: a reference would dangle once sub_menu has returned.
    tk::on_command(button, [index, notebook] { functions::select_tab(index, notebook); });
    tk::pack(button, {{"side", "left"}});
    ++index;
  }
}

}  // namespace widgets
