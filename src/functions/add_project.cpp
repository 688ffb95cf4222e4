#include "functions/add_project.h"

namespace functions {
void check_for_blender_app() {}
void locate_blender() {}
json get_blend_data(const std::string&) { return json::object(); }
void add_project(const std::string&) {}
}  // namespace functions
