// The store page and the store refresh: card layout and texts, links, the
// navigator bar, cached pictures and their fallback, and a start-up without
// a reachable picture server.
#include "content_fixture.h"

#include "core/json_text.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "store_functions.h"
#include "widgets/store_page.h"

#include <chrono>
#include <regex>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

json offer(const std::string& image_name, const std::string& p = "About it.",
           const json& price = 10, const std::string& url = "https://example.com/item") {
  return json{{"store_img_name", image_name},
              {"image_url", "http://127.0.0.1:1/none.jpg"},
              {"p", p},
              {"url", url},
              {"price", price}};
}

// Any offer shown with a picture that is cached in assets/img/store.
const std::string kCached = "qzmhrtavkc.jpg";

class StorePage : public ContentTest {
 protected:
  void draw(const json& store) {
    write_file("store.json", json_text::dump(store));
    widgets::draw_store(page);
  }
  std::string body() const { return tk::children(page).at(1); }
  std::string nav_bar() const { return tk::children(page).at(2); }
  std::string card(int i) const { return tk::child(body(), "item_wrapper" + std::to_string(i)); }
  // The title, description, Read More button and price of a card, by grid row.
  std::string card_part(int i, int row) const {
    std::string text = tk::children(card(i)).at(1);
    return tk::call_list({"grid", "slaves", text, "-row", row}).at(0);
  }
  std::pair<int, int> grid_cell(const std::string& w) const {
    int row = -1, column = -1;
    for (const auto& [option, value] : tk::grid_info(w)) {
      if (option == "-row") row = std::stoi(value);
      if (option == "-column") column = std::stoi(value);
    }
    return {row, column};
  }
  // Texts of the navigator bar in packing order, page buttons in their place.
  std::vector<std::string> nav_texts() const {
    std::vector<std::string> texts;
    for (const auto& w : tk::call_list({"pack", "slaves", nav_bar()})) {
      if (tk::call({"winfo", "class", w}) == "Frame") {
        for (const auto& b : tk::call_list({"pack", "slaves", w})) texts.push_back(tk::cget(b, "text"));
      } else {
        texts.push_back(tk::cget(w, "text"));
      }
    }
    return texts;
  }
};

TEST_F(StorePage, CardsFillRowsOfThreeAndTheNavigatorCountsPagesOfNine) {
  struct Case {
    int offers;
    std::vector<std::pair<int, int>> cells;
    std::vector<std::string> nav;
  };
  const Case cases[] = {
      {0, {}, {"Previous", "0", "Next"}},
      {4, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}, {"Previous", "0", "Next"}},
      {9, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}},
       {"Previous", "0", "1", "Next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offers);
    for (const auto& w : tk::children(page)) tk::destroy(w);
    json store = json::object();
    for (int i = 0; i < c.offers; ++i) store["Offer " + std::to_string(i)] = offer(kCached);
    draw(store);
    EXPECT_EQ(tk::children(body()).size(), c.cells.size());
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(grid_cell(card(i)), c.cells[i]) << i;
    EXPECT_EQ(nav_texts(), c.nav);
  }
}

