// The main window after start-up: geometry, title, colours, the scrollable
// body, the notebook with only the Home tab shown, the status bar and the
// mouse wheel.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "main_ui.h"
#include "store_functions.h"
#include "tk/photos.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace addresses = functions::addresses;

namespace {

class MainWindow : public testing_support::AppTest {};

TEST_F(MainWindow, StartUpBuildsTheWindowTree) {
  tk::update();
  EXPECT_EQ(tk::call({"wm", "title", "."}), "Untitled");
  EXPECT_EQ(tk::call({"winfo", "width", "."}), "1200");
  EXPECT_EQ(tk::call({"winfo", "height", "."}), "700");
  EXPECT_EQ(tk::cget(".", "bg"), "#116569");
  EXPECT_EQ(tk::cget(addresses::main_frame(), "bg"), "red");
  EXPECT_EQ(tk::parent(addresses::main_frame()), addresses::scroll_canvas());
  EXPECT_EQ(tk::call({addresses::scroll_canvas(), "itemcget", "1", "-window"}),
            addresses::main_frame());
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}), "yummy");

  const std::string notebook = addresses::notebook();
  EXPECT_EQ(tk::call_list({notebook, "tabs"}).size(), 4u);
  EXPECT_EQ(tk::call({notebook, "index", "current"}), "0");
  const char* texts[] = {"Home", "Render Manager", "learn", "Inspiration"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tk::call({notebook, "tab", i, "-text"}), texts[i]);
    EXPECT_EQ(tk::call({notebook, "tab", i, "-state"}), i == 0 ? "normal" : "hidden");
  }
  const std::string top = addresses::top_frame();
  for (const char* layer : {"layer_0", "layer_1"})
    EXPECT_EQ(tk::manager(tk::child(top, layer)), "grid");
  EXPECT_EQ(tk::manager(addresses::render_area()), "");
  EXPECT_EQ(tk::cget(addresses::status_line(), "text"), "App_status");
}

// Operations hold a widget, not the tree: from it they climb the chain of
// masters and come down by name. Every address names a widget of the tree
// built at start-up, and each climb lands on the same widget as the address.
TEST_F(MainWindow, AddressesNameTheTreeFromAnyWidgetOfIt) {
  for (const std::string& widget :
       {addresses::scroll_canvas(), addresses::main_frame(), addresses::top_frame(),
        addresses::banner(), addresses::notebook(), addresses::page("home"),
        addresses::render_page(), addresses::render_wrapper(), addresses::left_frame(),
        addresses::render_table(), addresses::render_area(), addresses::status_bar(),
        addresses::status_line(), addresses::run_times()})
    EXPECT_TRUE(tk::exists(widget)) << widget;

  const struct {
    std::string from, wanted;
  } lookups[] = {
      {addresses::main_window(), addresses::render_table()},
      {addresses::main_window(), addresses::notebook()},
      {addresses::render_page(), addresses::status_line()},
      {addresses::render_page(), addresses::run_times()},
      {addresses::render_page(), addresses::render_area()},
      {addresses::render_page(), addresses::render_table()},
      {addresses::render_wrapper(), addresses::render_area()},
      {addresses::render_wrapper(), addresses::top_frame()},
      {addresses::render_table(), addresses::status_line()},
      {addresses::render_table(), addresses::left_frame()},
  };
  for (const auto& lookup : lookups)
    EXPECT_EQ(addresses::seen_from(lookup.from, lookup.from, lookup.wanted), lookup.wanted)
        << lookup.wanted << " from " << lookup.from;
}

// The window shows before the lower rows of store cards have their pictures;
// by the time start-up is complete every card shows its own.
TEST_F(MainWindow, AtStartUpCompleteEveryStoreCardShowsItsPicture) {
  const json store = *functions::read_json("store.json");
  const std::string body = tk::children(addresses::page("home")).at(1);
  size_t i = 0;
  for (const auto& [title, offer] : store.items()) {
    if (i == 9) break;
    SCOPED_TRACE(title);
    std::string path = store_functions::cached_picture(offer);
    ASSERT_FALSE(path.empty());
    const std::string n = std::to_string(i++);
    const std::string image = tk::child(tk::child(body, "item_wrapper" + n), "item_image" + n);
    EXPECT_EQ(tk::call({tk::cget(image, "image"), "data"}),
              tk::call({tk::load_photo(path, pictures::Size{300, 150}).name(), "data"}));
  }
  EXPECT_GT(i, 3u);  // cards below the first row too
}

