// The status check of the check-status button.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <functional>
#include <string>

namespace functions {
struct RunCheck;

// `widget` is the notebook page "render"; `render_table` the render table.
// A farm is asked off the window's thread: the page shows what the check
// learned once it comes back, and a farm that could not be asked is told in
// a message box then.
void check_jobs(const std::string& widget, const std::string& render_table);
// check_jobs without its message box, for the check that runs by itself:
// `after` (when given) runs once the page shows the check, with what the
// check learned or why the farm could not be asked. While a check of a farm
// is under way none starts, and `after` is not called.
void check_status(const std::string& widget, const std::string& render_table,
                  std::function<void(const Result<RunCheck>&)> after = {});
}  // namespace functions
