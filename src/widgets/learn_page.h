// The learn page: categories of learning videos from learn.json, four to a
// row, each with its video rows (thumbnail and title, both links).
#pragma once

#include "core/pictures.h"

#include <string>
#include <vector>

namespace widgets {

// Builds the learn page into the notebook page `widget` (named learn),
// fetching missing thumbnails first, then rewrites learn.json with the cached
// names.
void draw_learn(const std::string& widget);
// The thumbnails that draw_learn shows, as it asks for them, for the videos
// whose thumbnails are already cached.
std::vector<pictures::Request> learn_pictures();

}  // namespace widgets
