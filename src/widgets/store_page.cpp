#include "widgets/store_page.h"

#include "core/file_names.h"
#include "core/log.h"
#include "functions/links.h"
#include "functions/working_files.h"
#include "store_functions.h"
#include "style.h"
#include "tk/photos.h"
#include "tk/tk.h"

#include <algorithm>
#include <memory>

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

// The offer's field `key` as its card shows it; "" when it is missing.
std::string offer_text(const json& offer, const char* key) {
  auto it = offer.find(key);
  return it == offer.end() ? "" : value_text(*it);
}

// Draws card `i` and returns its picture's label, which shows no picture yet.
std::string draw_card(const std::string& body, size_t i, int row, int column,
                      const std::string& title, const json& offer) {
  const std::string n = std::to_string(i);
  const std::string url = offer_text(offer, "url");
  auto open = [url](const std::vector<std::string>&) { functions::open_widget_link("", url); };

  std::string card = tk::create("frame", body, "item_wrapper" + n,
                                {{"bg", colors("bg")}, {"width", 300}, {"height", 300},
                                 {"padx", 5}, {"pady", 5}});
  tk::grid(card, {{"row", row}, {"column", column}});

  std::string image = tk::create("label", card, "item_image" + n,
                                 {{"bg", kCardColor}, {"anchor", "center"}, {"cursor", "hand1"}});
  tk::pack(image);
  // A click of any mouse button opens the offer; the wheel, which X11 sends
  // as buttons 4 and 5, only scrolls.
  for (const char* click : {"<Button-1>", "<Button-2>", "<Button-3>"})
    tk::bind(image, click, open, {}, image);

  std::string text = tk::create("frame", card, "", {{"bg", kCardColor}, {"padx", 5}, {"pady", 5}});
  tk::pack(text, {{"expand", 1}, {"fill", "both"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", first_chars(title, 30)}, {"bg", kCardColor},
                       {"fg", colors("white")}, {"font", style::get_font("p")}, {"padx", 4},
                       {"pady", 4}}),
           {{"row", 0}, {"column", 0}, {"sticky", "w"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", first_chars(offer_text(offer, "p"), 60) + "..."},
                       {"bg", kCardColor}, {"fg", colors("white")},
                       {"font", style::get_font("h2_b")}, {"padx", 4}, {"pady", 4},
                       {"wraplength", 300}, {"justify", "left"}}),
           {{"row", 1}, {"column", 0}, {"sticky", "we"}});
  std::string more = tk::create("button", text, "",
                                {{"text", "Read More"}, {"bg", "#03888c"},
                                 {"fg", colors("white")}, {"padx", 5}, {"pady", 5}, {"bd", 0},
                                 {"cursor", "hand1"}});
  tk::on_command(more, open);
  tk::grid(more, {{"row", 2}, {"column", 0}, {"sticky", "w"}});
  tk::grid(tk::create("label", text, "",
                      {{"text", "Price: $" + offer_text(offer, "price")}, {"bg", "#1b706c"},
                       {"fg", "#46ebda"}, {"font", style::get_font("h2")}, {"padx", 4},
                       {"pady", 4}}),
           {{"row", 3}, {"column", 0}, {"sticky", "we"}});
  return image;
}

// Offers shown at a time, and page buttons shown at a time: however many
// offers store.json holds, the page and its navigator keep a size the
// display can draw.
constexpr int kOffersPerPage = 9;
constexpr size_t kPageButtons = 10;

// The offers of store.json, read once: every page and the navigator share
// this one copy.
struct Offers {
  json store;
  std::vector<std::pair<std::string, const json*>> shown;  // the records that are objects
  std::string problem;  // why there are none to show: the file cannot be read
};

// The offers [begin, end) of page `page`.
std::pair<size_t, size_t> page_range(const Offers& offers, int page) {
  const size_t begin = std::min(offers.shown.size(), static_cast<size_t>(page) * kOffersPerPage);
  return {begin, std::min(offers.shown.size(), begin + kOffersPerPage)};
}

// The card pictures of page `page`: cached ones, else the fallback picture.
std::vector<pictures::Request> page_pictures(const Offers& offers, int page) {
  const auto [begin, end] = page_range(offers, page);
  const std::string fallback = file_names::join({"img", "frame_preview.jpg"});
  std::vector<pictures::Request> pictures;
  for (size_t i = begin; i < end; ++i) {
    std::string cached = store_functions::cached_picture(*offers.shown[i].second);
    pictures.push_back({cached.empty() ? fallback : cached, pictures::Size{300, 150}});
  }
  return pictures;
}

// Shows page `page` of the offers: its cards only, three to a row, their
// pictures loaded in one batch. Cards keep their position in the file in
// their names.
void show_offers(const std::string& body, std::shared_ptr<const Offers> offers, int page) {
  for (const auto& card : tk::children(body)) tk::destroy(card);
  const size_t begin = page_range(*offers, page).first;
  const std::vector<pictures::Request> requests = page_pictures(*offers, page);
  auto draw_cards = [body, offers, begin, requests](size_t from, size_t to) {
    std::vector<tk::Photo> photos =
        tk::load_photos({requests.begin() + static_cast<long>(from),
                         requests.begin() + static_cast<long>(to)});
    for (size_t k = from; k < to; ++k) {
      const size_t i = begin + k;
      const std::string image = draw_card(body, i, static_cast<int>(k / 3),
                                          static_cast<int>(k % 3), offers->shown[i].first,
                                          *offers->shown[i].second);
      tk::show_photo(image, "image", photos[k - from]);
    }
  };
  // The window's first view shows the first row of cards only: the rows
  // below come just after it is drawn.
  const size_t in_view =
      tk::first_view_deferred() ? std::min<size_t>(3, requests.size()) : requests.size();
  draw_cards(0, in_view);
  if (in_view < requests.size())
    tk::after_first_view([body, draw_cards, in_view, to = requests.size()] {
      if (tk::exists(body)) draw_cards(in_view, to);
    });
}

