#include "widgets/store_page.h"

#include "functions/links.h"
#include "functions/working_files.h"
#include "store_functions.h"
#include "style.h"
#include "tk/tk.h"

#include <iostream>

using properties::colors;

namespace widgets {
namespace {

const char* const kCardColor = "#289993";

// The first `count` characters (code points) of UTF-8 `text`.
std::string first_chars(const std::string& text, size_t count) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// A string as it is, a number as JSON writes it (20 -> "20", 20.0 -> "20.0").
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_text::dump(value);
}

std::string text_of(const json& offer, const char* key) {
  auto it = offer.find(key);
  return it == offer.end() ? "" : value_text(*it);
}

void draw_card(const std::string& body, size_t i, int row, int column, const std::string& title,
               const json& offer, const tk::Photo& picture) {
  const std::string n = std::to_string(i);
  const std::string url = text_of(offer, "url");
  auto open = [url](const std::vector<std::string>&) { functions::open_widget_link("", url); };

  std::string card = tk::create("frame", body, "item_wrapper" + n,
                                {{"bg", colors("bg")}, {"width", 300}, {"height", 300},
                                 {"padx", 5}, {"pady", 5}});
  tk::grid(card, {{"row", row}, {"column", column}});

  std::string image = tk::create("label", card, "item_image" + n,
                                 {{"bg", kCardColor}, {"anchor", "center"}, {"cursor", "hand1"}});
  tk::show_photo(image, "image", picture);
  tk::pack(image);
  tk::bind(image, "<Button>", open, {}, image);

  std::string text = tk::create("frame", card, "", {{"bg", kCardColor}, {"padx", 5}, {"pady", 5}});
  tk::pack(text, {{"expand", 1}, {"fill", "both"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", first_chars(title, 30)}, {"bg", kCardColor},
                       {"fg", colors("white")}, {"font", style::get_font("p")}, {"padx", 4},
                       {"pady", 4}}),
           {{"row", 0}, {"column", 0}, {"sticky", "w"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", first_chars(text_of(offer, "p"), 60) + "..."},
                       {"bg", kCardColor}, {"fg", colors("white")},
                       {"font", style::get_font("h2_b")}, {"padx", 4}, {"pady", 4},
                       {"wraplength", 300}, {"justify", "left"}}),
           {{"row", 1}, {"column", 0}, {"sticky", "we"}});
  std::string more = tk::create("button", text, "",
                                {{"text", "Read More"}, {"bg", "#03888c"},
                                 {"fg", colors("white")}, {"padx", 5}, {"pady", 5}, {"bd", 0},
                                 {"cursor", "hand1"}});
  tk::configure(more, {{"command", tk::command(open, more)}});
  tk::grid(more, {{"row", 2}, {"column", 0}, {"sticky", "w"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", "Price: $" + text_of(offer, "price")}, {"bg", "#1b706c"},
                       {"fg", "#46ebda"}, {"font", style::get_font("h2")}, {"padx", 4},
                       {"pady", 4}}),
           {{"row", 3}, {"column", 0}, {"sticky", "we"}});
}

// The offers of store.json, or an empty object (and a line on standard
// error) when the file is missing or damaged.
json read_offers() {
  const std::string path = "store.json";
  try {
    auto store = functions::read_json(path);
    if (store && store->is_object()) return *store;
    std::cerr << "store page: " << path
              << (store ? " does not hold a JSON object" : " is missing") << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "store page: " << e.what() << std::endl;
  }
  return json::object();
}

}  // namespace

void draw_page_header(const std::string& page, const std::string& title, const std::string& subtitle) {
  std::string header = tk::create("frame", page, "", {{"bg", colors("bg")}});
  tk::pack(header, {{"fill", "x"}, {"side", "top"}});
  tk::pack(tk::create("label", header, "", {{"text", ""}, {"bg", colors("bg")}, {"pady", 10}}),
           {{"side", "top"}});
  tk::pack(tk::create("label", header, "",
                      {{"text", title}, {"bg", colors("bg")}, {"fg", "#fff"},
                       {"font", style::get_font("h1")}, {"anchor", "center"}, {"padx", 5},
                       {"pady", 2}}),
           {{"side", "top"}, {"expand", 1}});
  tk::pack(tk::create("label", header, "",
                      {{"text", subtitle}, {"bg", colors("bg")}, {"fg", "#fff"},
                       {"font", style::get_font("p")}, {"anchor", "center"}, {"padx", 5},
                       {"pady", 2}}));
}

void draw_store(const std::string& widget) {
  draw_page_header(widget, "Blender Store - SPECIAL OFFERS",
              "Addons, assets and more from the blender Market and more");
  std::string body = tk::create("frame", widget, "", {{"bg", colors("bg")}, {"padx", 10},
                                                      {"pady", 30}});
  tk::pack(body);

  json offers = read_offers();
  // Records that are not objects have nothing to show.
  std::vector<std::pair<std::string, const json*>> shown;
  for (const auto& [title, offer] : offers.items())
    if (offer.is_object()) shown.emplace_back(title, &offer);

  const std::string fallback = functions::join_path({"img", "frame_preview.jpg"});
  std::vector<pictures::Request> pictures;
  for (const auto& [title, offer] : shown) {
    std::string cached = store_functions::cached_picture(*offer);
    pictures.push_back({cached.empty() ? fallback : cached, pictures::Size{300, 150}});
  }
  std::vector<tk::Photo> photos = pictures::photos(pictures);

  int row = 0, column = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (column == 3) {
      column = 0;
      ++row;
    }
    draw_card(body, i, row, column, shown[i].first, *shown[i].second, photos[i]);
    ++column;
  }
  draw_nav(widget, offers);
}

void draw_nav(const std::string& widget, const json& data_list, int n_pages,
              const std::string& color) {
  std::string bar = tk::create("frame", widget, "", {{"bg", color}, {"padx", 10}, {"pady", 10}});
  tk::pack(bar);
  std::string pages = tk::create("frame", bar, "", {{"width", 600}, {"bg", color}, {"padx", 60}});

  auto navigator = [&](const std::string& button, int page, const std::string& which) {
    tk::configure(button, {{"command", tk::command([pages, page, data_list, which](const auto&) {
                                         functions::page_navigator(pages, page, data_list, which);
                                       }, button)}});
    tk::pack(button, {{"side", "left"}});
  };
  navigator(tk::create("button", bar, "", {{"text", "Previous"}}), 1, "prev");
  tk::pack(pages, {{"side", "left"}});
  const int count = static_cast<int>(data_list.size()) / n_pages + 1;
  for (int page = 0; page < count; ++page)
    navigator(tk::create("button", pages, "",
                         {{"text", page}, {"bg", color}, {"fg", "white"}, {"padx", 5},
                          {"pady", 5}}),
              page, "");
  navigator(tk::create("button", bar, "", {{"text", "Next"}}), 1, "next");
}

}  // namespace widgets
