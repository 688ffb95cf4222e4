// A project's render settings, chosen in the dialog of its row: only what
// differs from the file is kept, the row shows it, a wrong field is refused
// in the dialog, and the file's settings come back with one button.
#include "render_table_fixture.h"

#include "core/render_settings.h"
#include "functions/project_settings.h"
#include "functions/row_window.h"

namespace {

using namespace testing_support;
using functions::project;

const std::string kPath = "/p/two scenes.blend";
const std::string kMark = "\xe2\x9a\x99 ";

class ProjectSettingsTest : public RenderTableTest {
 protected:
  void SetUp() override {
    RenderTableTest::SetUp();
    project["que"][kPath] = json::parse(R"json({
      "project_name": "two scenes", "frames": "250 (1 to 250)", "animation": true,
      "frame_list": "Animation", "render_engine": "CYCLES", "output_folder": "/renders/main",
      "status": false, "render_status": "waiting", "blender_app": "blender", "scene": "Main",
      "scenes": [
        {"name": "Main", "frames": [1, 250], "cameras": ["Cam"], "view_layers": ["V"],
         "camera": "Cam", "output": "/renders/main/m_", "file_format": "PNG",
         "resolution_percentage": 100, "samples": 64, "device": "CPU"},
        {"name": "Close", "frames": [10, 19], "cameras": ["A", "B"], "view_layers": ["V", "W"],
         "camera": "A", "output": "/renders/close/c_", "file_format": "OPEN_EXR",
         "resolution_percentage": 100, "samples": 16, "device": "GPU"}]
    })json");
    functions::draw_que(kTable, 1, kPath);
  }

  static std::string name_label() { return functions::rows_of(kTable).at(0).at(2); }
  static std::string frames_label() { return functions::rows_of(kTable).at(0).at(4); }
  static std::string hover(const std::string& widget) {
    const auto* text = tk::get_value(widget, "full_text");
    return text && text->is_string() ? text->get<std::string>() : "";
  }
  static std::string dialog() { return kTable + ".render_settings"; }
  // The variable behind a field of the dialog.
  static std::string field(const std::string& name) {
    const std::string widget = dialog() + "." + name;
    return tk::cget(widget, tk::call({"winfo", "class", widget}) == "Checkbutton" ? "variable"
                                                                                   : "textvariable");
  }
  static void set(const std::string& name, const std::string& value) {
    tk::set_var(field(name), value);
  }
  static std::string get(const std::string& name) { return tk::get_var(field(name)); }
  static void press(const std::string& button) { tk::call({dialog() + ".buttons." + button, "invoke"}); }
  static json overrides() { return render_settings::overrides_of(project["que"][kPath]); }
};

TEST_F(ProjectSettingsTest, ChosenSettingsAreKeptShownInTheRowAndGoBackToTheFilesOnes) {
  // A double-click on the name opens the dialog with the file's own values.
  tk::eval(tk::call({"bind", name_label(), "<Double-Button-1>"}));
  ASSERT_TRUE(tk::exists(dialog()));
  EXPECT_EQ(get("scene"), "Main");
  EXPECT_EQ(get("camera"), "Cam");
  EXPECT_EQ(get("folder"), "/renders/main");
  EXPECT_EQ(get("name"), "m_");
  EXPECT_EQ(get("samples"), "64");
  EXPECT_EQ(get("device"), "As saved (CPU)");
  EXPECT_EQ(get("gpu_fallback"), "0");

  // Another scene shows its own cameras and saved values; what the user
  // changed stays.
  set("resolution_percentage", "50");
  set("scene", "Close");
  tk::call({"event", "generate", dialog() + ".scene", "<<ComboboxSelected>>"});
  EXPECT_EQ(get("camera"), "A");
  EXPECT_EQ(tk::cget(dialog() + ".camera", "values"), "A B");
  EXPECT_EQ(get("file_format"), "OpenEXR");
  EXPECT_EQ(get("folder"), "/renders/close");
  EXPECT_EQ(get("samples"), "16");
  EXPECT_EQ(get("resolution_percentage"), "50");
  set("camera", "B");
  set("name", "shot_");
  set("gpu_fallback", "1");

  // A field that cannot be used is named in the dialog, and nothing is kept.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"resolution_percentage", "0"}, {"resolution_percentage", "half"}, {"samples", "1.5"},
      {"folder", "relative/folder"}, {"name", "sub/shot_"}};
  for (const auto& [name, value] : refused) {
    SCOPED_TRACE(name + " " + value);
    const std::string before = get(name);
    set(name, value);
    press("ok");
    ASSERT_TRUE(tk::exists(dialog()));
    EXPECT_FALSE(tk::manager(dialog() + ".error").empty());
    EXPECT_TRUE(overrides().empty());
    set(name, before);
  }
  press("ok");
  EXPECT_FALSE(tk::exists(dialog()));
  EXPECT_EQ(overrides(), json({{"scene", "Close"}, {"camera", "B"}, {"output", "/renders/close/shot_"},
                               {"resolution_percentage", 50}, {"gpu_fallback", true}}));
  EXPECT_EQ(read_json_file(workdir->path() / functions::kScratchFile)["que"][kPath]["overrides"],
            overrides());
  EXPECT_TRUE(functions::has_unsaved_changes());

  // The row: the chosen scene's frames, the name marked, the settings on hover.
  EXPECT_EQ(tk::cget(frames_label(), "text"), "10 (10 to 19)");
  EXPECT_TRUE(tk::cget(name_label(), "text").starts_with(kMark));
  EXPECT_NE(hover(name_label()).find("Scene: Close\nCamera: B\nOutput: /renders/close/shot_\n"
                                     "Resolution: 50 %"),
            std::string::npos)
      << hover(name_label());

  // The name's menu opens the dialog again, showing what was chosen.
  std::string popup = tk::call({"bind", name_label(), "<Button-3>"});
  for (const std::string field : {"%X", "%Y"}) popup.replace(popup.find(field), 2, "10");
  tk::eval(popup);
  const std::string menu = kTable + ".row_menu";
  ASSERT_TRUE(tk::exists(menu));
  tk::call({menu, "unpost"});
  tk::call({menu, "invoke", 0});
  ASSERT_TRUE(tk::exists(dialog()));
  EXPECT_EQ(get("scene"), "Close");
  EXPECT_EQ(get("camera"), "B");
  EXPECT_EQ(get("name"), "shot_");
  EXPECT_EQ(get("resolution_percentage"), "50");
  EXPECT_EQ(get("gpu_fallback"), "1");

  press("reset");
  EXPECT_EQ(get("scene"), "Main");
  EXPECT_EQ(get("camera"), "Cam");
  press("ok");
  EXPECT_FALSE(project["que"][kPath].contains("overrides"));
  EXPECT_EQ(tk::cget(name_label(), "text"), "two scenes");
  EXPECT_EQ(tk::cget(frames_label(), "text"), "250 (1 to 250)");
  EXPECT_EQ(hover(name_label()), "");
}

}  // namespace
