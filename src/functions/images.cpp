/*
 * Passes path and optional size straight to tk::load_photo, which does the loading.
 */
#include "functions/images.h"

namespace functions {
tk::Photo load_image(const std::string& path, std::optional<pictures::Size> size) {
  return tk::load_photo(path, size);
}
}  // namespace functions
