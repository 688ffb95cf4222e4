// The Render Manager page at the window's own size: every column, every row
// button and the whole button row lie inside the visible 1200-pixel window,
// also with the longest engine names and long project names. The window's
// size grows with the display's scale and always fits the work area.
#include "render_table_fixture.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "render_page_driver.h"

#include <gtest/gtest.h>

namespace addresses = functions::addresses;

using namespace testing_support;

namespace {

class WindowFitTest : public RenderTableTest {
 protected:
  void show_render_page() {
    tk::call({addresses::notebook(), "select", 1});
    tk::call({"wm", "geometry", ".", "1200x700"});
    tk::update();
  }

  static json entry(const std::string& name, const std::string& engine, const json& frames) {
    return {{"project_name", name},    {"frames", "250 (1 to 250)"}, {"animation", true},
            {"frame_list", frames},    {"render_engine", engine},    {"output_folder", "/tmp"},
            {"status", false},         {"render_status", "waiting"}, {"blender_app", "b"}};
  }
};

TEST_F(WindowFitTest, LongNamesAndEnginesStayInsideTheWindow) {
  const std::string long_name =
      "final_shot_0420_forest_flyover_with_volumetrics_and_motion_blur_v12";
  const char* engines[] = {"BLENDER_WORKBENCH", "BLENDER_EEVEE", "CYCLES",
                           "BLENDER_EEVEE_NEXT"};
  int n = 0;
  for (const char* engine : engines) {
    ++n;
    json frames = n == 2 ? json::array({"1", "5", "10", "11", "12", "13", "14", "15", "16",
                                        "17", "18", "19", "20", "250"})
                         : json("Animation");
    std::string path = "/renders/" + long_name + std::to_string(n) + ".blend";
    functions::project["que"][path] = entry(long_name + std::to_string(n), engine, frames);
    functions::draw_que(kTable, n, path);
  }
  show_render_page();

  EXPECT_EQ(tk::call({"winfo", "width", "."}), "1200");

  EXPECT_EQ(page::controls_outside_the_window(), std::vector<std::string>{});

  // The engines Blender ships are shown whole; the long name is cut, and
  // hovering over it shows it whole.
  auto texts = row_texts(1);
  EXPECT_EQ(texts[4], "BLENDER_WORKBENCH");
  EXPECT_EQ(row_texts(2)[4], "BLENDER_EEVEE");
  EXPECT_NE(texts[1], long_name + "1");
  EXPECT_TRUE(shows(texts[1], long_name + "1")) << texts[1];
  std::string name_label;
  for (const auto& w : tk::call_list({"grid", "slaves", kTable, "-row", 1, "-column", 2}))
    name_label = w;
  tk::call({"event", "generate", name_label, "<Enter>", "-x", 5, "-y", 5});
  tk::update();
  ASSERT_TRUE(tk::exists(".hover_tip.text"));
  EXPECT_EQ(tk::cget(".hover_tip.text", "text"), long_name + "1");
  tk::call({"event", "generate", name_label, "<Leave>"});
  tk::update();
  EXPECT_FALSE(tk::exists(".hover_tip"));
}

// The window asks for 1200x700 scaled, and shrinks to what the work area
// holds with the window's frame (here a Windows frame with its menu bar:
// 16 pixels wide, 59 high), placed at the work area's top, centred.
TEST(WindowGeometry, GrowsWithTheScaleAndFitsTheWorkArea) {
  struct Case {
    double scale;
    tk::Area work;
    const char* geometry;
  };
  const Case cases[] = {
      {1.0, {0, 0, 1920, 1040}, "1200x700"},
      {1.5, {0, 0, 2560, 1400}, "1800x1050"},
      {2.0, {0, 0, 3840, 2120}, "2400x1400"},
      {1.25, {0, 0, 1920, 1040}, "1500x875"},
      // 1366x768 with a 40-pixel taskbar: 700 + 59 would reach under it.
      {1.0, {0, 0, 1366, 728}, "1200x669+75+0"},
      // A taskbar at the top or at the left moves the work area's corner.
      {1.0, {0, 40, 1366, 728}, "1200x669+75+40"},
      {1.0, {62, 0, 1304, 728}, "1200x669+106+0"},
      // 150 % on a 1920x1080 screen: as large as the work area allows.
      {1.5, {0, 0, 1920, 1040}, "1800x981+52+0"},
      {2.0, {0, 0, 1920, 1040}, "1904x981+0+0"},
  };
  for (const Case& c : cases) {
    tk::Desktop desktop;
    desktop.scale = c.scale;
    desktop.work = c.work;
    desktop.frame_width = 16;
    desktop.frame_height = 59;
    EXPECT_EQ(main_ui::window_geometry(desktop), c.geometry) << c.scale << " " << c.work.width;
  }
}

// X: the scale stays 1 (no X server's implied DPI is trusted), the work area
// is the screen where no window manager says otherwise, and so the window
// keeps its 1200x700 on the suite's 1280x800 screen.
TEST_F(WindowFitTest, OnXTheWindowKeepsItsSizeForNinetySixDpi) {
  const tk::Desktop desktop = tk::desktop();
  EXPECT_EQ(desktop.scale, 1.0);
  EXPECT_EQ(tk::px(5), 5);
  EXPECT_EQ(desktop.work.width, std::stoi(tk::call({"winfo", "screenwidth", "."})));
  EXPECT_EQ(desktop.work.height, std::stoi(tk::call({"winfo", "screenheight", "."})));
  EXPECT_EQ(main_ui::window_geometry(desktop), "1200x700");
}

}  // namespace
