// The banner slider: a label in layer_0 that shows banner pictures in turn.
#pragma once

#include "tk/tk.h"

#include <memory>
#include <string>
#include <vector>

namespace widgets {

// The rotation list: one banner picture per path, each at its own size. A
// picture is decoded when its turn approaches, on the background decoding
// thread while the one before it is shown, and then kept for the rest of the
// run; a rotation step only switches the label's image.
struct RotationList {
  std::vector<std::string> paths;
  std::vector<tk::Photo> photos;  // an empty Photo until decoded
  std::vector<bool> prefetched;
};
using PhotoList = std::shared_ptr<RotationList>;

// Ten distinct paths img/slider_imgs/<name> (all there are, when fewer),
// drawn at random from the .jpeg, .png and .jpg files, in random order.
// When there are none, `problem` (if given) says why, in words for the
// window: "Could not read img/slider_imgs: <reason>".
std::vector<std::string> banner_list(std::string* problem = nullptr);
std::string show_random_banner(bool running = true, bool show_random = false);
// Makes the label banner_slider in `master_widget` with a first picture.
void slider(const std::string& master_widget);
// The rotation list of the paths, in the same order; the first picture's
// decoding starts at once.
PhotoList img_obj_list(const std::vector<std::string>& imagelist);
// Shows picture `nextindex` (decoding it now if it is not yet), starts
// decoding the one after it, and schedules the next step in ten seconds.
void change_banner(const std::string& root, const std::string& widget, PhotoList imagelist,
                   size_t nextindex);

}  // namespace widgets
