#include "store_functions.h"

namespace store_functions {
void download_store_data(const std::string&) {}
}  // namespace store_functions
