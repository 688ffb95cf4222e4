// Pictures as Tk photo images: core decodes files into pixels (on any
// thread), this turns pixels into photos (on the Tk thread only).
#pragma once

#include "core/pictures.h"
#include "tk/tk.h"

#include <optional>
#include <string>
#include <vector>

namespace tk {

// A photo of the picture's pixels; a picture without transparency makes an
// opaque photo, which Tk stores and draws without an alpha mask.
Photo photo_of(pictures::Picture picture);

// The stand-in of pictures::stand_in as a photo.
Photo stand_in_photo(std::optional<pictures::Size> size);

// The picture at `path`, scaled to `size` (its own size if none), or the
// stand-in when it cannot be loaded.
Photo load_photo(const std::string& path, std::optional<pictures::Size> size);

// Shows the picture at `path`, scaled to `size`, in `widget` as show_photo()
// does, for a picture that the window's first view does not show. While
// tk::first_view_deferred() the widget shows a blank photo of that size
// (one for all such widgets) until the window has been drawn; the picture is
// then loaded and takes its place, unless the widget shows another picture
// by then. At any other time the picture is shown at once.
void show_photo_after_first_view(const std::string& widget, const std::string& key,
                                 const std::string& path, pictures::Size size);

// Result i is load_photo(requests[i].path, requests[i].size); the files are
// decoded on all cores at once. Returns when every photo exists.
std::vector<Photo> load_photos(const std::vector<pictures::Request>& requests);

}  // namespace tk
