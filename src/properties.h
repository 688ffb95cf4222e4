// The palette, the 20-point font table and the icon table keyed by name.
#pragma once

#include "tk/tk.h"

#include <map>
#include <string>
#include <utility>

namespace properties {

// The application's named colours; read by key, never changed.
const std::string& colors(const std::string& key);

}  // namespace properties
