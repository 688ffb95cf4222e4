// Page navigation: the tab bar over the banner and a notebook strip that only
// ever shows the tab of the page on display.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "style.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace addresses = functions::addresses;

namespace {

// Initialised before the tests run, so the address must be obtainable without a window.
const std::string kNotebook = addresses::notebook();

// Widget names of the pages, in tab order: the position here doubles as the notebook's tab index
// in the helpers below, so reordering one without the other breaks them.
const std::vector<std::string> kPages = {"home", "render", "learn", "inspiration"};

class Navigation : public testing_support::AppTest {
 protected:
  // The frame that holds the four page buttons.
  std::string bar() {
    // Two nested frames are expected under layer_1, each an only child. The counts use EXPECT
    // because ASSERT cannot be used in a function that returns a value; on an empty list at(0)
    // then throws instead of reading past the end.
    auto outer = tk::children(tk::child(addresses::top_frame(), "layer_1"));
    EXPECT_EQ(outer.size(), 1u);
    auto inner = tk::children(outer.at(0));
    EXPECT_EQ(inner.size(), 1u);
    return inner.at(0);
  }
  std::string button(const std::string& name) { return tk::child(bar(), name); }

  std::vector<std::string> tab_states() {
    std::vector<std::string> states;
    for (size_t i = 0; i < kPages.size(); ++i)
      states.push_back(tk::call({kNotebook, "tab", static_cast<int>(i), "-state"}));
    return states;
  }

  // Only tab `index` is in the strip, it is selected and its page is on display.
  void expect_only(int index) {
    // For index 2 this gives hidden, hidden, normal, hidden. The index must be a valid position in
    // kPages, since nothing checks it here.
    std::vector<std::string> expected(kPages.size(), "hidden");
    expected[index] = "normal";
    EXPECT_EQ(tab_states(), expected);
    EXPECT_EQ(tk::call({kNotebook, "select"}), tk::child(kNotebook, kPages[index]));
    // Tk maps and unmaps windows while handling pending events, so without this the ismapped
    // answers could still describe the previous page.
    tk::update();
    for (size_t i = 0; i < kPages.size(); ++i)
      EXPECT_EQ(tk::call({"winfo", "ismapped", tk::child(kNotebook, kPages[i])}),
                static_cast<int>(i) == index ? "1" : "0")
          << kPages[i];
  }
};

TEST_F(Navigation, StartUpShowsHomeAloneAndTheFourButtons) {
  // The notebook lists hidden tabs too, so all four pages appear here although only Home is shown.
  EXPECT_EQ(tk::call_list({kNotebook, "tabs"}),
            (std::vector<std::string>{tk::child(kNotebook, "home"), tk::child(kNotebook, "render"),
                                      tk::child(kNotebook, "learn"),
                                      tk::child(kNotebook, "inspiration")}));
  EXPECT_EQ(tk::call({kNotebook, "tab", 0, "-text"}), "Home");
  EXPECT_EQ(tk::call({kNotebook, "tab", 2, "-text"}), "learn");
  expect_only(0);

  std::string layer_1 = tk::child(addresses::top_frame(), "layer_1");
  std::string outer = tk::parent(bar());
  EXPECT_EQ(tk::parent(outer), layer_1);
  EXPECT_EQ(tk::manager(outer), "pack");
  EXPECT_EQ(tk::cget(bar(), "bg"), "#1A3044");
  EXPECT_EQ(tk::cget(bar(), "padx"), "2");
  EXPECT_EQ(tk::cget(bar(), "pady"), "2");
  // pack info returns option and value pairs, which Tcl can read as a dictionary to pick out one
  // option.
  EXPECT_EQ(tk::call({"dict", "get", tk::call({"pack", "info", bar()}), "-fill"}), "x");
  EXPECT_EQ(tk::call({"dict", "get", tk::call({"pack", "info", bar()}), "-expand"}), "1");

  // Names are the display names in lower case, packed left in page order.
  const std::vector<std::pair<std::string, std::string>> buttons = {
      {"home", "Home"}, {"render manager", "Render Manager"}, {"learn", "learn"},
      {"inspiration", "Inspiration"}};
  std::vector<std::string> expected_order;
  for (const auto& [name, text] : buttons) expected_order.push_back(button(name));
  // Tk returns the packing order, which with -side left is also the order from left to right.
  EXPECT_EQ(tk::call_list({"pack", "slaves", bar()}), expected_order);
  // Both fonts are resolved to their actual attributes, so a named font and a written-out
  // description compare equal if they mean the same font.
  std::string font = tk::call({"font", "actual", tk::Obj(style::get_font("p"))});
  for (const auto& [name, text] : buttons) {
    std::string b = button(name);
    ASSERT_TRUE(tk::exists(b)) << name;
    EXPECT_EQ(tk::call({"winfo", "class", b}), "Button");
    EXPECT_EQ(tk::cget(b, "text"), text);
    EXPECT_EQ(tk::cget(b, "bg"), "#17405E");
    EXPECT_EQ(tk::cget(b, "fg"), "#eee");
    EXPECT_EQ(tk::cget(b, "bd"), "0");
    EXPECT_EQ(tk::cget(b, "height"), "2");
    EXPECT_EQ(tk::cget(b, "padx"), "20");
    EXPECT_EQ(tk::cget(b, "pady"), "3");
    EXPECT_EQ(tk::call({"font", "actual", tk::cget(b, "font")}), font);
    EXPECT_EQ(tk::call({"dict", "get", tk::call({"pack", "info", b}), "-side"}), "left");
  }
}

TEST_F(Navigation, EachButtonShowsItsPageAlone) {
  // Button names at the same positions as kPages; they differ at index 1, where the button "render
  // manager" opens the page "render".
  const std::vector<std::string> names = {"home", "render manager", "learn", "inspiration"};
  // Render Manager first, so that Home is also seen coming back.
  for (int index : {1, 2, 3, 0, 1}) {
    // The checks sit in a shared helper, so a failure there would not otherwise say which button
    // was pressed.
    SCOPED_TRACE(names[index]);
    tk::call({button(names[index]), "invoke"});
    expect_only(index);
  }
}

TEST_F(Navigation, PressingThePageOnDisplayChangesNothing) {
  for (const char* name : {"home", "render manager"}) {
    // This first press puts the page on display whatever was shown before; the state saved after
    // it is the baseline for the second press. Switching code that hides the old page after
    // showing the new one would fail here, as both are the same page.
    tk::call({button(name), "invoke"});
    tk::update();
    auto before = tab_states();
    std::string selected = tk::call({kNotebook, "select"});
    tk::call({button(name), "invoke"});
    tk::update();
    EXPECT_EQ(tab_states(), before) << name;
    EXPECT_EQ(tk::call({kNotebook, "select"}), selected) << name;
  }
}

TEST_F(Navigation, InspirationIsAnEmptyPageInTheBackgroundColour) {
  tk::call({button("inspiration"), "invoke"});
  expect_only(3);
  std::string page = tk::child(kNotebook, "inspiration");
  EXPECT_TRUE(tk::children(page).empty());
  EXPECT_EQ(tk::cget(page, "bg"), "#116569");
  EXPECT_EQ(tk::call({kNotebook, "tab", 3, "-text"}), "Inspiration");
}

}  // namespace
