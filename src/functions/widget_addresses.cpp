/*
 * Builds widget path names by stepping down from the main window, one tk::child call per level, so
 * a part that moves takes everything below it along. No name is stored: each call composes the
 * string again from its parent's function. seen_from turns two such names into a relative walk, so
 * a handler can reach a part starting from the widget it holds.
 */
#include "functions/widget_addresses.h"

#include "tk/tk.h"

#include <vector>

namespace functions::addresses {
namespace {

// The names from the main window down to `path`.
std::vector<std::string> names_of(const std::string& path) {
  // The leading dot is skipped: ".a.b" gives {"a", "b"}, while "." gives an empty list because
  // start is already at its end.
  std::vector<std::string> names;
  for (size_t start = 1; start < path.size();) {
    size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    names.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return names;
}

}  // namespace

std::string main_window() { return "."; }
std::string scroll_canvas() {
  return tk::child(tk::child(main_window(), "scroll_frame"), "scroll_canvas");
}
std::string main_frame() { return tk::child(scroll_canvas(), "main_frame"); }
std::string top_frame() { return tk::child(main_frame(), "top_frame"); }
std::string banner() {
  return tk::child(tk::child(top_frame(), "layer_0"), "banner_slider");
}
std::string notebook() { return tk::child(tk::child(main_frame(), "bottom_frame"), "app_tabs"); }
std::string page(const std::string& key) { return tk::child(notebook(), key); }
std::string render_page() { return page("render"); }
std::string render_wrapper() { return tk::child(render_page(), "wrapper"); }
std::string left_frame() { return tk::child(render_wrapper(), "left_frame"); }
std::string render_table() { return tk::child(left_frame(), "render_table"); }
std::string render_area() { return tk::child(top_frame(), "render_area"); }
std::string status_bar() { return tk::child(main_window(), "app_status"); }
std::string status_line() { return tk::child(status_bar(), "app_log"); }
std::string run_times() { return tk::child(status_bar(), "run_times"); }

std::string seen_from(const std::string& widget, const std::string& own, const std::string& wanted) {
  const std::vector<std::string> from = names_of(own), to = names_of(wanted);
  size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  // With own ".a.b.c" and wanted ".a.d", one name is shared: climb two masters from the widget,
  // then step down to "d".
  std::string found = tk::ancestor(widget, static_cast<int>(from.size() - shared));
  for (size_t i = shared; i < to.size(); ++i) found = tk::child(found, to[i]);
  return found;
}

}  // namespace functions::addresses
