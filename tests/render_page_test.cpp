// The Render Manager page as start-up builds it, and the render preview
// panel that building it lays over the top area.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "style.h"
#include "tk/tk.h"
#include "functions/status.h"
#include "widgets/preview_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace addresses = functions::addresses;

namespace {

// Compares the page that start-up builds with fixed expectations by asking Tk for widget options,
// for the records of pack and grid, and for positions on screen. The paths below are worked out
// before any test body runs, so they are plain names and do not show that a widget exists. Widgets
// without a name are found by their place among the children or in the packing order, so a new
// widget in between shifts those indexes. Tests that need real positions first select the page's
// tab and run the event loop. The last two tests change the preview panel itself, one by building
// it anew, the other by showing and closing it.
const std::string kNotebook = addresses::notebook();
const std::string kTopFrame = addresses::top_frame();

const std::string kPage = addresses::render_page();
const std::string kWrapper = addresses::render_wrapper();
const std::string kLeftFrame = addresses::left_frame();
const std::string kTable = addresses::render_table();
const std::string kRenderArea = addresses::render_area();

// Turns the flat reply of "pack info" or "grid info" into a map: "-row 0 -column 1" becomes -row →
// 0 and -column → 1. The i + 1 bound drops a last word without a value. Callers read with [], so
// an option that is missing reads as "" and fails its comparison instead of throwing.
std::map<std::string, std::string> info(const std::string& manager, const std::string& widget) {
  std::map<std::string, std::string> out;
  auto words = tk::call_list({manager, "info", widget});
  for (size_t i = 0; i + 1 < words.size(); i += 2) out[words[i]] = words[i + 1];
  return out;
}

// "font actual" resolves a font to what Tk really uses, so two different descriptions of one font
// compare equal. Expected fonts go through the same call in style_font.
std::string font_of(const std::string& widget) {
  return tk::call({"font", "actual", tk::cget(widget, "font")});
}
std::string style_font(const std::string& key) {
  return tk::call({"font", "actual", tk::Obj(style::get_font(key))});
}

// Expects `widget` to show a photo that it keeps itself as `key`.
void expect_keeps_photo(const std::string& widget, const std::string& key, int width,
                        int height) {
  tk::Photo photo = tk::get_photo(widget, key);
  // An assertion that fails here returns from this helper alone; the calling test records the
  // failure and goes on.
  ASSERT_TRUE(photo) << widget;
  // The image option holds a photo's name, so comparing names catches a widget that keeps one
  // photo but shows another of the same size.
  EXPECT_EQ(tk::cget(widget, "image"), photo.name()) << widget;
  EXPECT_EQ(photo.width(), width) << widget;
  EXPECT_EQ(photo.height(), height) << widget;
}

class RenderPage : public testing_support::AppTest {};

TEST_F(RenderPage, OuterFramesAndTheHeaderBarWithItsCheckStatusButton) {
  EXPECT_EQ(tk::cget(kWrapper, "bg"), "#102027");
  EXPECT_EQ(info("pack", kWrapper)["-expand"], "0");
  EXPECT_EQ(info("pack", kWrapper)["-fill"], "both");
  EXPECT_EQ(info("pack", kLeftFrame)["-expand"], "1");
  EXPECT_EQ(tk::cget(kLeftFrame, "padx"), "5");

  // Creation order: header label, table, check-status button, button row.
  auto children = tk::children(kLeftFrame);
  // The size has to be asserted because the next lines index up to 3. Header, check button and row
  // have no names and are known by these positions.
  ASSERT_EQ(children.size(), 4u);
  const std::string header = children[0], check = children[2], row = children[3];
  EXPECT_EQ(children[1], kTable);
  EXPECT_EQ(tk::cget(header, "text"), "Render Manager");
  EXPECT_EQ(tk::cget(header, "bg"), "#1c313a");
  EXPECT_EQ(tk::cget(header, "fg"), "#718792");
  EXPECT_EQ(font_of(header), style_font("h2"));

  // Header and check button share row 0: the header fills the cell with "nesw" while the button
  // clings to its corner with "ne". The table and the button row follow in rows 1 and 2.
  const std::vector<std::tuple<std::string, std::string, std::string>> cells = {
      {header, "0", "nesw"}, {kTable, "1", "ew"}, {check, "0", "ne"}, {row, "2", "ew"}};
  for (const auto& [widget, grid_row, sticky] : cells) {
    auto grid = info("grid", widget);
    EXPECT_EQ(grid["-row"], grid_row) << widget;
    EXPECT_EQ(grid["-column"], "0") << widget;
    EXPECT_EQ(grid["-sticky"], sticky) << widget;
  }
  // The button lies over the bar, in its top right corner, at its own size.
  EXPECT_EQ(tk::call({"winfo", "class", check}), "Button");
  EXPECT_EQ(tk::cget(check, "bd"), "0");
  expect_keeps_photo(check, "image", 120, 35);
  // A notebook maps the selected page alone, and tabs count from 0, so this shows the second one.
  // The update lets the geometry managers settle before positions are read.
  tk::call({kNotebook, "select", 1});
  tk::update();
  auto geometry = [](const std::string& w, const char* what) {
    return std::stoi(tk::call({"winfo", what, w}));
  };
  EXPECT_EQ(geometry(check, "y"), geometry(header, "y"));
  // Right edges are compared as x plus width, since the widths differ: a header at 0 that is 800
  // wide and a button at 680 that is 120 wide both end at 800.
  EXPECT_EQ(geometry(check, "x") + geometry(check, "width"),
            geometry(header, "x") + geometry(header, "width"));
  // A button stretched over the whole bar would pass the two checks above; this one rules it out.
  EXPECT_LT(geometry(check, "width"), geometry(header, "width"));
}

TEST_F(RenderPage, TableStartsWithItsElevenColumnTitles) {
  // The long path from the main window is how New and Open find the table.
  ASSERT_EQ(kTable, ".scroll_frame.scroll_canvas.main_frame.bottom_frame.app_tabs.render.wrapper."
                    "left_frame.render_table");
  EXPECT_EQ(tk::cget(kTable, "bg"), "#1c313a");
  EXPECT_EQ(tk::cget(kTable, "pady"), "2");

  // Pairs of widget name and shown text. The position in the list is the expected grid column, so
  // "render status", at index 9, belongs in column 9.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"queue", "Queue"},
      {"#", "#"},
      {"project name", "project Name"},
      {"project", "Project"},
      {"no of frames", "No. of frames"},
      {"image/animation", "Image/Animation"},
      {"image list", "Image List"},
      {"render engine", "Render Engine"},
      {"output folder", "Output Folder"},
      {"render status", "Render Status"},
      {"remove", "Remove"}};
  auto children = tk::children(kTable);
  // An exact count also means that the table starts without project rows, and it guards the
  // indexing of children below.
  ASSERT_EQ(children.size(), titles.size());
  for (size_t column = 0; column < titles.size(); ++column) {
    const auto& [name, text] = titles[column];
    SCOPED_TRACE(name);
    std::string label = tk::child(kTable, name);
    // The label found by name must be the one created at this position, so the names and the
    // column order are checked against each other.
    EXPECT_EQ(children[column], label);
    EXPECT_EQ(tk::call({"winfo", "class", label}), "Label");
    EXPECT_EQ(tk::cget(label, "text"), text);
    auto grid = info("grid", label);
    EXPECT_EQ(grid["-row"], "0");
    EXPECT_EQ(grid["-column"], std::to_string(column));
    EXPECT_EQ(grid["-sticky"], "ew");
    EXPECT_EQ(tk::cget(label, "anchor"), "w");
    EXPECT_EQ(tk::cget(label, "fg"), "#C9DAEA");
    EXPECT_EQ(tk::cget(label, "bg"), "#263238");
    EXPECT_EQ(tk::cget(label, "padx"), "4");
    EXPECT_EQ(tk::cget(label, "pady"), "5");
    EXPECT_EQ(font_of(label), style_font("b"));
  }
}

