// The checks of session files and of the extractor's record take any JSON
// value; a record they pass gives its frame-count text without overflow.
#include "functions/file_checks.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json value;
  try {
    value = json_text::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const json::exception&) {
    return 0;
  }
  functions::session_fault(value);
  if (functions::record_fault(value).empty()) functions::frames_text(value["frames"]);
  // The same value as the entry of a session file and as a record in one.
  json session = {{"que", {{"/p/x.blend", value}}}, {"Que_list", {{"/p/x.blend", value}}}};
  functions::session_fault(session);
  return 0;
}
