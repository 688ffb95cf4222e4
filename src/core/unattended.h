// How a render run looks after itself while nobody watches: how often a
// project is tried again, when a silent Blender counts as stalled, when
// Blender is started afresh, and what the computer does when the queue is
// done. Kept under the settings file's "unattended" key.
#pragma once

#include "core/json_text.h"

#include <string>

namespace unattended {

struct Settings {
  int retries = 2;              // further attempts after the first
  int stall_seconds = 1800;     // no frame and no output for this long ends Blender
  int frames_per_blender = 0;   // a fresh Blender after this many frames; 0 never
  std::string when_done = "nothing";  // "nothing", "sleep" or "shutdown"
};

inline const char* const kSettingsKey = "unattended";

// The setting read from the settings file; each value missing or not
// understood is its default.
Settings settings_from(const json& settings_file);
json to_json(const Settings& settings);

}  // namespace unattended