TEST_F(RenderPage, ButtonRowReadsRenderStopThenAddSpacerClearAll) {
  // The row has no name and is taken as the fourth child. at() throws if there are fewer, which
  // ends this test instead of reading past the end.
  std::string row = tk::children(kLeftFrame).at(3);
  EXPECT_EQ(tk::cget(row, "bg"), "#102027");
  EXPECT_EQ(tk::cget(row, "pady"), "3");
  std::string stop = tk::child(row, "stop_btn");

  // Packed in this order: three to the right, then Render and Stop left.
  auto packed = tk::call_list({"pack", "slaves", row});
  // Packing order decides who gets the edge: Clear All, first on the right, takes the far end, and
  // the spacer and + Add Project line up to its left. The count is asserted because five entries
  // are indexed.
  ASSERT_EQ(packed.size(), 5u);
  const std::string clear = packed[0], spacer = packed[1], add = packed[2], render = packed[3];
  EXPECT_EQ(packed[4], stop);
  const std::vector<std::pair<std::string, std::string>> sides = {
      {clear, "right"}, {spacer, "right"}, {add, "right"}, {render, "left"}, {stop, "left"}};
  for (const auto& [widget, side] : sides) EXPECT_EQ(info("pack", widget)["-side"], side);

  EXPECT_EQ(tk::cget(clear, "text"), "Clear All");
  EXPECT_EQ(tk::cget(clear, "width"), "10");
  EXPECT_EQ(tk::cget(spacer, "text"), " ");
  EXPECT_EQ(tk::call({"winfo", "class", spacer}), "Label");
  EXPECT_EQ(tk::cget(add, "text"), "+ Add Project");
  for (const auto& button : {clear, add}) {
    EXPECT_EQ(tk::cget(button, "bg"), "#1c313a");
    EXPECT_EQ(tk::cget(button, "fg"), "#718792");
    EXPECT_EQ(tk::cget(button, "padx"), "5");
  }
  for (const auto& button : {render, stop}) {
    EXPECT_EQ(tk::cget(button, "bg"), "#102027");
    EXPECT_EQ(tk::cget(button, "bd"), "0");
    EXPECT_EQ(tk::cget(button, "cursor"), "hand1");
    // These two keep their picture under "photo", while the other pictured widgets checked in this
    // file use "image".
    expect_keeps_photo(button, "photo", 150, 50);
  }
  // Both pictures are 150 by 50, so the size check cannot tell them apart; their names can.
  EXPECT_NE(tk::cget(render, "image"), tk::cget(stop, "image"));
  // Stop waits for a render; Render is ready.
  EXPECT_EQ(tk::cget(stop, "state"), "disabled");
  EXPECT_EQ(tk::cget(render, "state"), "normal");

  // On screen, left to right: Render, Stop, a gap, + Add Project, spacer, Clear All.
  tk::call({kNotebook, "select", 1});
  tk::update();
  auto x = [](const std::string& w) { return std::stoi(tk::call({"winfo", "x", w})); };
  auto right = [&](const std::string& w) {
    return x(w) + std::stoi(tk::call({"winfo", "width", w}));
  };
  // The + 1 lets the two buttons touch but not overlap: with Stop at 156, Render may end at 156
  // (156 < 157) but not at 157.
  EXPECT_LT(right(render), x(stop) + 1);
  EXPECT_LT(right(stop), x(add));
  EXPECT_LE(right(add), x(spacer));
  EXPECT_LE(right(spacer), x(clear));
  EXPECT_EQ(right(clear), std::stoi(tk::call({"winfo", "width", row})) -
                              std::stoi(tk::cget(row, "bd")) * 2);

  // Tab goes the way the row reads, skipping Stop while it waits.
  std::vector<std::string> tabs;
  // Takes three Tab steps on from Render. The third has to land outside the row, which shows that
  // the spacer takes no focus.
  for (std::string w = render; tabs.size() < 3;) {
    w = tk::call({"tk_focusNext", w});
    tabs.push_back(w);
  }
  EXPECT_EQ(tabs[0], add);
  EXPECT_EQ(tabs[1], clear);
  EXPECT_NE(tk::parent(tabs[2]), row);
  // Tk moves the focus in stacking order, not packing order. Once enabled, Stop has to fall
  // between Render and + Add Project, although Clear All was packed first.
  tk::configure(stop, {{"state", "normal"}});
  EXPECT_EQ(tk::call({"tk_focusNext", render}), stop);
  EXPECT_EQ(tk::call({"tk_focusNext", stop}), add);
  EXPECT_EQ(tk::call({"tk_focusPrev", clear}), add);

  // Each of them shows the focus in a colour that stands out from the row.
  auto luminance = [](const std::string& colour) {
    // "winfo rgb" gives each channel as 0 to 65535, so the result runs from 0 for black to 1 for
    // white. The row's #102027 comes to about 0.11.
    auto rgb = tk::call_list({"winfo", "rgb", ".", colour});
    return (0.3 * std::stod(rgb[0]) + 0.59 * std::stod(rgb[1]) + 0.11 * std::stod(rgb[2])) / 65535;
  };
  for (const auto& w : {render, stop, add, clear}) {
    EXPECT_GE(std::stoi(tk::cget(w, "highlightthickness")), 1) << w;
    // With the row at about 0.11 no colour can be darker by 0.3, so the focus colour has to be
    // lighter than about 0.41.
    EXPECT_GT(std::abs(luminance(tk::cget(w, "highlightcolor")) - luminance(tk::cget(row, "bg"))), 0.3)
        << w;
  }
}