// The offers show nine at a time; Previous, Next and the page buttons move
// between the pages, and the bar shows ten page buttons around the page on
// show, so that neither the page nor the bar outgrows what X can draw.
TEST_F(StorePage, ManyOffersShowInPagesThroughTheNavigator) {
  json store = json::object();
  for (int i = 0; i < 100; ++i) store["Offer " + std::to_string(i)] = offer(kCached);
  draw(store);
  auto press = [&](const std::string& text) {
    std::vector<std::string> buttons;
    for (const auto& w : tk::call_list({"pack", "slaves", nav_bar()}))
      if (tk::call({"winfo", "class", w}) == "Frame")
        for (const auto& b : tk::call_list({"pack", "slaves", w})) buttons.push_back(b);
      else
        buttons.push_back(w);
    for (const auto& b : buttons)
      if (tk::cget(b, "text") == text) return tk::call({b, "invoke"});
    ADD_FAILURE() << "no button " << text;
    return std::string();
  };
  auto shown_cards = [&] {
    std::vector<std::string> names;
    for (const auto& w : tk::children(body())) names.push_back(w.substr(w.rfind('.') + 1));
    return names;
  };
  auto cards = [](int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) names.push_back("item_wrapper" + std::to_string(i));
    return names;
  };
  auto nav = [](int first) {
    std::vector<std::string> texts = {"Previous"};
    for (int i = first; i < first + 10; ++i) texts.push_back(std::to_string(i));
    texts.push_back("Next");
    return texts;
  };

  EXPECT_EQ(shown_cards(), cards(0, 9));
  EXPECT_EQ(nav_texts(), nav(0));
  press("Previous");
  EXPECT_EQ(shown_cards(), cards(0, 9));
  press("Next");
  EXPECT_EQ(shown_cards(), cards(9, 9));
  EXPECT_EQ(grid_cell(card(9)), std::make_pair(0, 0));
  EXPECT_EQ(tk::cget(card_part(9, 0), "text"), "Offer 9");
  press("9");
  EXPECT_EQ(shown_cards(), cards(81, 9));
  EXPECT_EQ(nav_texts(), nav(2));  // twelve pages: 0 to 11
  press("Next");
  press("Next");
  EXPECT_EQ(shown_cards(), cards(99, 1));
  press("Next");
  EXPECT_EQ(shown_cards(), cards(99, 1));
  press("Previous");
  EXPECT_EQ(shown_cards(), cards(90, 9));
  EXPECT_TRUE(tk::background_errors().empty());

  // Six thousand offers: the same page and bar sizes.
  for (const auto& w : tk::children(page)) tk::destroy(w);
  for (int i = 100; i < 6000; ++i) store["Offer " + std::to_string(i)] = offer(kCached);
  draw(store);
  EXPECT_EQ(shown_cards(), cards(0, 9));
  EXPECT_EQ(nav_texts(), nav(0));
  tk::update();
  EXPECT_LT(std::stoi(tk::call({"winfo", "reqwidth", page})), 2000);
  EXPECT_LT(std::stoi(tk::call({"winfo", "reqheight", page})), 2000);
}

// With a whole number of pages of offers the bar still counts one page more
// (nine offers give buttons 0 and 1), yet neither Next nor that last button
// ever shows a page without cards.
TEST_F(StorePage, FullPagesOnlyNeverLeadToAnEmptyPage) {
  for (const int offers : {9, 18, 27}) {
    SCOPED_TRACE(offers);
    for (const auto& w : tk::children(page)) tk::destroy(w);
    json store = json::object();
    for (int i = 0; i < offers; ++i) store["Offer " + std::to_string(i)] = offer(kCached);
    draw(store);
    const int last = offers / 9;  // the number on the last button
    ASSERT_EQ(nav_texts().at(last + 1), std::to_string(last));
    auto press = [&](const std::string& text) {
      for (const auto& w : tk::call_list({"pack", "slaves", nav_bar()}))
        if (tk::call({"winfo", "class", w}) == "Frame") {
          for (const auto& b : tk::call_list({"pack", "slaves", w}))
            if (tk::cget(b, "text") == text) tk::call({b, "invoke"});
        } else if (tk::cget(w, "text") == text) {
          tk::call({w, "invoke"});
        }
    };
    auto first_shown = [&] {
      const auto cards = tk::children(body());
      EXPECT_EQ(cards.size(), 9u);
      return cards.empty() ? std::string() : cards.front().substr(cards.front().rfind('.') + 1);
    };
    const std::string last_page_first = "item_wrapper" + std::to_string(offers - 9);
    for (int i = 0; i < last + 1; ++i) press("Next");
    EXPECT_EQ(first_shown(), last_page_first);
    press("0");
    EXPECT_EQ(first_shown(), "item_wrapper0");
    press(std::to_string(last));
    EXPECT_EQ(first_shown(), last_page_first);
    press("Previous");
    EXPECT_EQ(first_shown(), "item_wrapper" + std::to_string(std::max(0, offers - 18)));
    EXPECT_TRUE(tk::background_errors().empty());
  }
}

