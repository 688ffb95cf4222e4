// Decoding picture files by their content (PNG, JPEG, GIF first frame) and
// scaling them to an exact size with Lanczos resampling, into Tk photos.
#pragma once

#include "tk/tk.h"

#include <optional>
#include <string>
#include <vector>

namespace pictures {

struct Size {
  int width = 0;
  int height = 0;
};

// 8-bit RGBA pixels, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// Decodes the file at `path` and, with a size, scales it to exactly that
// size without keeping the aspect ratio. Nothing (and a line on standard
// error naming the file) when the file is missing, unreadable, not a
// picture, or too large to decode safely.
std::optional<Picture> decode(const std::string& path, std::optional<Size> size);

// A visible stand-in of the asked size for a picture that cannot be loaded.
Picture stand_in(std::optional<Size> size);

// The picture at `path` as a Tk photo image, or the stand-in.
tk::Photo photo(const std::string& path, std::optional<Size> size);

}  // namespace pictures
