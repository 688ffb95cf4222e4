/*
 * Reads a queue entry's JSON and answers which scene, frames and output folder apply, putting the
 * project's overrides before what was recorded of the file. The lookups start from overrides_of(),
 * which gives an empty object where there are none, so callers need no separate case.
 * scene_record() picks the scene's name and scene_named() finds its record, from which
 * animation_range() takes the frames of a chosen scene.
 */
#include "core/render_settings.h"

#include "core/frame_lists.h"
#include "core/json_values.h"

namespace render_settings {

using json_values::member;
using json_values::text_field;

json overrides_of(const json& entry) {
  const json* given = entry.is_object() ? member(entry, kOverridesKey, &json::is_object) : nullptr;
  return given ? *given : json::object();
}

const json* scene_record(const json& entry) {
  // The file's own scene is the one it was saved with; the first where that
  // was not recorded.
  std::string chosen = text_field(overrides_of(entry), "scene");
  if (chosen.empty()) chosen = entry.is_object() ? text_field(entry, "scene") : "";
  return scene_named(entry, chosen);
}

// The result points into `entry`, so it is good only while the entry lives unchanged. Elements
// that are not objects are passed over, and of two scenes with the same name the first wins.
const json* scene_named(const json& entry, const std::string& name) {
  if (!entry.is_object()) return nullptr;
  const json* scenes = member(entry, "scenes", &json::is_array);
  if (!scenes) return nullptr;
  for (const auto& scene : *scenes)
    if (scene.is_object() && (name.empty() || text_field(scene, "name") == name)) return &scene;
  return nullptr;
}

namespace {

// [first, last] as the extractor writes it, or "250 (1 to 250)" as the
// entry keeps it.
std::optional<std::pair<int, int>> range_of(const json* frames) {
  if (!frames) return std::nullopt;
  if (frames->is_array() && frames->size() == 2 && (*frames)[0].is_number_integer() &&
      (*frames)[1].is_number_integer()) {
    const long long first = (*frames)[0].get<long long>(), last = (*frames)[1].get<long long>();
    // Checked as long long before the narrowing to int, so a huge number is refused rather than
    // wrapped. [1, 250] gives 1 and 250; [10, 5] gives nothing.
    if (first > last || first < -1048574 || last > frame_lists::kLastBlenderFrame)
      return std::nullopt;
    return std::make_pair(static_cast<int>(first), static_cast<int>(last));
  }
  if (frames->is_string()) return frame_lists::read_range_text(frames->get<std::string>()).range;
  return std::nullopt;
}

bool has_chosen_scene(const json& entry) {
  return !text_field(overrides_of(entry), "scene").empty();
}

}  // namespace

std::optional<std::pair<int, int>> animation_range(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // A chosen scene without a usable record gives no range; the file's own frames are not put in
  // its place, as they belong to another scene.
  if (has_chosen_scene(entry)) {
    const json* scene = scene_record(entry);
    return scene ? range_of(member(*scene, "frames")) : std::nullopt;
  }
  return range_of(member(entry, "frames"));
}

std::string frames_text(const json& entry) {
  if (has_chosen_scene(entry))
    if (auto range = animation_range(entry)) return frame_lists::range_text(range->first, range->second);
  const json* frames = entry.is_object() ? member(entry, "frames") : nullptr;
  return frames ? json_values::text_of(*frames) : std::string();
}

std::string output_folder(const json& entry) {
  const std::string output = text_field(overrides_of(entry), "output");
  if (output.empty()) return entry.is_object() ? text_field(entry, "output_folder") : "";
  // Either separator counts: "/renders/shot_" has its last one at 8 and gives "/renders". For
  // "/shot_" it is at 0, and the root "/" is kept instead of an empty text.
  const size_t slash = output.find_last_of("/\\");
  if (slash == std::string::npos) return output;
  return slash == 0 ? output.substr(0, 1) : output.substr(0, slash);
}

std::vector<std::string> override_lines(const json& entry) {
  // Kept in a local because the `value` pointers below point into it.
  const json overrides = overrides_of(entry);
  // The table sets the order of the lines; a key not listed here, such as "gpu_fallback", gets no
  // line of its own.
  static const std::pair<const char*, const char*> kNames[] = {
      {"scene", "Scene"},           {"camera", "Camera"},
      {"view_layer", "View layer"}, {"output", "Output"},
      {"file_format", "Format"},    {"resolution_percentage", "Resolution"},
      {"samples", "Samples"},       {"device", "Device"}};
  std::vector<std::string> lines;
  for (const auto& [key, name] : kNames) {
    const json* value = member(overrides, key);
    if (!value || value->is_null()) continue;
    std::string text = json_values::text_of(*value);
    if (std::string(key) == "resolution_percentage") text += " %";
    if (std::string(key) == "device" && overrides.value("gpu_fallback", false) == true)
      text += " (CPU when no GPU is usable)";
    lines.push_back(std::string(name) + ": " + text);
  }
  return lines;
}

}  // namespace render_settings
