// The store page (Home): a grid of offer cards read from store.json, and the
// page navigator bar under it.
#pragma once

#include "core/json_text.h"
#include "core/pictures.h"
#include "properties.h"

#include <functional>
#include <string>
#include <vector>

namespace widgets {

// Builds the store page into the notebook page `widget` (named home).
void draw_store(const std::string& widget);
// The pictures that draw_store shows first, as it asks for them.
std::vector<pictures::Request> store_pictures();

// The header of a content page: a spacer, the title in h1 and the subtitle.
void draw_page_header(const std::string& page, const std::string& title,
                      const std::string& subtitle);

// A line in a page's body (the label `problem`) that says what the page
// cannot show and why, where its content would be.
void show_problem(const std::string& body, const std::string& problem);

// Builds the page navigator bar into `widget` for `item_count` items:
// Previous, buttons for the pages of `n_pages` items (at most ten at a time,
// around the page on show), Next. A press shows a page through `show_page`.
void draw_nav(const std::string& widget, size_t item_count,
              std::function<void(int page)> show_page, int n_pages = 9,
              const std::string& color = properties::colors("bg"));

}  // namespace widgets
