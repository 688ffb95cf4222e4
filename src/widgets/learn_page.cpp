/*
 * Builds a scrolling-free grid of video categories from one JSON object and offers the same
 * thumbnails as a request list for decoding ahead. Both paths read through read_learn and choose
 * pictures through thumbnails_of, so they ask for the same sizes and fallbacks. When drawing, the
 * object is read, its thumbnails are resolved, all photos are loaded in one batch, the widgets are
 * made, and the object is written back. The batch and the widgets are matched by position alone,
 * so the two walks over the object must visit and skip the same entries.
 */
#include "widgets/learn_page.h"

#include "core/file_names.h"
#include "core/log.h"
#include "core/platform.h"
#include "functions/learn.h"
#include "functions/links.h"
#include "functions/working_files.h"
#include "properties.h"
#include "style.h"
#include "tk/photos.h"
#include "tk/tk.h"
#include "widgets/store_page.h"

#include <filesystem>
#include <set>

using properties::colors;

namespace widgets {
namespace {

const char* const kLearnFile = "learn.json";

// learn.json, or why it cannot be had (on standard error too, with
// `report`); then the file is left as it is.
Result<json> read_learn(bool report) {
  Result<json> learn = functions::read_shown_object(kLearnFile);
  if (!learn && report) logging::error("learn page: " + learn.reason());
  return learn;
}

// The lower-cased category name as a Tk window name: a full stop would split
// the path, so it becomes "_"; a name already taken (two categories that
// differ only in case) gets a number.
std::string box_name(const std::string& category, std::set<std::string>& taken) {
  // Tcl's tolower works on Unicode characters, so accented capitals are lowered too, which a
  // bytewise loop over UTF-8 would not do.
  std::string name = tk::call({"string", "tolower", category});
  for (char& c : name)
    if (c == '.') c = '_';
  // insert() reports false for a name already in the set, so the loop counts on until one is free:
  // "Addons" and then "addons" give "addons" and "addons_2". The winning name is in the set when
  // the loop ends.
  std::string unique = name;
  for (int n = 2; !taken.insert(unique).second; ++n) unique = name + "_" + std::to_string(n);
  return unique;
}

// img/learn/<local_img> when that file is there, else the fallback picture.
std::string thumbnail_path(const json& video) {
  // A missing or non-string local_img, a name refused by is_plain and a path that is no regular
  // file all fall through to the fallback, so a path always comes back. The error_code overload
  // makes a failed file check count as "not there" instead of throwing.
  auto local = video.find("local_img");
  if (local != video.end() && local->is_string()) {
    std::string name = local->get<std::string>();
    if (file_names::is_plain(name)) {
      std::string path = file_names::join({"img", "learn", name});
      std::error_code ec;
      if (std::filesystem::is_regular_file(platform::to_path(path), ec)) return path;
    }
  }
  return file_names::join({"img", "frame_preview.jpg"});
}

// The thumbnail of every shown video of `learn`, in page order.
std::vector<pictures::Request> thumbnails_of(const json& learn) {
  // One request for each video with a shown URL, even when several resolve to the same fallback
  // picture: removing duplicates here would shift the positions that draw_learn counts on.
  std::vector<pictures::Request> requests;
  for (const auto& [category, videos] : learn.items()) {
    if (!videos.is_object()) continue;
    for (const auto& [title, video] : videos.items())
      if (!functions::shown_video_url(video).empty())
        requests.push_back({thumbnail_path(video), pictures::Size{100, 60}});
  }
  return requests;
}

// Draws one video as a row with the picture button on the left and the title filling the rest;
// both open `url`.
void draw_video(const std::string& box, const std::string& title, const std::string& url,
                const tk::Photo& thumbnail) {
  std::string row = tk::create("frame", box, "", {{"bg", "#192C36"}, {"padx", 5}, {"pady", 5}});
  tk::pack(row, {{"fill", "x"}, {"expand", 1}});
  std::string frame = tk::create("frame", row, "", {{"height", 100}, {"padx", 5}, {"pady", 5},
                                                    {"bg", "#0B3F49"}});
  tk::pack(frame, {{"expand", 1}, {"fill", "x"}});

  // The URL is captured by value because the handler runs on a later click, long after the
  // arguments of draw_video are gone.
  auto open = [url](const std::vector<std::string>&) { functions::open_widget_link("", url); };
  std::string button = tk::create("button", frame, "", {{"bd", 0}, {"cursor", "hand1"}});
  tk::show_photo(button, "image", thumbnail);
  tk::on_command(button, open);
  tk::pack(button, {{"side", "left"}});

  std::string label = tk::create(
      "label", frame, "",
      {{"text", title}, {"fg", colors("blue_link")}, {"bg", colors("blue_1")},
       {"font", style::get_font("p")}, {"padx", 10}, {"pady", 3}, {"wraplength", 180},
       {"justify", "left"}, {"anchor", "nw"}, {"bd", 1}, {"cursor", "hand1"}});
  tk::pack(label, {{"side", "left"}, {"fill", "both"}, {"expand", 1}});
  // A label has no command option as a button has, so the click is bound as an event.
  tk::bind(label, "<Button-1>", open, {}, label);
  tk::bind(label, "<Enter>", [label](const std::vector<std::string>&) {
    functions::hover_link("", label, "#bff2ff");
  }, {}, label);
  // Hands back the colour the label was created with, so the two must be changed together.
  tk::bind(label, "<Leave>", [label](const std::vector<std::string>&) {
    functions::link_leave("", label, colors("blue_link"));
  }, {}, label);
}

}  // namespace

// Only reads: thumbnails are not resolved here, so a video without a cached file yields a request
// for the fallback picture. An unreadable file gives an empty list and no log line, as draw_learn
// reports the same failure itself.
std::vector<pictures::Request> learn_pictures() {
  Result<json> learn = read_learn(false);
  return learn ? thumbnails_of(learn.value()) : std::vector<pictures::Request>{};
}

void draw_learn(const std::string& widget) {
  draw_page_header(widget, "Learn Blender/Python and more",
                   "Subscribe to quorvane for more free content");
  std::string body = tk::create("frame", widget, "", {{"bg", colors("bg")}, {"padx", 10},
                                                      {"pady", 30}});
  tk::pack(body);

  Result<json> read = read_learn(true);
  // Returning here also skips write_json at the end, so a file that could not be read is never
  // overwritten.
  if (!read) {
    show_problem(body, read.reason());
    return;
  }
  // Points into `read`, which therefore has to live until the function ends; the changes made
  // through it are what gets written back.
  json* learn = &read.value();
  // Has to come before thumbnails_of, which looks at local_img and at the files on disk to pick
  // each picture.
  functions::resolve_thumbnails(*learn);

  // Every thumbnail of the page, decoded before the widgets are made.
  std::vector<tk::Photo> thumbnails = tk::load_photos(thumbnails_of(*learn));

  std::set<std::string> taken;
  // Position in `thumbnails` of the next video to draw; it moves on only when a row is drawn.
  size_t next_thumbnail = 0;
  int row = 0, column = 0;
  for (const auto& [category, videos] : learn->items()) {
    const std::string cat = box_name(category, taken);
    ++column;
    std::string box = tk::create("frame", body, cat + "_category",
                                 {{"bg", colors("bg")}, {"padx", 5}, {"pady", 5}});
    tk::grid(box, {{"row", row}, {"column", column}, {"sticky", "n"}});
    // The column was raised before use, so cells run from 1 to 4: the fourth category sits in
    // column 4, then column returns to 0 and the fifth lands in row 1, column 1.
    if (column > 3) {
      column = 0;
      ++row;
    }
    std::string heading = tk::create("frame", box, cat + "_category",
                                     {{"bg", "#192C36"}, {"padx", 2}});
    tk::pack(heading, {{"fill", "x"}, {"expand", 1}});
    tk::grid(tk::create("label", heading, "",
                        {{"text", tk::call({"string", "toupper", category})},
                         {"bg", colors("blue_1")}, {"fg", "white"},
                         {"font", style::get_font("p")}, {"anchor", "w"}, {"padx", 5},
                         {"pady", 5}}),
             {{"row", 0}, {"column", 0}, {"sticky", "nw"}});

    if (!videos.is_object() || videos.empty()) {
      if (!videos.is_object())
        logging::error("learn page: category \"" + category + "\" does not hold an object");
      tk::grid(tk::create("label", heading, "",
                          {{"text", "Content Coming soon.."}, {"bg", colors("blue_1")},
                           {"fg", "white"}, {"padx", 5}, {"pady", 5}}),
               {{"row", 1}, {"column", 0}, {"sticky", "nwes"}});
      // thumbnails_of adds nothing for such a category either, so next_thumbnail stays in step.
      continue;
    }
    tk::grid(tk::create("frame", heading, cat + "_list",
                        {{"bg", colors("blue_1")}, {"padx", 5}, {"pady", 5}}),
             {{"row", 1}, {"column", 0}, {"sticky", "nwes"}});
    for (const auto& [title, video] : videos.items()) {
      std::string url = functions::shown_video_url(video);
      // The same test as in thumbnails_of; if one changed without the other, later titles would
      // get the wrong pictures or the index would run past the end.
      if (url.empty()) continue;
      draw_video(box, title, url, thumbnails[next_thumbnail++]);
    }
  }
  functions::write_json(kLearnFile, *learn);
}

}  // namespace widgets
