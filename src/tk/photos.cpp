#include "tk/photos.h"

namespace tk {

Photo photo_of(pictures::Picture picture) {
  if (picture.opaque())
    return Photo::from_opaque(picture.width, picture.height, std::move(picture.rgba));
  return Photo::from_rgba(picture.width, picture.height, picture.rgba.data());
}

Photo stand_in_photo(std::optional<pictures::Size> size) {
  return photo_of(pictures::stand_in(size));
}

Photo load_photo(const std::string& path, std::optional<pictures::Size> size) {
  auto picture = pictures::decode(path, size);
  return picture ? photo_of(std::move(*picture)) : stand_in_photo(size);
}

void show_photo_after_first_view(const std::string& widget, const std::string& key,
                                 const std::string& path, pictures::Size size) {
  if (!first_view_deferred()) {
    show_photo(widget, key, load_photo(path, size));
    return;
  }
  // The main window holds the blank photo of each size until the work held
  // so far has run; the widgets showing it hold it after that.
  const std::string blank_key =
      "blank " + std::to_string(size.width) + "x" + std::to_string(size.height);
  Photo blank = get_photo(".", blank_key);
  if (!blank) {
    blank = Photo::blank(size.width, size.height);
    set_photo(".", blank_key, blank);
    // An empty Photo drops the main window's reference, so the image is deleted once the last
    // widget showing it moves on; a later call then finds no blank and makes a new one.
    after_first_view([blank_key] { set_photo(".", blank_key, Photo()); });
  }
  show_photo(widget, key, blank);
  // Only the blank's name is captured, since a captured Photo would keep the image alive.
  after_first_view([widget, key, path, size, blank = blank.name()] {
    if (!exists(widget) || cget(widget, "image") != blank) return;
    show_photo(widget, key, load_photo(path, size));
  });
}

std::vector<Photo> load_photos(const std::vector<pictures::Request>& requests) {
  std::vector<Photo> photos(requests.size());
  pictures::decode_all(requests, [&](size_t i, std::optional<pictures::Picture> picture) {
    photos[i] = picture ? photo_of(std::move(*picture)) : stand_in_photo(requests[i].size);
  });
  return photos;
}

}  // namespace tk
