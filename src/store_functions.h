// The store refresh: brings the cached store pictures in img/store up to date
// once per start and rewrites store.json. The learn page's missing
// thumbnails are fetched in the same batch, so a start-up waits for one round
// of downloads, not one per picture.
#pragma once

#include "core/json_text.h"

#include <string>

namespace store_functions {

// Reads the store file at `path`, fetches the picture of every offer whose
// store_img_name is "" or names a missing file, and writes the offers back to
// store.json with the new names. A missing or damaged file is left alone.
void download_store_data(const std::string& path = "store.json");

// Ten letters drawn independently from a to z.
std::string string_generator();
// The offer's cached picture img/store/<store_img_name>, or "" when it has
// none (an empty or unusable name, or a missing file).
std::string cached_picture(const json& offer);

}  // namespace store_functions
