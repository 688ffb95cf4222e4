/*
 * Finds the offers whose picture is not in the local folder, downloads those pictures in one batch
 * with the learn page's, and records the new file names in the offers. A name is recorded only
 * after its download succeeded, so an offer whose fetch failed keeps its old name and is tried
 * again at the next refresh. A store that cannot be read is logged and skipped, while the learn
 * page's downloads still go ahead.
 */
#include "store_functions.h"

#include "core/file_names.h"
#include "core/json_values.h"
#include "core/http.h"
#include "core/log.h"
#include "core/platform.h"
#include "functions/learn.h"
#include "functions/working_files.h"

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace store_functions {
namespace {

std::string store_file(const std::string& name) {
  return file_names::join({"img", "store", name});
}

using json_values::text_field;

bool file_exists(const std::string& path) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no file instead of throwing.
  return fs::is_regular_file(platform::to_path(path), ec);
}

}  // namespace

std::string string_generator() { return file_names::random_letters(10, 'a'); }

std::string cached_picture(const json& offer) {
  if (!offer.is_object()) return "";
  std::string name = text_field(offer, "store_img_name");
  // The name comes from the store data, so it is checked before it becomes part of a path.
  if (!file_names::is_plain(name)) return "";
  std::string path = store_file(name);
  return file_exists(path) ? path : "";
}

void download_store_data(const std::string& path) {
  std::optional<json> store;
  try {
    store = functions::read_json(path);
  } catch (const std::exception& e) {
    logging::error(std::string("store not refreshed: ") + e.what());
  }
  if (store && !store->is_object()) {
    logging::error("store not refreshed: " + path + " does not hold a JSON object");
    // An empty `store` skips both the planning and the final write, so the file keeps its
    // contents.
    store.reset();
  } else if (!store) {
    logging::error("store not refreshed: " + path + " is missing or unreadable");
  }

  // The store's fetches first, in offer order, then the learn page's.
  std::vector<http::Download> downloads;
  // Entry i belongs to downloads[i]. The pointers lead into `store`, so no offer may be added or
  // removed until the names are set.
  std::vector<std::pair<json*, std::string>> fetched_names;  // offer, new name
  if (store) {
    for (auto& [title, offer] : store->items()) {
      if (!offer.is_object()) continue;
      std::string name = text_field(offer, "store_img_name");
      if (!name.empty() && !file_names::is_plain(name)) {
        logging::error("offer \"" + title + "\": store_img_name \"" + name +
                       "\" is not a plain file name");
        continue;
      }
      if (!name.empty() && file_exists(store_file(name))) continue;
      std::string url = text_field(offer, "image_url");
      if (url.empty()) {
        logging::error("offer \"" + title + "\" has no image_url to fetch");
        continue;
      }
      std::string new_name = string_generator() + ".jpg";
      downloads.push_back({url, store_file(new_name)});
      fetched_names.emplace_back(&offer, new_name);
    }
  }
  // Taken before the learn page's downloads are appended: with 3 store and 2 learn downloads,
  // outcomes 0 to 2 belong to offers and 3 to 4 to the learn page.
  const size_t store_count = downloads.size();
  functions::LearnPrefetch learn = functions::plan_learn_prefetch();
  downloads.insert(downloads.end(), learn.downloads.begin(), learn.downloads.end());

  auto outcomes = http::download_pictures(downloads);

  for (size_t i = 0; i < store_count; ++i)
    if (outcomes[i]) (*fetched_names[i].first)["store_img_name"] = fetched_names[i].second;
  functions::remember_learn_prefetch(
      learn, std::vector<Outcome>(outcomes.begin() + static_cast<long>(store_count),
                                        outcomes.end()));
  if (store) functions::write_new_json_file(*store, "store.json");
}

}  // namespace store_functions