TEST_F(StorePage, CardTextsAreCutByCharactersAndPricesShowTheirJsonText) {
  const std::string long_title = "Überlange Produktbezeichnung für den Shop-Test!!";  // 48 chars
  const std::string long_p(70, 'd');
  json store = json::object();
  store[long_title] = offer(kCached, "Twenty characters!!!", 20.0);
  store["Whole"] = offer(kCached, long_p, 20);
  store["Text"] = offer(kCached, "", "Free");
  draw(store);

  EXPECT_EQ(tk::cget(card_part(0, 0), "text"), "Überlange Produktbezeichnung f");
  EXPECT_EQ(tk::cget(card_part(0, 1), "text"), "Twenty characters!!!...");
  EXPECT_EQ(tk::cget(card_part(0, 3), "text"), "Price: $20.0");
  EXPECT_EQ(tk::cget(card_part(1, 0), "text"), "Whole");
  EXPECT_EQ(tk::cget(card_part(1, 1), "text"), std::string(60, 'd') + "...");
  EXPECT_EQ(tk::cget(card_part(1, 3), "text"), "Price: $20");
  EXPECT_EQ(tk::cget(card_part(2, 1), "text"), "...");
  EXPECT_EQ(tk::cget(card_part(2, 3), "text"), "Price: $Free");
  // The description, not the title, is in the large bold font.
  EXPECT_EQ(tk::cget(card_part(0, 0), "font"), "Helvetica 10 normal");
  EXPECT_EQ(tk::cget(card_part(0, 1), "font"), "Helvetica 13 bold");
  EXPECT_EQ(tk::cget(card_part(0, 2), "text"), "Read More");
  EXPECT_EQ(tk::cget(card_part(0, 3), "fg"), "#46ebda");
}

TEST_F(StorePage, PictureAndReadMoreOpenTheOfferPageOnlyOverHttp) {
  json store = json::object();
  store["Good"] = offer(kCached, "p", 1, "https://example.com/good");
  store["Bad"] = offer(kCached, "p", 1, "file:///etc/passwd");
  draw(store);
  tk::update();
  std::string image = tk::child(card(0), "item_image0");
  tk::call({"event", "generate", image, "<ButtonPress-1>"});
  tk::call({"event", "generate", image, "<ButtonPress-3>"});
  tk::call({card_part(0, 2), "invoke"});
  EXPECT_EQ(opened, std::vector<std::string>(3, "https://example.com/good"));
  // Turning the wheel over the picture (X11 buttons 4 and 5) opens nothing.
  for (const char* wheel : {"<ButtonPress-4>", "<ButtonPress-5>"})
    tk::call({"event", "generate", image, wheel});
  EXPECT_EQ(opened.size(), 3u);

  std::string log = stderr_of([&] {
    tk::call({card_part(1, 2), "invoke"});
    tk::call({"event", "generate", tk::child(card(1), "item_image1"), "<ButtonPress-1>"});
  });
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_NE(log.find("file:///etc/passwd"), std::string::npos) << log;
}

TEST_F(StorePage, CardsShowTheCachedPictureOrTheFallback) {
  json store = json::object();
  store["Cached"] = offer(kCached);
  store["Empty name"] = offer("");
  store["Deleted file"] = offer("gonegonego.jpg");
  store["Outside"] = offer("../frame_preview.jpg");
  draw(store);
  const auto fallback = file_pixels("img/frame_preview.jpg", {300, 150});
  EXPECT_EQ(shown_pixels(tk::child(card(0), "item_image0")),
            file_pixels("img/store/" + kCached, {300, 150}));
  EXPECT_NE(shown_pixels(tk::child(card(0), "item_image0")), fallback);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(shown_pixels(tk::child(card(i), "item_image" + std::to_string(i))), fallback) << i;
}

