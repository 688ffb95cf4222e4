#include "functions/status.h"

namespace functions {
void check_jobs(const std::string&, const std::string&) {}
}  // namespace functions
