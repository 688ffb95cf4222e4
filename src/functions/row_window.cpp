#include "functions/row_window.h"

#include "tk/tk.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace functions {
namespace {

struct Row {
  std::vector<std::string> widgets;
  bool shown = true;
};

struct Window {
  long long table_id = 0;  // which table of that path this is
  std::map<int, Row> rows;
  int first = 0;
  std::string scrollbar;
};

std::unordered_map<std::string, Window> g_windows;
long long g_next_id = 0;

void scroll(const std::string& table, const std::vector<std::string>& args);

// The window of `table`. A table built anew under the same path (a new
// window, a test) has no value "row_window" yet and starts afresh.
Window& window_of(const std::string& table) {
  const auto* id = tk::get_value(table, "row_window");
  Window& window = g_windows[table];
  if (!id || *id != window.table_id) {
    window = Window{};
    window.table_id = ++g_next_id;
    tk::set_value(table, "row_window", window.table_id);
  }
  return window;
}

// The table's scrollbar, made beside it the first time rows are hidden.
const std::string& scrollbar_of(const std::string& table, Window& window) {
  if (window.scrollbar.empty() || !tk::exists(window.scrollbar)) {
    window.scrollbar = tk::create("ttk::scrollbar", tk::parent(table), "",
                                  {{"orient", "vertical"}});
    tk::on_command(window.scrollbar, [table](const auto& args) { scroll(table, args); });
  }
  return window.scrollbar;
}

void set_scrollbar(const std::string& table, Window& window) {
  const int total = static_cast<int>(window.rows.size());
  if (total > kShownRows) {
    const std::string& bar = scrollbar_of(table, window);
    std::string row = "0";
    for (const auto& [option, value] : tk::grid_info(table))
      if (option == "-row") row = value;
    if (tk::manager(bar).empty()) tk::grid(bar, {{"row", row}, {"column", 1}, {"sticky", "ns"}});
    tk::call({bar, "set", static_cast<double>(window.first) / total,
              static_cast<double>(window.first + kShownRows) / total});
  } else if (!window.scrollbar.empty() && tk::exists(window.scrollbar) &&
             !tk::manager(window.scrollbar).empty()) {
    tk::call({"grid", "forget", window.scrollbar});
  }
}

void set_shown(Row& row, bool shown) {
  if (row.shown == shown) return;
  row.shown = shown;
  for (const auto& widget : row.widgets) {
    if (!tk::exists(widget)) continue;
    // "grid remove" keeps the widget's cell, which a plain "grid" restores.
    if (shown) tk::grid(widget);
    else tk::call({"grid", "remove", widget});
  }
}

void update(const std::string& table, Window& window, int first) {
  std::erase_if(window.rows, [](const auto& item) {
    return item.second.widgets.empty() || !tk::exists(item.second.widgets.front());
  });
  const int total = static_cast<int>(window.rows.size());
  window.first = std::clamp(first, 0, std::max(0, total - kShownRows));
  int i = 0;
  for (auto& [n, row] : window.rows) {
    set_shown(row, i >= window.first && i < window.first + kShownRows);
    ++i;
  }
  set_scrollbar(table, window);
}

// The scrollbar's command: "moveto fraction", "scroll n units" or
// "scroll n pages".
void scroll(const std::string& table, const std::vector<std::string>& args) {
  Window& window = window_of(table);
  const int total = static_cast<int>(window.rows.size());
  int first = window.first;
  if (args.size() >= 2 && args[0] == "moveto")
    first = static_cast<int>(std::lround(std::stod(args[1]) * total));
  else if (args.size() >= 3 && args[0] == "scroll")
    first += std::stoi(args[1]) * (args[2] == "pages" ? kShownRows : 1);
  update(table, window, first);
}

}  // namespace

void add_row(const std::string& table, int n, std::vector<std::string> widgets) {
  Window& window = window_of(table);
  auto [it, added] = window.rows.insert_or_assign(n, Row{std::move(widgets), true});
  // Rows come in order (a session opens row after row): only the new one
  // needs a place, which keeps opening thousands of rows linear.
  if (std::next(it) != window.rows.end()) return update(table, window, window.first);
  const int index = static_cast<int>(window.rows.size()) - 1;
  set_shown(it->second, index >= window.first && index < window.first + kShownRows);
  set_scrollbar(table, window);
}

void show_rows(const std::string& table, int first) { update(table, window_of(table), first); }

void refresh_rows(const std::string& table) {
  Window& window = window_of(table);
  update(table, window, window.first);
}

void show_last_row(const std::string& table) {
  Window& window = window_of(table);
  update(table, window, static_cast<int>(window.rows.size()));
}

std::vector<std::vector<std::string>> rows_of(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [n, row] : window_of(table).rows)
    if (!row.widgets.empty() && tk::exists(row.widgets.front())) rows.push_back(row.widgets);
  return rows;
}

}  // namespace functions
