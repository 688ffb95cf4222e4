#pragma once

#include "tk/photos.h"

#include <optional>
#include <string>

namespace functions {
// The picture at `path`, scaled to `size` (its own size if none).
tk::Photo load_image(const std::string& path, std::optional<pictures::Size> size = std::nullopt);
}  // namespace functions
