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

Photo load_photo_after_first_view(const std::string& path, pictures::Size size) {
  if (!first_view_deferred()) return load_photo(path, size);
  Photo photo = Photo::blank(size.width, size.height);
  after_first_view([photo, path, size] {
    if (photo.holders() == 1) return;  // shown nowhere any more
    auto fits = [&](const pictures::Picture& p) {
      return p.width == photo.width() && p.height == photo.height();
    };
    auto picture = pictures::decode(path, size);
    if (!picture || !fits(*picture)) picture = pictures::stand_in(size);
    if (fits(*picture)) photo.put(picture->rgba.data(), picture->opaque());
  });
  return photo;
}

std::vector<Photo> load_photos(const std::vector<pictures::Request>& requests) {
  std::vector<Photo> photos(requests.size());
  pictures::decode_all(requests, [&](size_t i, std::optional<pictures::Picture> picture) {
    photos[i] = picture ? photo_of(*picture) : stand_in_photo(requests[i].size);
  });
  return photos;
}

}  // namespace tk
