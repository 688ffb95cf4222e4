// New, Open and Save of session files.
#pragma once

#include <string>

namespace functions {
// New when `open_type` is "New", Open when it is "Open"; `root` is ".".
void open_project(const std::string& open_type, const std::string& root);
void save_project(const std::string& root);
}  // namespace functions
