// The status check of the check-status button.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <string>

namespace functions {
// `widget` is the notebook page "render"; `render_table` the render table.
void check_jobs(const std::string& widget, const std::string& render_table);
// check_jobs without its message box, for the check that runs by itself:
// fails with why the farm could not be asked.
Outcome check_status(const std::string& widget, const std::string& render_table);
// Shows the progress bar `bar` as failed, with `reason` in a message when it
// is clicked; as a normal bar again when `reason` is null.
void show_failure(const std::string& bar, const json* reason);
}  // namespace functions
