// The checks of session files and of the extractor's record take any JSON
// value; a record they pass gives its frame-count text without overflow. A
// string is also read as typed frames and as a queue entry's range text.
#include "core/file_checks.h"
#include "core/frame_lists.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json value;
  try {
    value = json_text::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const json::exception&) {
    return 0;
  }
  (void)file_checks::check_session(value);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto frames = frame_lists::parse(text)) frame_lists::compact(*frames, ",");
    frame_lists::read_range_text(text);
  }
  if (file_checks::check_record(value))
    frame_lists::range_text(value["frames"][0].get<long long>(), value["frames"][1].get<long long>());
  // The same value as the entry of a session file and as a record in one.
  json session = {{"que", {{"/p/x.blend", value}}}, {"Que_list", {{"/p/x.blend", value}}}};
  (void)file_checks::check_session(session);
  return 0;
}
