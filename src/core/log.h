// Where the program tells about a failure it gets over (a picture that
// cannot be loaded, a store that cannot be refreshed, an address that cannot
// be opened): one line on standard error. A GUI program on Windows has no
// console, so there the line is lost, as it always was; an error that ends
// the program goes through platform::report_fatal_error, which the user sees.
#pragma once

#include <string_view>

namespace logging {

// Writes `line` and a line end to standard error, whole even when several
// threads write at once.
void error(std::string_view line);

}  // namespace logging
