#include "core/file_checks.h"

namespace file_checks {
namespace {

bool in_blender_range(const json& frame) {
  if (frame.is_number_unsigned()) return frame.get<unsigned long long>() <= kLastBlenderFrame;
  const long long n = frame.get<long long>();
  return n >= kFirstBlenderFrame && n <= kLastBlenderFrame;
}

bool is_frame_list(const json& value) {
  if (value.is_string()) return value == "Animation";
  if (!value.is_array()) return false;
  for (const auto& frame : value)
    if (!frame.is_string()) return false;
  return true;
}

}  // namespace

std::string session_fault(const json& file) {
  if (!file.is_object()) return "It does not hold a JSON object.";
  if (!file.contains("que") || !file["que"].is_object()) return "It has no \"que\" object.";
  if (!file.contains("Que_list") || !file["Que_list"].is_object())
    return "It has no \"Que_list\" object.";
  for (const auto& [path, entry] : file["que"].items()) {
    if (!entry.is_object()) return "The entry of " + path + " is not an object.";
    for (const char* key : {"project_name", "frames", "render_engine", "output_folder"})
      if (!entry.contains(key) || !entry[key].is_string())
        return "The entry of " + path + " has no text \"" + key + "\".";
    if (!entry.contains("frame_list") || !is_frame_list(entry["frame_list"]))
      return "The entry of " + path + " has no valid \"frame_list\".";
    if (!entry.contains("status") || !entry["status"].is_boolean())
      return "The entry of " + path + " has no true/false \"status\".";
  }
  for (const auto& [path, frames] : file["Que_list"].items())
    if (!is_frame_list(frames)) return "The render list holds no valid frames for " + path + ".";
  return "";
}

std::string record_fault(const json& record) {
  if (!record.is_object()) return "no record";
  for (const char* key : {"project_name", "render_engine", "output_folder"})
    if (!record.contains(key) || !record[key].is_string()) return std::string("no text ") + key;
  if (!record.contains("blender_app")) return "no blender_app";
  const json* frames = record.contains("frames") ? &record["frames"] : nullptr;
  if (!frames || !frames->is_array() || frames->size() != 2 ||
      !(*frames)[0].is_number_integer() || !(*frames)[1].is_number_integer())
    return "no first and last frame";
  for (const json& frame : *frames)
    if (!in_blender_range(frame)) return "a frame number outside Blender's range";
  return "";
}

}  // namespace file_checks
