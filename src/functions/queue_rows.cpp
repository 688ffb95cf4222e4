#include "functions/queue_rows.h"

namespace functions {
void draw_que(const std::string&, int, const std::string&) {}
void que_file(const std::string&, const std::string&, const std::string&) {}
void open_blender_project(const std::string&) {}
void open_output_folder(const std::string&) {}
void remove_project(const std::string&, const std::string&, const std::string&) {}
void clear_all(const std::string&) {}
}  // namespace functions
