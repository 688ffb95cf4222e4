#include "tk/photos.h"

namespace tk {

Photo photo_of(const pictures::Picture& picture) {
  return Photo::from_rgba(picture.width, picture.height, picture.rgba.data(), picture.opaque());
}

Photo stand_in_photo(std::optional<pictures::Size> size) {
  return photo_of(pictures::stand_in(size));
}

Photo load_photo(const std::string& path, std::optional<pictures::Size> size) {
  auto picture = pictures::decode(path, size);
  return picture ? photo_of(*picture) : stand_in_photo(size);
}

std::vector<Photo> load_photos(const std::vector<pictures::Request>& requests) {
  std::vector<Photo> photos(requests.size());
  pictures::decode_all(requests, [&](size_t i, std::optional<pictures::Picture> picture) {
    photos[i] = picture ? photo_of(*picture) : stand_in_photo(requests[i].size);
  });
  return photos;
}

}  // namespace tk
