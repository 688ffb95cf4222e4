#include "widgets/banner.h"

#include "core/file_names.h"
#include "core/log.h"
#include "core/platform.h"
#include "properties.h"
#include "tk/photos.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace widgets {
namespace {

constexpr size_t kBannerCount = 10;
constexpr int kRotationMs = 10000;

bool eligible(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* ending : {".jpeg", ".png", ".jpg"}) {
    std::string e = ending;
    if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

// A photo of no pixels that still makes the label measure in pixels, so an
// empty banner keeps its place.
tk::Photo empty_photo() {
  const unsigned char clear[4] = {0, 0, 0, 0};
  return tk::Photo::from_rgba(1, 1, clear);
}

// The banner's place: 1200x300 pixels at 96 DPI, grown with the display.
int banner_width() { return tk::px(1200); }
int banner_height() { return tk::px(300); }

// The banner pictures are made for that place at 96 DPI and are shown at
// their own size there; on a display that scales they are drawn for the
// grown place, so that the banner spans the grown window as it does at
// 96 DPI rather than showing a small picture in a wide frame.
std::optional<pictures::Size> banner_size() {
  if (banner_width() == 1200 && banner_height() == 300) return std::nullopt;
  return pictures::Size{banner_width(), banner_height()};
}

}  // namespace

std::vector<std::string> banner_list(std::string* problem) {
  const std::string folder = file_names::join({"img", "slider_imgs"});
  std::vector<std::string> kept;
  std::error_code ec;
  for (fs::directory_iterator it(platform::to_path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = platform::from_path(it->path().filename());
    if (eligible(name)) kept.push_back(file_names::join({"img", "slider_imgs", name}));
  }
  if (ec) logging::error("no banner pictures: cannot list " + folder + ": " + ec.message());
  if (problem && kept.empty())
    *problem = ec ? "Could not read " + folder + ": " + ec.message()
                  : "No banner pictures in " + folder;
  static std::mt19937 random{std::random_device{}()};
  std::shuffle(kept.begin(), kept.end(), random);
  if (kept.size() > kBannerCount) kept.resize(kBannerCount);
  return kept;
}

namespace {

std::string random_banner(std::string* problem) {
  auto list = banner_list(problem);
  if (list.empty()) return "";
  return list.size() > 1 ? list[1] : list[0];
}

}  // namespace

std::string show_random_banner(bool, bool) { return random_banner(nullptr); }

void slider(const std::string& master_widget) {
  std::string problem;
  std::string path = random_banner(&problem);
  std::string label = tk::create("label", master_widget, "banner_slider",
                                 {{"text", "image"}, {"anchor", "center"}, {"width", banner_width()},
                                  {"height", banner_height()}});
  // At start-up the rotation replaces this picture before the window shows:
  // it is then never decoded. With no picture the place says why, over the
  // empty photo that keeps its size.
  if (path.empty()) {
    tk::show_photo(label, "image", empty_photo());
    tk::configure(label, {{"text", problem}, {"compound", "center"}, {"fg", "#fff"},
                          {"bg", properties::colors("bg")}});
  } else {
    tk::show_photo_after_first_view(label, "image", path,
                                    pictures::Size{tk::px(500), tk::px(100)});
  }
  tk::pack(label, {{"fill", "both"}, {"expand", 1}});
}

namespace {

// Starts decoding picture `index` in the background, once.
void prepare(RotationList& list, size_t index) {
  if (list.photos[index] || list.prefetched[index]) return;
  list.prefetched[index] = true;
  pictures::prefetch({{list.paths[index], banner_size()}});
}

}  // namespace

PhotoList img_obj_list(const std::vector<std::string>& imagelist) {
  auto list = std::make_shared<RotationList>();
  list->paths = imagelist;
  list->photos.resize(imagelist.size());
  list->prefetched.resize(imagelist.size());
  if (!imagelist.empty()) prepare(*list, 0);
  return list;
}

void change_banner(const std::string& root, const std::string& widget, PhotoList imagelist,
                   size_t nextindex) {
  // The label goes with the window; a step due after that has nothing to do.
  if (!imagelist || imagelist->photos.empty() || !tk::exists(widget)) return;
  RotationList& list = *imagelist;
  const size_t index = nextindex % list.photos.size();
  if (!list.photos[index]) list.photos[index] = tk::load_photo(list.paths[index], banner_size());
  tk::show_photo(widget, "image", list.photos[index]);
  prepare(list, (index + 1) % list.photos.size());
  tk::after(kRotationMs, [root, widget, imagelist, index] {
    change_banner(root, widget, imagelist, (index + 1) % imagelist->photos.size());
  });
}

}  // namespace widgets
