// The status check of the check-status button.
#pragma once

#include <string>

namespace functions {
// `widget` is the notebook page "render"; `render_table` the render table.
void check_jobs(const std::string& widget, const std::string& render_table);
}  // namespace functions
