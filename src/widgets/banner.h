// The banner slider: a label in layer_0 that shows banner pictures in turn.
#pragma once

#include "tk/tk.h"

#include <memory>
#include <string>
#include <vector>

namespace widgets {

using PhotoList = std::shared_ptr<const std::vector<tk::Photo>>;

// Ten distinct paths img/slider_imgs/<name> (all there are, when fewer),
// drawn at random from the .jpeg, .png and .jpg files, in random order.
std::vector<std::string> banner_list();
std::string show_random_banner(bool running = true, bool show_random = false);
// Makes the label banner_slider in `master_widget` with a first picture.
void slider(const std::string& master_widget);
// The pictures at the paths, each at its own size, in the same order.
PhotoList img_obj_list(const std::vector<std::string>& imagelist);
// Shows picture `nextindex` and schedules the next one in ten seconds.
void change_banner(const std::string& root, const std::string& widget, PhotoList imagelist,
                   size_t nextindex);

}  // namespace widgets
