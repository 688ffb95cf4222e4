// The Render Manager page at the window's own size: every column, every row
// button and the whole button row lie inside the visible 1200-pixel window,
// also with the longest engine names and long project names.
#include "render_table_fixture.h"
#include "functions/widget_addresses.h"

#include <gtest/gtest.h>

namespace addresses = functions::addresses;

using namespace testing_support;

namespace {

const std::string kLeftFrame = addresses::left_frame();

class WindowFitTest : public RenderTableTest {
 protected:
  static int root_x(const std::string& w) { return std::stoi(tk::call({"winfo", "rootx", w})); }
  static int width(const std::string& w) { return std::stoi(tk::call({"winfo", "width", w})); }

  // The visible part of the scrollable body, in screen pixels.
  static std::pair<int, int> visible() {
    return {root_x(addresses::scroll_canvas()),
            root_x(addresses::scroll_canvas()) + width(addresses::scroll_canvas())};
  }

  // Every widget in the table and the button row that lies (partly) outside
  // the visible body, with its extent.
  static std::vector<std::string> outside() {
    auto [left, right] = visible();
    std::vector<std::string> widgets = tk::children(kTable);
    for (const auto& w : tk::children(tk::children(kLeftFrame).back())) widgets.push_back(w);
    std::vector<std::string> out;
    for (const auto& w : widgets) {
      if (tk::call({"winfo", "ismapped", w}) != "1") continue;
      int x = root_x(w);
      if (x < left || x + width(w) > right)
        out.push_back(w + " at " + std::to_string(x) + ".." + std::to_string(x + width(w)) +
                      " outside " + std::to_string(left) + ".." + std::to_string(right));
    }
    return out;
  }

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

  EXPECT_EQ(outside(), std::vector<std::string>{});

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

}  // namespace