// The page says in its body why it has no cards: a Windows program has no
// standard error for the user to read.
TEST_F(StorePage, MissingOrDamagedStoreShowsTheHeaderAndWhyThereAreNoCards) {
  const std::string deep = "{\"a\": " + std::string(30000, '[') + std::string(30000, ']') + "}";
  const std::pair<std::string, std::string> cases[] = {
      {"", "Could not read store.json: No such file or directory"},
      {"{\"broken\": ", "Could not read store.json: store.json is not valid JSON"},
      {"[1, 2]", "Could not read store.json: it does not hold a JSON object"},
      {deep, "Could not read store.json: store.json is not valid JSON"}};
  for (const auto& [content, said] : cases) {
    SCOPED_TRACE(content.substr(0, 20));
    for (const auto& w : tk::children(page)) tk::destroy(w);
    if (!content.empty()) write_file("store.json", content);
    else fs::remove("store.json");
    std::string log = stderr_of([&] {
      store_functions::download_store_data();
      widgets::draw_store(page);
    });
    EXPECT_NE(log.find("store.json"), std::string::npos) << log;
    if (!content.empty()) EXPECT_EQ(read_file("store.json"), content);
    else EXPECT_FALSE(fs::exists("store.json"));
    std::string header = tk::children(page).at(0);
    EXPECT_EQ(tk::cget(tk::children(header).at(1), "text"), "Blender Store - SPECIAL OFFERS");
    ASSERT_EQ(tk::children(body()).size(), 1u);
    const std::string shown = tk::cget(tk::child(body(), "problem"), "text");
    EXPECT_TRUE(shown.starts_with(said)) << shown;
    // The navigator's buttons leave the reason in its place.
    ASSERT_EQ(nav_texts(), (std::vector<std::string>{"Previous", "0", "Next"}));
    for (const auto& w : tk::call_list({"pack", "slaves", nav_bar()}))
      if (tk::call({"winfo", "class", w}) == "Button") tk::call({w, "invoke"});
    EXPECT_EQ(tk::children(body()), std::vector<std::string>{tk::child(body(), "problem")});
    EXPECT_TRUE(server.requests().empty());
  }
}

// --- The store refresh ----------------------------------------------------------

class StoreRefresh : public ContentTest {
 protected:
  json refresh(const json& store) {
    write_file("store.json", json_text::dump(store));
    store_functions::download_store_data();
    return read_json_file("store.json");
  }
  json offer_from(const std::string& name, const std::string& path) {
    json o = offer(name);
    o["image_url"] = server.url(path);
    return o;
  }
};

TEST_F(StoreRefresh, FetchesMissingPicturesUnderNewNamesAndKeepsEverythingElse) {
  server.set("/a.jpg", {200, other_picture_bytes()});
  server.set("/b.jpg", {200, picture_bytes()});
  json store = json::object();
  store["Empty name"] = offer_from("", "/a.jpg");
  store["Empty name"]["extra"] = json::array({1, "two"});
  store["Cached"] = offer_from(kCached, "/never.jpg");
  store["Deleted"] = offer_from("deletedxyz.jpg", "/b.jpg");

  json after = refresh(store);

  const std::regex ten_letters("[a-z]{10}\\.jpg");
  std::string a = after["Empty name"]["store_img_name"];
  std::string b = after["Deleted"]["store_img_name"];
  EXPECT_TRUE(std::regex_match(a, ten_letters)) << a;
  EXPECT_TRUE(std::regex_match(b, ten_letters)) << b;
  EXPECT_EQ(read_file("img/store/" + a), other_picture_bytes());
  EXPECT_EQ(read_file("img/store/" + b), picture_bytes());
  EXPECT_EQ(server.hits("/never.jpg"), 0);
  // Only the names changed; order of offers and fields is kept.
  json expected = store;
  expected["Empty name"]["store_img_name"] = a;
  expected["Deleted"]["store_img_name"] = b;
  EXPECT_EQ(json_text::dump(after), json_text::dump(expected));
}

TEST_F(StoreRefresh, WithEverythingCachedFetchesNothingButRewritesTheFile) {
  json store = json::object();
  store["Cached"] = offer_from(kCached, "/never.jpg");
  store["Price"] = offer_from(kCached, "/never.jpg");
  store["Price"]["price"] = 20.0;
  write_file("store.json", "{\"Cached\":" + json_text::dump(store["Cached"]) +
                               ",\n \"Price\":" + json_text::dump(store["Price"]) + "}");
  store_functions::download_store_data();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file("store.json"), json_text::dump(store));
  EXPECT_NE(read_file("store.json").find("\"price\": 20.0"), std::string::npos);
}

