/*
 * Turns the run settings into JSON and back; reading starts from the defaults and replaces just
 * the values that pass their own check.
 */
#include "core/unattended.h"

namespace unattended {

Settings settings_from(const json& settings_file) {
  Settings s;
  if (!settings_file.is_object()) return s;
  auto it = settings_file.find(kSettingsKey);
  if (it == settings_file.end() || !it->is_object()) return s;
  const json& u = *it;
  // Compared as long long before the cast, so 3000000000 keeps the default instead of being cut
  // down to an int.
  auto whole = [&](const char* key, int& into, int least) {
    auto v = u.find(key);
    if (v != u.end() && v->is_number_integer() && v->get<long long>() >= least &&
        v->get<long long>() <= 1000000000)
      into = static_cast<int>(v->get<long long>());
  };
  // Zero retries is accepted, while a stall_seconds of 0 is below its least and stays 1800.
  whole("retries", s.retries, 0);
  whole("stall_seconds", s.stall_seconds, 1);
  whole("frames_per_blender", s.frames_per_blender, 0);
  auto done = u.find("when_done");
  if (done != u.end() && done->is_string() &&
      (*done == "nothing" || *done == "sleep" || *done == "shutdown"))
    s.when_done = done->get<std::string>();
  return s;
}

json to_json(const Settings& s) {
  return json{{"retries", s.retries},
              {"stall_seconds", s.stall_seconds},
              {"frames_per_blender", s.frames_per_blender},
              {"when_done", s.when_done}};
}

}  // namespace unattended
