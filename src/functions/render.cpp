#include "functions/render.h"

namespace functions {
void render_queued(const std::string&, const std::string&, const std::string&) {}
void stop_queued(const std::string&, const std::string&) {}
}  // namespace functions