TEST_F(StoreRefresh, FailedOrRefusedFetchesKeepTheOldNames) {
  server.set("/404", {404, picture_bytes()});
  server.set("/html", {200, "<html>not a picture</html>"});
  json store = json::object();
  store["Not found"] = offer_from("", "/404");
  store["Not a picture"] = offer_from("oldnamexyz.jpg", "/html");
  store["Outside"] = offer_from("../escape.jpg", "/404");
  store["No address"] = offer("");
  store["No address"].erase("image_url");
  const auto before = files_in("img/store");

  json after;
  std::string log = stderr_of([&] { after = refresh(store); });

  EXPECT_EQ(json_text::dump(after), json_text::dump(store));
  EXPECT_EQ(files_in("img/store"), before);
  EXPECT_FALSE(fs::exists("img/escape.jpg"));
  EXPECT_EQ(server.hits("/404"), 1);  // the offer with "../" fetched nothing
  EXPECT_NE(log.find("../escape.jpg"), std::string::npos) << log;
}

// --- A start-up whose pictures cannot be fetched ---------------------------------

// Nothing cached and every picture address unreachable (refused, or a server
// that never answers): the window still comes up, shows the fallback
// pictures and keeps the names in store.json and learn.json.
class OfflineStart : public ::testing::TestWithParam<bool> {};

TEST_P(OfflineStart, WindowComesUpWithFallbackPictures) {
  const bool hanging = GetParam();
  TempWorkdir workdir;
  HttpServer server;
  server.set("/x.jpg", {.hang = true});
  const std::string base =
      hanging ? server.base() : "http://127.0.0.1:" + std::to_string(closed_port());
  http::Settings saved = http::settings();
  http::settings().connect_timeout_ms = 500;
  http::settings().timeout_ms = 1500;
  functions::set_thumbnail_base_for_tests(base);

  for (const char* folder : {"img/store", "img/learn"}) {
    fs::remove_all(folder);
    fs::create_directory(folder);
  }
  json store = read_json_file("store.json");
  for (auto& [title, o] : store.items()) o["image_url"] = base + "/x.jpg";
  write_file("store.json", json_text::dump(store));
  json learn = read_json_file("learn.json");
  for (auto& [category, videos] : learn.items())
    for (auto& [title, video] : videos.items()) video.erase("local_img");
  write_file("learn.json", json_text::dump(learn));

  auto start = std::chrono::steady_clock::now();
  functions::init();
  main_ui::build();
  ASSERT_TRUE(main_ui::wait_until_started());
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // All fetches run at once: one time-out, not one per picture.
  EXPECT_LT(seconds, 6.0);
  EXPECT_EQ(json_text::dump(read_json_file("store.json")), json_text::dump(store));
  EXPECT_EQ(json_text::dump(read_json_file("learn.json")), json_text::dump(learn));
  EXPECT_TRUE(fs::is_empty("img/store"));
  EXPECT_TRUE(fs::is_empty("img/learn"));
  std::string body = addresses::page("home");
  std::string card_image = "";
  for (const auto& w : tk::children(body))
    if (tk::exists(tk::child(w, "item_wrapper0"))) card_image = tk::child(tk::child(w, "item_wrapper0"), "item_image0");
  ASSERT_FALSE(card_image.empty());
  EXPECT_EQ(tk::call({tk::cget(card_image, "image"), "data"}),
            tk::call({tk::load_photo("img/frame_preview.jpg", pictures::Size{300, 150}).name(),
                      "data"}));
  tk::shutdown();
  functions::set_thumbnail_base_for_tests("https://i.ytimg.com");
  http::settings() = saved;
}

INSTANTIATE_TEST_SUITE_P(RefusedOrHanging, OfflineStart, ::testing::Values(false, true));

}  // namespace
