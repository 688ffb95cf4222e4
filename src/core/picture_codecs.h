// The pieces behind pictures::decode: one decoder per file format and the
// Lanczos resampler. Internal to src/core/picture*.cpp.
#pragma once

#include "core/pictures.h"

#include <cstddef>
#include <optional>
#include <string>

namespace pictures::codecs {

// Each decoder reads a whole file held in memory into RGBA. With `target`,
// a decoder may decode the picture smaller, but never smaller than `target` on
// either side. On failure it returns false and says why in `error`.
bool decode_jpeg(const unsigned char* data, size_t size, std::optional<Size> target,
                 Picture& out, std::string& error);
bool decode_png(const unsigned char* data, size_t size, Picture& out, std::string& error);
bool decode_gif(const unsigned char* data, size_t size, Picture& out, std::string& error);

// False (with the reason in `error`) for a picture that claims a size we
// refuse to decode.
bool acceptable_size(long long width, long long height, std::string& error);

// `in` scaled to exactly `size` with a Lanczos-3 filter, both axes
// independently. Pictures with transparency are filtered with premultiplied
// alpha, so transparent pixels do not bleed their colour into the edges.
Picture resample(const Picture& in, Size size);

}  // namespace pictures::codecs
