// Any text either fails to parse or round-trips: what our writer makes of the
// parsed value parses back to the same value and is written the same again.
// What parses is what the library's own parser makes of the text.
#include "core/json_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json value;
  try {
    value = json_text::parse(text);
  } catch (const json::exception&) {
    return 0;
  }
  if (value != json::parse(text)) std::abort();
  const json copy = value;
  const std::string written = json_text::dump(copy);
  const json again = json_text::parse(written);
  if (again != value || json_text::dump(again) != written) std::abort();
  return 0;
}
