#include "core/pictures.h"

#include <iostream>

namespace pictures {

std::optional<Picture> decode(const std::string& path, std::optional<Size>) {
  std::cerr << "cannot load picture " << path << std::endl;
  return std::nullopt;
}

Picture stand_in(std::optional<Size> size) {
  Picture p;
  p.width = size ? size->width : 32;
  p.height = size ? size->height : 32;
  p.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0x80);
  return p;
}

tk::Photo photo(const std::string& path, std::optional<Size> size) {
  auto picture = decode(path, size);
  if (!picture) picture = stand_in(size);
  return tk::Photo::from_rgba(picture->width, picture->height, picture->rgba.data());
}

}  // namespace pictures