// What the navigator's buttons share: counts and the page on show, never the
// items themselves.
struct Navigator {
  size_t items = 0;
  int n_pages = 9;
  int current = 0;
  int first = 0;  // the page of the first page button
  std::vector<std::string> buttons;
  std::function<void(int)> show_page;
};

// Numbers the page buttons for a run of pages around the one on show, which
// is drawn pressed.
void number_buttons(Navigator& nav) {
  const int count = static_cast<int>(nav.items / static_cast<size_t>(nav.n_pages)) + 1;
  const int shown = static_cast<int>(nav.buttons.size());
  nav.first = std::clamp(nav.current - shown / 2, 0, std::max(0, count - shown));
  for (int i = 0; i < shown; ++i)
    tk::configure(nav.buttons[i], {{"text", nav.first + i},
                                   {"relief", nav.first + i == nav.current ? "sunken" : "raised"}});
}

void go_to(Navigator& nav, int page, const std::string& which) {
  const int target = functions::page_navigator(which.empty() ? page : nav.current, nav.items,
                                               which, nav.n_pages);
  if (target == nav.current) return;
  nav.current = target;
  if (nav.show_page) nav.show_page(target);
  number_buttons(nav);
}

// store.json's offers; records that are not objects have nothing to show.
// A file that is missing or damaged leaves no offers and says why (on
// standard error too, with `report`).
std::shared_ptr<Offers> load_offers(bool report) {
  auto offers = std::make_shared<Offers>();
  Result<json> store = functions::read_shown_object("store.json");
  if (!store) {
    offers->store = json::object();
    offers->problem = store.reason();
    if (report) logging::error("store page: " + store.reason());
    return offers;
  }
  offers->store = std::move(store.value());
  for (const auto& [title, offer] : offers->store.items())
    if (offer.is_object()) offers->shown.emplace_back(title, &offer);
  return offers;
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

void show_problem(const std::string& body, const std::string& problem) {
  tk::pack(tk::create("label", body, "problem",
                      {{"text", problem}, {"bg", colors("bg")}, {"fg", "#fff"},
                       {"font", style::get_font("p")}, {"padx", 10}, {"pady", 10}}));
}

std::vector<pictures::Request> store_pictures() {
  return page_pictures(*load_offers(false), 0);
}

void draw_store(const std::string& widget) {
  draw_page_header(widget, "Blender Store - SPECIAL OFFERS",
              "Addons, assets and more from the blender Market and more");
  std::string body = tk::create("frame", widget, "", {{"bg", colors("bg")}, {"padx", 10},
                                                      {"pady", 30}});
  tk::pack(body);

  std::shared_ptr<const Offers> offers = load_offers(true);
  // Without offers the reason stays in their place, whatever page is asked.
  std::function<void(int)> show_page;
  if (offers->problem.empty()) {
    show_offers(body, offers, 0);
    show_page = [body, offers](int page) { show_offers(body, offers, page); };
  } else {
    show_problem(body, offers->problem);
  }
  // Below the cards, so after the first view's cards too.
  tk::after_first_view([widget, offers, show_page] {
    if (tk::exists(widget)) draw_nav(widget, offers->shown.size(), show_page);
  });
}

void draw_nav(const std::string& widget, size_t item_count, std::function<void(int page)> show_page,
              int n_pages, const std::string& color) {
  std::string bar = tk::create("frame", widget, "", {{"bg", color}, {"padx", 10}, {"pady", 10}});
  tk::pack(bar);
  auto nav = std::make_shared<Navigator>();
  nav->items = item_count;
  nav->n_pages = n_pages;
  nav->show_page = std::move(show_page);
  std::string pages = tk::create("frame", bar, "", {{"width", 600}, {"bg", color}, {"padx", 60}});

  auto command = [nav](const std::string& button, int index, const std::string& which) {
    tk::on_command(button, [nav, index, which] { go_to(*nav, nav->first + index, which); });
    tk::pack(button, {{"side", "left"}});
  };
  command(tk::create("button", bar, "", {{"text", "Previous"}}), 0, "prev");
  tk::pack(pages, {{"side", "left"}});
  const size_t count = item_count / static_cast<size_t>(n_pages) + 1;
  for (size_t i = 0; i < std::min<size_t>(count, kPageButtons); ++i) {
    nav->buttons.push_back(tk::create("button", pages, "",
                                      {{"text", static_cast<int>(i)}, {"bg", color}, {"fg", "white"},
                                       {"padx", 5}, {"pady", 5}}));
    command(nav->buttons.back(), static_cast<int>(i), "");
  }
  command(tk::create("button", bar, "", {{"text", "Next"}}), 0, "next");
  number_buttons(*nav);
}

}  // namespace widgets
