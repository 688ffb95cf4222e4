/*
 * Keeps an ordered map of rows for each table path and builds widgets just for the stretch in
 * view. Entry points get the table's record from window_of, and changes to which rows show mostly
 * end in update, which clamps the first position, takes down rows that left, builds those that
 * came in and sets the scrollbar. Dragging the scrollbar comes back through scroll into that same
 * update. Rows are stored by number but shown by position, so gaps in the numbers do not count
 * towards the window. A row's state outlives its widgets, which lets the row be built again later.
 */
#include "functions/row_window.h"

#include "functions/queue_rows.h"
#include "tk/tk.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace functions {
namespace {

struct Row {
  std::string path;
  RowState state;
  std::vector<std::string> widgets;  // none while out of view
};

struct Window {
  long long table_id = 0;  // which table of that path this is
  // Ordered by row number, since the walks in update take a row's place in this order as its
  // position.
  std::map<int, Row> rows;
  std::unordered_map<std::string, int> numbers;  // path -> row number
  // A position counted from 0, not a row number: with rows 3, 7 and 9, position 1 is row 7.
  int first = 0;
  std::string scrollbar;
};

std::unordered_map<std::string, Window> g_windows;
long long g_next_id = 0;

// Declared early because the scrollbar's command calls it, while scroll itself reaches
// scrollbar_of through update.
void scroll(const std::string& table, const std::vector<std::string>& args);

// The window of `table`. A table built anew under the same path (a new
// window, a test) has no value "row_window" yet and starts afresh.
Window& window_of(const std::string& table) {
  const auto* id = tk::get_value(table, "row_window");
  Window& window = g_windows[table];
  if (!id || *id != window.table_id) {
    window = Window{};
    // Counting starts at 1, so the 0 of a fresh Window never equals an id stored on a table.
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
    // The table's path is captured by copy: the command runs long after this call has returned.
    tk::on_command(window.scrollbar, [table](const auto& args) { scroll(table, args); });
  }
  return window.scrollbar;
}

void set_scrollbar(const std::string& table, Window& window) {
  const int total = static_cast<int>(window.rows.size());
  if (total > kShownRows) {
    const std::string& bar = scrollbar_of(table, window);
    // No manager means the bar is new or was hidden by "grid forget"; either way it needs its
    // place, in the table's own grid row.
    if (tk::manager(bar).empty()) {
      std::string row = "0";
      for (const auto& [option, value] : tk::grid_info(table))
        if (option == "-row") row = value;
      tk::grid(bar, {{"row", row}, {"column", 1}, {"sticky", "ns"}});
    }
    // The two ends of the slider as fractions: 50 rows with first 10 give 0.2 and 0.6. The total
    // is above kShownRows here, so it cannot be zero.
    tk::call({bar, "set", static_cast<double>(window.first) / total,
              static_cast<double>(window.first + kShownRows) / total});
  } else if (!window.scrollbar.empty() && tk::exists(window.scrollbar) &&
             !tk::manager(window.scrollbar).empty()) {
    // Hidden but not destroyed, so the same scrollbar serves again when the table grows.
    tk::call({"grid", "forget", window.scrollbar});
  }
}

// Leaves the row's state alone. The emptied list is what tells set_shown that the row has to be
// built again.
void take_down(Row& row) {
  for (const auto& widget : row.widgets)
    if (tk::exists(widget)) tk::destroy(widget);
  row.widgets.clear();
}

// Builds or takes down the row that is `index`-th in the table.
void set_shown(const std::string& table, int n, Row& row, int index, int first) {
  // Widgets destroyed behind the window's back (a closed table) are rebuilt.
  if (!row.widgets.empty() && !tk::exists(row.widgets.front())) row.widgets.clear();
  // The end is exclusive: first 10 shows positions 10 to 29.
  const bool shown = index >= first && index < first + kShownRows;
  if (shown && row.widgets.empty()) row.widgets = build_row(table, n, row.path, row.state);
  if (!shown && !row.widgets.empty()) take_down(row);
}

void update(const std::string& table, Window& window, int first) {
  const int total = static_cast<int>(window.rows.size());
  // With 30 rows a wish for 25 becomes 10, and with 5 rows it becomes 0. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp does not allow.
  window.first = std::clamp(first, 0, std::max(0, total - kShownRows));
  // Rows leaving the window go first, so that its widgets never outnumber a
  // window's worth.
  int i = 0;
  for (auto& [n, row] : window.rows) {
    if (i < window.first || i >= window.first + kShownRows) set_shown(table, n, row, i, window.first);
    ++i;
  }
  i = 0;
  // This pass may stop at the window's end; the one before has to visit the rows beyond it too, as
  // they may still hold widgets.
  for (auto& [n, row] : window.rows) {
    if (i >= window.first + kShownRows) break;
    if (i >= window.first) set_shown(table, n, row, i, window.first);
    ++i;
  }
  set_scrollbar(table, window);
}

// The scrollbar's command: "moveto fraction", "scroll n units" or
// "scroll n pages".
void scroll(const std::string& table, const std::vector<std::string>& args) {
  // The wished position may lie outside the rows, since update clamps it. With 30 rows "moveto
  // 0.5" asks for 15 and gets 10; "scroll -1 pages" from 10 asks for -10 and gets 0.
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

void add_row(const std::string& table, int n, const std::string& path) {
  Window& window = window_of(table);
  if (auto known = window.numbers.find(path); known != window.numbers.end() && known->second != n) {
    if (auto old = window.rows.find(known->second); old != window.rows.end()) {
      take_down(old->second);
      window.rows.erase(old);
    }
  }
  if (auto replaced = window.rows.find(n); replaced != window.rows.end()) {
    take_down(replaced->second);
    // The path that held this number loses its entry, or a lookup of it would find the row of
    // another project.
    window.numbers.erase(replaced->second.path);
  }
  // The row starts with a blank RowState, even when the same path is added again under the same
  // number.
  auto [it, added] = window.rows.insert_or_assign(n, Row{path, RowState{}, {}});
  window.numbers[path] = n;
  // Rows come in order (a session opens row after row): only the new one
  // needs a place, which keeps opening thousands of rows linear.
  if (std::next(it) != window.rows.end()) return update(table, window, window.first);
  const int index = static_cast<int>(window.rows.size()) - 1;
  set_shown(table, n, it->second, index, window.first);
  set_scrollbar(table, window);
}

void remove_row(const std::string& table, const std::string& path) {
  Window& window = window_of(table);
  auto known = window.numbers.find(path);
  if (known == window.numbers.end()) return;
  int first = window.first;
  if (auto row = window.rows.find(known->second); row != window.rows.end()) {
    // A row removed above the window leaves the rows on screen where they are.
    if (std::distance(window.rows.begin(), row) < first) --first;
    take_down(row->second);
    window.rows.erase(row);
  }
  window.numbers.erase(known);
  update(table, window, first);
}

void clear_rows(const std::string& table) {
  Window& window = window_of(table);
  // Dropping a Row does not destroy its widgets, so they are taken down before the map is cleared.
  for (auto& [n, row] : window.rows) take_down(row);
  window.rows.clear();
  window.numbers.clear();
  update(table, window, 0);
}

void show_rows(const std::string& table, int first) { update(table, window_of(table), first); }

void show_last_row(const std::string& table) {
  Window& window = window_of(table);
  // The row count is one past the last position; update clamps it to the last full window, 30
  // becoming 10.
  update(table, window, static_cast<int>(window.rows.size()));
}

bool scroll_rows(const std::string& table, int rows) {
  Window& window = window_of(table);
  const int before = window.first;
  update(table, window, window.first + rows);
  // Compared after clamping, so a push against either end reports false.
  return window.first != before;
}

void update_rows(const std::string& table,
                 const std::function<void(const std::string& path, RowState& state)>& change) {
  // `change` must not add or remove rows of this table, as that would alter the map during the
  // walk.
  for (auto& [n, row] : window_of(table).rows) {
    RowState state = row.state;
    change(row.path, state);
    if (state == row.state) continue;
    if (!row.widgets.empty() && tk::exists(row.widgets.front()))
      paint_row(row.widgets, row.path, row.state, state);
    // Stored for rows out of view too, which are built from it when they scroll in.
    row.state = std::move(state);
  }
}

const RowState* row_state(const std::string& table, const std::string& path) {
  Window& window = window_of(table);
  auto known = window.numbers.find(path);
  if (known == window.numbers.end()) return nullptr;
  auto row = window.rows.find(known->second);
  // Points into the map, so it must not be kept once the row may be removed.
  return row == window.rows.end() ? nullptr : &row->second.state;
}

std::vector<std::string> shown_row(const std::string& table, const std::string& path) {
  Window& window = window_of(table);
  auto known = window.numbers.find(path);
  if (known == window.numbers.end()) return {};
  auto row = window.rows.find(known->second);
  if (row == window.rows.end() || row->second.widgets.empty() ||
      !tk::exists(row->second.widgets.front()))
    return {};
  return row->second.widgets;
}

std::vector<std::vector<std::string>> rows_of(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [n, row] : window_of(table).rows)
    if (!row.widgets.empty() && tk::exists(row.widgets.front())) rows.push_back(row.widgets);
  return rows;
}

size_t row_count(const std::string& table) { return window_of(table).rows.size(); }

}  // namespace functions
