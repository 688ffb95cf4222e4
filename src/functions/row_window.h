// The render table shows a window of at most kShownRows queue rows, and only
// those rows have widgets: a row out of view is its path and its RowState,
// and is built from its queue entry and that state when it scrolls into
// view. A queue of thousands then costs what is on screen. A scrollbar beside
// the table, there only while rows are out of view, moves the window.
#pragma once

#include "core/json_text.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace functions {

inline constexpr int kShownRows = 20;

// What a row shows that is not in its queue entry: what the status check and
// Render last gave it.
struct RowState {
  double bar = 0.0;           // the progress bar's value
  json failure;               // why the project failed in this run; null when it did not
  json device;                // what rendered the project; null until known
  bool highlighted = false;   // the project rendering now
  std::string note;           // over the bar: "attempt 2 of 3", "CPU: no GPU"
  std::string note_hover;     // shown on hover over the note
  bool operator==(const RowState&) const = default;
};

// Row `n` of `table` shows the queue entry of `path`; it is built at once when
// it falls in the window. A path that had a row under another number moves.
void add_row(const std::string& table, int n, const std::string& path);
// Forgets the row of `path`, its widgets destroyed, and fills the window again.
void remove_row(const std::string& table, const std::string& path);
// Forgets every row, destroying those on screen.
void clear_rows(const std::string& table);

// Shows the rows from the `first` one (counted from 0, kept within range) and
// sets the scrollbar.
void show_rows(const std::string& table, int first);
// Moves the window so that the last row shows.
void show_last_row(const std::string& table);
// Moves the window by `rows` (negative: up); false when it could not move.
bool scroll_rows(const std::string& table, int rows);

// Calls `change` with the path and state of every row, in row order; a row on
// screen whose state changed is repainted.
void update_rows(const std::string& table,
                 const std::function<void(const std::string& path, RowState& state)>& change);
// The state of the row of `path`; null when it has no row.
const RowState* row_state(const std::string& table, const std::string& path);

// The widgets of the row of `path` in column order; none when it is out of
// view or has no row.
std::vector<std::string> shown_row(const std::string& table, const std::string& path);
// The widgets of every row on screen, in row order.
std::vector<std::vector<std::string>> rows_of(const std::string& table);
// How many rows the table holds, on screen or not.
size_t row_count(const std::string& table);

}  // namespace functions
