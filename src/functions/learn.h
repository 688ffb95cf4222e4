// Operations of the learn page: the thumbnail fetches with their cache in
// img/learn, the random names, and the hover colours of video titles.
#pragma once

#include "core/http.h"
#include "core/json_text.h"

#include <optional>
#include <string>
#include <vector>

namespace functions {

// Seven letters drawn independently from A to Z.
std::string rand_string();

// Set the foreground colour of widget `w` to `c`; `e` (the event) is ignored.
void hover_link(const std::string& e, const std::string& w, const std::string& c);
void link_leave(const std::string& e, const std::string& w, const std::string& c);

// Where thumbnails come from: scheme and host, "https://i.ytimg.com".
// Tests point it at a loopback server.
const std::string& thumbnail_base();
void set_thumbnail_base_for_tests(const std::string& base);
// thumbnail_base() + "/vi/<video_id>/mqdefault.jpg".
std::string thumbnail_url(const std::string& video_id);

// The url of a video record that gets a row on the page; "" for a record
// that is passed over (an empty or missing url, or not a record at all).
std::string shown_video_url(const json& video);

// The text of `url` between its first "=" and the next "=" (or the end);
// nothing when there is no "=" or the id is not a plain file name.
std::optional<std::string> video_id(const std::string& url);

// A thumbnail fetch that a video record needs: the address, and the name in
// img/learn that local_img will hold once it is stored.
struct ThumbnailFetch {
  std::string url;
  std::string name;
};
// Nothing when the record's thumbnail is cached or cannot be fetched.
std::optional<ThumbnailFetch> thumbnail_fetch(const json& video);
// Writes a stored fetch's name into the record's local_img.
void apply_thumbnail(json& video, const ThumbnailFetch& fetch);

// The fetches that learn.json needs, planned during the store refresh so that
// they join its batch; the page build then takes their results.
struct LearnPrefetch {
  std::vector<ThumbnailFetch> fetches;
  std::vector<http::Download> downloads;
};
LearnPrefetch plan_learn_prefetch(const std::string& path = "learn.json");
void remember_learn_prefetch(const LearnPrefetch& plan, const std::vector<Outcome>& outcomes);

// Sets local_img of every shown video of `learn` to its cached name, fetching
// what is missing: results remembered from the store refresh are used, the
// rest is fetched in one batch. Forgets the remembered results.
void resolve_thumbnails(json& learn);

}  // namespace functions