TEST_F(RenderPage, PreviewPanelIsBuiltInTopFrameAndHiddenAfterStartUp) {
  ASSERT_TRUE(tk::exists(kRenderArea));
  // An empty manager name means that the widget exists but no geometry manager lays it out.
  EXPECT_EQ(tk::manager(kRenderArea), "");
  tk::update();
  EXPECT_EQ(tk::call({"winfo", "ismapped", kRenderArea}), "0");
  // Both of the ways the operations look the panel up lead to it.
  EXPECT_EQ(addresses::seen_from(kWrapper, kWrapper, kRenderArea), kRenderArea);
  EXPECT_EQ(addresses::seen_from(kPage, kPage, kRenderArea), kRenderArea);

  EXPECT_EQ(tk::cget(kRenderArea, "bg"), "#333");
  EXPECT_EQ(tk::cget(kRenderArea, "width"), "200");
  EXPECT_EQ(tk::cget(kRenderArea, "height"), "200");
  std::string txt = tk::child(kRenderArea, "txt");
  EXPECT_EQ(info("grid", txt)["-sticky"], "ew");

  // Close button first, so that the title fills the bar left of it.
  auto bar = tk::call_list({"pack", "slaves", txt});
  // The close button has no name and is known by being packed first, so the count is asserted
  // before indexing.
  ASSERT_EQ(bar.size(), 2u);
  const std::string close = bar[0], title = bar[1];
  EXPECT_EQ(title, tk::child(txt, "header"));
  EXPECT_EQ(tk::cget(title, "text"), "Render Preview:");
  EXPECT_EQ(tk::cget(title, "fg"), "#888");
  EXPECT_EQ(info("pack", title)["-expand"], "1");
  EXPECT_EQ(info("pack", title)["-fill"], "x");
  EXPECT_EQ(info("pack", close)["-side"], "right");
  EXPECT_EQ(tk::cget(close, "anchor"), "e");
  expect_keeps_photo(close, "image", 30, 30);

  // The status check reaches the picture label through preview_image.
  const json* recorded = tk::get_value(kRenderArea, "preview_image");
  // The pointer is dereferenced next, so a null one has to end the test here. The recorded value
  // is the picture label's path as text.
  ASSERT_NE(recorded, nullptr);
  std::string picture = recorded->get<std::string>();
  EXPECT_EQ(tk::parent(picture), kRenderArea);
  EXPECT_EQ(tk::cget(picture, "width"), "300");
  // A label that shows an image takes its size in pixels, so this one is 50 pixels taller than its
  // 300 by 150 photo.
  EXPECT_EQ(tk::cget(picture, "height"), "200");
  auto grid = info("grid", picture);
  EXPECT_EQ(grid["-row"], "1");
  EXPECT_EQ(grid["-sticky"], "nesw");
  expect_keeps_photo(picture, "image", 300, 150);
}

