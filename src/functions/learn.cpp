/*
 * Finds the thumbnail each shown learn video needs and records its stored name in local_img.
 * plan_learn_prefetch lists the downloads ahead of time, remember_learn_prefetch keeps their
 * outcomes by address in a shared map, and resolve_thumbnails takes those results first and
 * downloads the rest in one batch. Without the first two calls resolve_thumbnails still works, as
 * it then fetches everything itself.
 */
#include "functions/learn.h"

#include "core/file_names.h"
#include "core/json_values.h"
#include "functions/working_files.h"
#include "tk/tk.h"

#include <map>

namespace functions {
namespace {

std::string& base() {
  static std::string b = "https://i.ytimg.com";
  return b;
}

// Outcomes of the fetches made ahead of the page build, by address: the name
// stored under, or nothing for a fetch that failed (it is not tried again in
// the same start).
std::map<std::string, std::optional<std::string>>& prefetched() {
  static std::map<std::string, std::optional<std::string>> results;
  return results;
}

std::string learn_file(const std::string& name) { return file_names::join({"img", "learn", name}); }

using json_values::text_field;

// Every shown video record of `learn`, in file order.
template <typename Json, typename Fn>
void for_each_video(Json& learn, Fn fn) {
  if (!learn.is_object()) return;
  for (auto& [category, videos] : learn.items()) {
    if (!videos.is_object()) continue;
    for (auto& [title, video] : videos.items())
      if (!shown_video_url(video).empty()) fn(video);
  }
}

}  // namespace

std::string rand_string() { return file_names::random_letters(7, 'A'); }

void hover_link(const std::string&, const std::string& w, const std::string& c) {
  tk::configure(w, {{"fg", c}});
}

void link_leave(const std::string&, const std::string& w, const std::string& c) {
  tk::configure(w, {{"fg", c}});
}

std::string shown_video_url(const json& video) {
  return video.is_object() ? text_field(video, "url") : "";
}

const std::string& thumbnail_base() { return base(); }
void set_thumbnail_base_for_tests(const std::string& b) { base() = b; }

std::string thumbnail_url(const std::string& id) {
  return base() + "/vi/" + id + "/mqdefault.jpg";
}

// For "watch?v=abc" the first "=" is at 7 and no second follows, so the id is "abc". It must be a
// plain file name because it names the picture stored under img/learn.
std::optional<std::string> video_id(const std::string& url) {
  size_t first = url.find('=');
  if (first == std::string::npos) return std::nullopt;
  size_t second = url.find('=', first + 1);
  std::string id = url.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                     : second - first - 1);
  if (!file_names::is_plain(id)) return std::nullopt;
  return id;
}

std::optional<ThumbnailFetch> thumbnail_fetch(const json& video) {
  auto id = video_id(text_field(video, "url"));
  // This check comes first, so a record without a usable id gets no fetch even when its local_img
  // holds an address.
  if (!id) return std::nullopt;
  auto local = video.find("local_img");
  if (local == video.end()) return ThumbnailFetch{thumbnail_url(*id), *id};
  // An address in local_img is downloaded under a random name; any other value there counts as
  // already cached.
  if (local->is_string() && local->get<std::string>().rfind("http", 0) == 0)
    return ThumbnailFetch{local->get<std::string>(), rand_string()};
  return std::nullopt;
}

void apply_thumbnail(json& video, const ThumbnailFetch& fetch) {
  // A new key goes last; an address in local_img is replaced where it stands.
  video["local_img"] = fetch.name;
}

LearnPrefetch plan_learn_prefetch(const std::string& path) {
  LearnPrefetch plan;
  std::optional<json> learn;
  try {
    learn = read_json(path);
  } catch (const std::exception&) {
    return plan;  // the page build reports it
  }
  if (!learn) return plan;
  for_each_video(*learn, [&](const json& video) {
    if (auto fetch = thumbnail_fetch(video)) {
      // The fields are copied here before the move below empties the fetch. Both lists keep the
      // same index order, which remember_learn_prefetch relies on.
      plan.downloads.push_back({fetch->url, learn_file(fetch->name)});
      plan.fetches.push_back(std::move(*fetch));
    }
  });
  return plan;
}

void remember_learn_prefetch(const LearnPrefetch& plan,
                             const std::vector<Outcome>& outcomes) {
  // Records that share an address share one entry, so the later outcome replaces the earlier one.
  for (size_t i = 0; i < plan.fetches.size() && i < outcomes.size(); ++i)
    prefetched()[plan.fetches[i].url] =
        outcomes[i].ok() ? std::optional<std::string>(plan.fetches[i].name) : std::nullopt;
}

void resolve_thumbnails(json& learn) {
  std::vector<json*> waiting;
  std::vector<ThumbnailFetch> fetches;
  std::vector<http::Download> downloads;
  for_each_video(learn, [&](json& video) {
    auto fetch = thumbnail_fetch(video);
    if (!fetch) return;
    auto done = prefetched().find(fetch->url);
    if (done != prefetched().end()) {
      // The remembered name is needed here: thumbnail_fetch may draw a new random name on each
      // call, so fetch->name need not match the stored file. A failed prefetch leaves the record
      // unchanged.
      if (done->second) apply_thumbnail(video, {fetch->url, *done->second});
      return;
    }
    downloads.push_back({fetch->url, learn_file(fetch->name)});
    fetches.push_back(std::move(*fetch));
    // The pointers stay valid because no record is added to or removed from learn before they are
    // used.
    waiting.push_back(&video);
  });
  prefetched().clear();
  auto outcomes = http::download_pictures(downloads);
  for (size_t i = 0; i < waiting.size(); ++i)
    if (outcomes[i].ok()) apply_thumbnail(*waiting[i], fetches[i]);
}

}  // namespace functions
