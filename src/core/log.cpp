/*
 * Prints lines to standard error, one at a time under a shared mutex.
 */
#include "core/log.h"

#include <iostream>
#include <mutex>

namespace logging {

void error(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << line << std::endl;
}

}  // namespace logging
