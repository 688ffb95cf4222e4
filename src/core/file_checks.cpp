/*
 * Tests parsed JSON before the rest of the program reads it, and stops at the first thing that is
 * wrong, which the returned failure names. A default Outcome means that nothing was found wrong.
 * Both checks go from the outside in: the object itself, then its keys, then the type of each
 * value. That order matters, because reading a missing key of a const JSON object with [] is
 * undefined and converting a value of another type throws.
 */
#include "core/file_checks.h"

namespace file_checks {
namespace {

// Expects an integer. Unsigned values are compared as such, since one like 18446744073709551615
// would turn into -1 as a long long and pass.
bool in_blender_range(const json& frame) {
  if (frame.is_number_unsigned()) return frame.get<unsigned long long>() <= kLastBlenderFrame;
  const long long n = frame.get<long long>();
  return n >= kFirstBlenderFrame && n <= kLastBlenderFrame;
}

// An empty array passes, and the strings in it are not checked to be numbers.
bool is_frame_list(const json& value) {
  if (value.is_string()) return value == "Animation";
  if (!value.is_array()) return false;
  for (const auto& frame : value)
    if (!frame.is_string()) return false;
  return true;
}

}  // namespace

Outcome check_session(const json& file) {
  if (!file.is_object()) return Outcome::failure("It does not hold a JSON object.");
  if (!file.contains("que") || !file["que"].is_object())
    return Outcome::failure("It has no \"que\" object.");
  if (!file.contains("Que_list") || !file["Que_list"].is_object())
    return Outcome::failure("It has no \"Que_list\" object.");
  for (const auto& [path, entry] : file["que"].items()) {
    if (!entry.is_object()) return Outcome::failure("The entry of " + path + " is not an object.");
    for (const char* key : {"project_name", "frames", "render_engine", "output_folder"})
      if (!entry.contains(key) || !entry[key].is_string())
        return Outcome::failure("The entry of " + path + " has no text \"" + key + "\".");
    if (!entry.contains("frame_list") || !is_frame_list(entry["frame_list"]))
      return Outcome::failure("The entry of " + path + " has no valid \"frame_list\".");
    if (!entry.contains("status") || !entry["status"].is_boolean())
      return Outcome::failure("The entry of " + path + " has no true/false \"status\".");
  }
  for (const auto& [path, frames] : file["Que_list"].items())
    if (!is_frame_list(frames))
      return Outcome::failure("The render list holds no valid frames for " + path + ".");
  return {};
}

Outcome check_record(const json& record) {
  if (!record.is_object()) return Outcome::failure("no record");
  for (const char* key : {"project_name", "render_engine", "output_folder"})
    if (!record.contains(key) || !record[key].is_string())
      return Outcome::failure(std::string("no text ") + key);
  // Only the key has to be there; its value may be of any type.
  if (!record.contains("blender_app")) return Outcome::failure("no blender_app");
  const json* frames = record.contains("frames") ? &record["frames"] : nullptr;
  if (!frames || !frames->is_array() || frames->size() != 2 ||
      !(*frames)[0].is_number_integer() || !(*frames)[1].is_number_integer())
    return Outcome::failure("no first and last frame");
  // Runs after both elements are known to be integers, which in_blender_range relies on.
  for (const json& frame : *frames)
    if (!in_blender_range(frame)) return Outcome::failure("a frame number outside Blender's range");
  return {};
}

}  // namespace file_checks