// The window manager is given the program's own icon, not Tk's feather.
TEST_F(MainWindow, AtStartUpCompleteTheWindowHasTheProgramsIcon) {
  tk::update();
  // The properties are on Tk's wrapper, the X parent of the main window.
  const std::string window = tk::call({"winfo", "id", "."});
  FILE* pipe = popen(("xprop -id $(xwininfo -tree -id " + window +
                      " | awk '/Parent window id/ {print $4}') _NET_WM_ICON 2>&1 | head -c 200")
                         .c_str(),
                     "r");
  ASSERT_NE(pipe, nullptr);
  char text[256] = {};
  const size_t n = fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  // xprop shows the picture with its size.
  EXPECT_TRUE(std::string(text, n).starts_with("_NET_WM_ICON(CARDINAL) = \tIcon (64 x 64):"))
      << std::string(text, n);
}

// Parts of the Home page come after the window first shows; the scroll
// region still takes in everything start-up built, down to the store's page
// navigator.
TEST_F(MainWindow, AtStartUpCompleteTheScrollRegionTakesInTheWholeTree) {
  const std::string canvas = addresses::scroll_canvas();
  const auto region = tk::call_list({canvas, "cget", "-scrollregion"});
  ASSERT_EQ(region.size(), 4u);
  EXPECT_EQ(region, tk::call_list({canvas, "bbox", "all"}));
  EXPECT_EQ(std::stoi(region[3]) - std::stoi(region[1]),
            std::stoi(tk::call({"winfo", "reqheight", addresses::main_frame()})));
}

TEST_F(MainWindow, WheelScrollsByTruncatedNotches) {
  // Content much taller than the window, and a scroll region that knows it.
  tk::pack(tk::create("frame", addresses::main_frame(), "tall", {{"height", 20000}}));
  tk::update();
  tk::call({"event", "generate", addresses::scroll_canvas(), "<Configure>"});
  tk::update();
  const std::string canvas = addresses::scroll_canvas();
  double canvas_height = std::stod(tk::call({"winfo", "height", canvas}));
  auto region = tk::call_list({canvas, "cget", "-scrollregion"});
  auto top = [&] { return std::stod(tk::call_list({canvas, "yview"})[0]); };
  double unit = 0.1 * canvas_height / (std::stod(region[3]) - std::stod(region[1]));

  struct Case { int delta; int units; } cases[] = {
      {120, -1}, {-120, 1}, {240, -2}, {60, 0}, {-60, 0}, {-180, 1}};
  for (const auto& c : cases) {
    tk::call({canvas, "yview", "moveto", 0.5});
    double before = top();
    main_ui::_on_mousewheel(canvas, c.delta);
    EXPECT_NEAR((top() - before) / unit, c.units, 0.05) << "delta " << c.delta;
  }

  // The wheel works over every widget only while the pointer is over the body.
  tk::call({"event", "generate", canvas, "<Enter>"});
  tk::call({canvas, "yview", "moveto", 0.5});
  double before = top();
  tk::call({"event", "generate", addresses::status_line(), "<MouseWheel>", "-delta", -120});
  tk::call({"event", "generate", addresses::status_line(), "<Button-5>"});
  EXPECT_NEAR((top() - before) / unit, 2, 0.05);
  tk::call({"event", "generate", canvas, "<Leave>"});
  before = top();
  tk::call({"event", "generate", addresses::status_line(), "<MouseWheel>", "-delta", -120});
  EXPECT_DOUBLE_EQ(top(), before);
}

TEST_F(MainWindow, ScrollRegionFollowsOnlyTheNextConfigure) {
  tk::update();
  const std::string canvas = addresses::scroll_canvas();
  std::string region = tk::cget(canvas, "scrollregion");
  tk::pack(tk::create("frame", addresses::main_frame(), "grown", {{"height", 5000}}));
  tk::update();
  EXPECT_EQ(tk::cget(canvas, "scrollregion"), region);
  tk::call({"event", "generate", canvas, "<Configure>"});
  EXPECT_NE(tk::cget(canvas, "scrollregion"), region);
}

}  // namespace
