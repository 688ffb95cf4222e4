// The store page (Home): a grid of offer cards read from store.json, and the
// page navigator bar under it.
#pragma once

#include "core/json_text.h"
#include "properties.h"

#include <string>

namespace widgets {

// Builds the store page into the notebook page `widget` (named home).
void draw_store(const std::string& widget);

// The header of a content page: a spacer, the title in h1 and the subtitle.
void draw_page_header(const std::string& page, const std::string& title,
                      const std::string& subtitle);

// Builds the page navigator bar into `widget` for the items of `data_list`:
// Previous, one button per started group of `n_pages` items, Next.
void draw_nav(const std::string& widget, const json& data_list, int n_pages = 9,
              const std::string& color = properties::colors("bg"));

}  // namespace widgets
