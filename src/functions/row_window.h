// The render table shows a window of at most kShownRows queue rows. The other
// rows stay built, with their ticks, bars and frame lists, but out of the
// grid, so the table never grows taller than the display can draw however
// many projects a session holds. A scrollbar beside the table, there only
// while rows are hidden, moves the window.
#pragma once

#include <string>
#include <vector>

namespace functions {

inline constexpr int kShownRows = 20;

// Row `n` of `table` is made of `widgets` (already gridded); it stays in the
// grid only when it falls in the window.
void add_row(const std::string& table, int n, std::vector<std::string> widgets);

// Shows the rows from the `first` one (counted from 0 among the rows still
// there, kept within range) and sets the scrollbar. Rows whose widgets were
// destroyed are forgotten.
void show_rows(const std::string& table, int first);
// Shows the window again where it is, after rows were removed.
void refresh_rows(const std::string& table);
// Moves the window so that the last row shows.
void show_last_row(const std::string& table);

// The widgets of every row of `table`, shown or not, in row order; each
// row's widgets in column order.
std::vector<std::vector<std::string>> rows_of(const std::string& table);

}  // namespace functions
