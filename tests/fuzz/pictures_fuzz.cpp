// Every picture decoder takes any bytes: it gives a picture whose pixels fill
// exactly its size, or refuses. The first byte picks the decoder and whether
// a target size is asked (JPEG's shrink on load, then Lanczos).
#include "core/picture_codecs.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  std::optional<pictures::Size> target;
  if (choice & 4) target = pictures::Size{1 + (choice >> 3 & 7), 1 + (choice >> 5)};
  pictures::Picture picture;
  std::string error;
  bool ok = false;
  switch (choice & 3) {
    case 0: ok = pictures::codecs::decode_jpeg(data, size, target, picture, error); break;
    case 1: ok = pictures::codecs::decode_png(data, size, picture, error); break;
    default: ok = pictures::codecs::decode_gif(data, size, picture, error); break;
  }
  if (!ok) return 0;
  if (picture.width < 1 || picture.height < 1 ||
      picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4)
    std::abort();
  if (target) {
    const pictures::Picture scaled = pictures::codecs::resample(picture, *target);
    if (scaled.width != target->width || scaled.height != target->height) std::abort();
  }
  return 0;
}
