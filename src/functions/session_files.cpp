#include "functions/session_files.h"

namespace functions {
void open_project(const std::string&, const std::string&) {}
void save_project(const std::string&) {}
}  // namespace functions