TEST_F(RenderPage, PreviewPanelIsGriddedOverTheLowerRightOfTheBanner) {
  // Build a second panel the way the page does, to see it before start-up
  // takes it off the grid.
  tk::destroy(kRenderArea);
  widgets::draw_render_preview(kWrapper);
  auto grid = info("grid", kRenderArea);
  EXPECT_EQ(grid["-row"], "0");
  EXPECT_EQ(grid["-column"], "0");
  // Tk reports the sticky letters in the order n, e, s, w, so a panel gridded with "se" reads back
  // as "es".
  EXPECT_EQ(grid["-sticky"], "es");
  EXPECT_EQ(grid["-padx"], "50");
  EXPECT_EQ(grid["-pady"], "5");
  // Created after both layers, so it lies over them.
  auto stack = tk::children(kTopFrame);
  // Children are listed from the lowest to the highest in the stacking order, so the last one lies
  // on top.
  EXPECT_EQ(stack.back(), kRenderArea);
}

TEST_F(RenderPage, CloseButtonTakesThePanelOffTheGridButNotOffPlace) {
  std::string close = tk::call_list({"pack", "slaves", tk::child(kRenderArea, "txt")}).at(0);
  // Start-up left the panel off the grid. Unless it is put back and seen on screen first, the
  // checks after the press would hold even if the button did nothing.
  tk::grid(kRenderArea, {{"row", 0}, {"column", 0}, {"sticky", "se"}, {"pady", 5}, {"padx", 50}});
  tk::update();
  EXPECT_EQ(tk::call({"winfo", "ismapped", kRenderArea}), "1");
  tk::call({close, "invoke"});
  tk::update();
  EXPECT_EQ(tk::manager(kRenderArea), "");
  EXPECT_EQ(tk::call({"winfo", "ismapped", kRenderArea}), "0");

  // Where Render placed the panel, the close button leaves it shown.
  tk::place(kRenderArea, {{"x", 900}, {"y", 100}, {"relwidth", 0.2}, {"relheight", 0.26}});
  // Taking a window off the grid has no effect while place manages it, so this press changes
  // neither the manager nor the mapping.
  tk::call({close, "invoke"});
  tk::update();
  EXPECT_EQ(tk::manager(kRenderArea), "place");
  EXPECT_EQ(tk::call({"winfo", "ismapped", kRenderArea}), "1");
}

}  // namespace
