// The status check: the printed render list, the preview panel, the progress
// bar and row highlight of the project being rendered, the preview picture
// and the status line, also when the render script's files are incomplete.
#include "functions/status.h"
#include "functions/widget_addresses.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "functions/frame_selection.h"
#include "functions/render.h"
#include "functions/row_window.h"
#include "render_table_fixture.h"

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kPage = addresses::render_page();
const std::string kRenderArea = addresses::render_area();

std::string bar(int n) { return tk::child(kTable, "render_status_" + std::to_string(n)); }
double bar_value(int n) { return std::stod(tk::cget(bar(n), "value")); }
std::string status_line() { return tk::cget(addresses::status_line(), "text"); }
std::string preview_label() {
  return tk::get_value(kRenderArea, "preview_image")->get<std::string>();
}
std::string shown_picture() { return tk::cget(preview_label(), "image"); }
size_t image_count() { return tk::call_list({"image", "names"}).size(); }

std::map<std::string, std::string> grid_of(const std::string& widget) {
  std::map<std::string, std::string> out;
  for (const auto& [option, value] : tk::grid_info(widget))
    if (option != "-in") out[option] = value;
  return out;
}

// The background of each widget of grid row `n`, by column.
std::map<int, std::string> row_colours(int n) {
  std::map<int, std::string> out;
  for (int column = 0; column < 11; ++column)
    for (const auto& w : tk::call_list({"grid", "slaves", kTable, "-row", n, "-column", column}))
      if (column != 9) out[column] = tk::cget(w, "bg");
  return out;
}

std::map<int, std::string> highlighted(const std::string& colour) {
  std::map<int, std::string> out = {{0, "#1c313a"}, {1, "#1c313a"}};
  for (int column : {2, 3, 4, 5, 6, 7, 8, 10}) out[column] = colour;
  return out;
}

class StatusTest : public RenderTableTest {
 protected:
  void SetUp() override {
    RenderTableTest::SetUp();
    put_row(1, "/p/one.blend");
    put_row(2, "/p/two.blend");
    put_row(3, "/p/three.blend");
  }

  // Replaces the working files' contents as the render script would.
  void write_state(const std::string& text) {
    write_file(workdir->path() / functions::kAppStateFile, text);
  }
  void write_settings(const std::string& text) {
    write_file(workdir->path() / functions::kSettingsFile, text);
  }

  // Runs the check-status button's command and returns what it printed.
  std::string check() {
    ::testing::internal::CaptureStdout();
    functions::check_jobs(kPage, kTable);
    // The preview picture is decoded off the window's thread.
    page::wait_for_background_work();
    return ::testing::internal::GetCapturedStdout();
  }

  void expect_panel_gridded() {
    EXPECT_EQ(tk::manager(kRenderArea), "grid");
    auto grid = grid_of(kRenderArea);
    EXPECT_EQ(grid["-row"], "0");
    EXPECT_EQ(grid["-column"], "0");
    EXPECT_EQ(grid["-sticky"], "es");
    EXPECT_EQ(grid["-padx"], "50");
    EXPECT_EQ(grid["-pady"], "5");
  }
};

TEST_F(StatusTest, PrintsTheRenderListSortedAndIndented) {
  EXPECT_EQ(check(), "{}\n");

  json& list = functions::project["Que_list"];
  list["/p/b.blend"] = json::array({"1", "40"});
  list["/p/a\xc3\xab.blend"] = "Animation";
  list["/p/A.blend"] = json::array();
  list["/p/c.blend"] = json::object();
  list["/p/\xf0\x9f\x98\x80.blend"] = json::array({"2"});
  // What Python's json.dumps(indent=4, sort_keys=True) prints for it.
  EXPECT_EQ(check(),
            "{\n"
            "    \"/p/A.blend\": [],\n"
            "    \"/p/a\\u00eb.blend\": \"Animation\",\n"
            "    \"/p/b.blend\": [\n"
            "        \"1\",\n"
            "        \"40\"\n"
            "    ],\n"
            "    \"/p/c.blend\": {},\n"
            "    \"/p/\\ud83d\\ude00.blend\": [\n"
            "        \"2\"\n"
            "    ]\n"
            "}\n");
  // Printing does not reorder the list itself.
  EXPECT_EQ(keys(list).front(), "/p/b.blend");
}

TEST_F(StatusTest, NothingRenderingOnlyShowsThePanel) {
  const std::vector<std::string> states = {
      R"({"render_state": false})",
      R"({"render_state": false, "frame": 0, "percentage": 0, "rendering": ""})",
      R"({"render_state": true, "rendering": 7, "percentage": 50})",
      R"({"render_state": true, "rendering": "/p/one.bl)",  // caught mid-write
  };
  tk::configure(bar(1), {{"value", 30}});
  const std::string placeholder = shown_picture();
  for (const auto& state : states) {
    SCOPED_TRACE(state);
    tk::call({"grid", "remove", kRenderArea});
    write_state(state);
    check();
    expect_panel_gridded();
    EXPECT_EQ(status_line(), "App_status");
    EXPECT_EQ(bar_value(1), 30);
    EXPECT_EQ(row_colours(1), highlighted("#1c313a"));
    EXPECT_EQ(shown_picture(), placeholder);
  }
}

TEST_F(StatusTest, CheckAfterRenderTakesThePanelFromPlaceToGrid) {
  // Blender is only started on a project file that exists.
  const std::string project = (workdir->path() / "one.blend").string();
  write_file(project, "");
  functions::project["Que_list"][project] = "Animation";
  set_blender("/bin/true");
  std::string stop;
  for (const auto& child : tk::children(addresses::left_frame()))
    if (tk::exists(tk::child(child, "stop_btn"))) stop = tk::child(child, "stop_btn");
  functions::render_queued(kTable, stop, addresses::render_wrapper());
  ASSERT_EQ(tk::manager(kRenderArea), "place");
  check();
  expect_panel_gridded();
  EXPECT_TRUE(tk::call_list({"place", "slaves", addresses::top_frame()}).empty());
}

TEST_F(StatusTest, FillsTheBarHighlightsTheRowAndWritesTheStatusLine) {
  tk::configure(bar(1), {{"value", 30}});
  tk::configure(bar(3), {{"value", 60}});
  write_state(R"({"render_state": true, "frame": 12, "percentage": 99.9, )"
              R"("rendering": "/p/two.blend"})");
  write_settings(R"({"blend_app": "", "finished": ["/p/one.blend"], )"
                 R"("Que_list": {"/p/two.blend": "Animation", "/p/three.blend": ["4"]}})");

  check();

  EXPECT_EQ(bar_value(2), 99.9);
  EXPECT_EQ(bar_value(1), 100);  // finished earlier in the run: full, not left as it was
  EXPECT_EQ(bar_value(3), 60);
  EXPECT_EQ(row_colours(1), highlighted("#1c313a"));
  EXPECT_EQ(row_colours(2), highlighted("#33afff"));
  EXPECT_EQ(row_colours(3), highlighted("#1c313a"));
  for (int column = 0; column < 11; ++column) {
    std::string header = tk::call_list({"grid", "slaves", kTable, "-row", 0, "-column", column})[0];
    EXPECT_EQ(tk::cget(header, "bg"), "#263238");
  }
  EXPECT_EQ(status_line(),
            "App_status:  | Rendering: /p/two.blend | frame: 12 | Projects remaining: 2 | "
            "99% completed");
  expect_panel_gridded();

  // The next check moves the highlight and leaves the earlier bar as it was.
  write_state(
      R"({"render_state": true, "frame": 1, "percentage": 5, "rendering": "/p/three.blend"})");
  check();
  EXPECT_EQ(bar_value(2), 99.9);
  EXPECT_EQ(bar_value(3), 5);
  EXPECT_EQ(row_colours(2), highlighted("#1c313a"));
  EXPECT_EQ(row_colours(3), highlighted("#33afff"));
}

// A long table shows a window of its rows; the check paints the rows out of
// it too, so that a row scrolled into view shows the highlight of now, not
// that of the last check it was in view for.
TEST_F(StatusTest, ARowScrolledIntoViewShowsItsCurrentHighlight) {
  const int last = functions::kShownRows + 5;
  for (int n = 4; n <= last; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  write_settings(R"({"Que_list": {}})");
  write_state(R"({"render_state": true, "frame": 1, "percentage": 5, "rendering": "/p/two.blend"})");
  check();
  EXPECT_EQ(row_colours(2), highlighted("#33afff"));

  // The render moves on while rows 2 and 3 are scrolled out of view.
  functions::show_last_row(kTable);
  ASSERT_TRUE(row_colours(2).empty());
  write_state(
      R"({"render_state": true, "frame": 1, "percentage": 5, "rendering": "/p/three.blend"})");
  check();
  functions::show_rows(kTable, 0);
  EXPECT_EQ(row_colours(2), highlighted("#1c313a"));
  EXPECT_EQ(row_colours(3), highlighted("#33afff"));
  EXPECT_TRUE(row_colours(last - 1).empty());
}

TEST_F(StatusTest, FinishedProjectShowsAFullBar) {
  write_state(
      R"({"render_state": true, "frame": 250, "percentage": 40, "rendering": "/p/one.blend"})");
  write_settings(R"({"finished": ["/p/one.blend"], "Que_list": {}})");
  check();
  EXPECT_EQ(bar_value(1), 100);
  EXPECT_EQ(status_line(),
            "App_status:  | Rendering: /p/one.blend | frame: 250 | Projects remaining: 0 | "
            "40% completed");
}

TEST_F(StatusTest, TheDeviceThatRenderedAProjectIsShownAndACpuInsteadOfAGpuIsTold) {
  write_state(R"({"render_state": false, "rendering": "/p/two.blend", "percentage": 100})");
  write_settings(R"j({"finished": ["/p/one.blend", "/p/two.blend"], "Que_list": {},
                     "render_devices": {"/p/one.blend": "CPU (rendered on CPU: no usable GPU)",
                                        "/p/two.blend": "GPU: Quadro (OptiX)"}})j");
  check();
  auto hover = [](const std::string& widget) {
    const auto* text = tk::get_value(widget, "full_text");
    return text && text->is_string() ? text->get<std::string>() : "";
  };
  const auto rows = functions::rows_of(kTable);
  const std::string note = row(1, "render_status_") + ".attempt";
  ASSERT_TRUE(tk::exists(note));
  EXPECT_EQ(tk::cget(note, "text"), "CPU: no GPU");
  EXPECT_EQ(hover(note), "rendered on CPU: no usable GPU");
  EXPECT_FALSE(tk::exists(row(2, "render_status_") + ".attempt"));
  EXPECT_EQ(hover(rows[1][2]), "name 2\nRendered on: GPU: Quadro (OptiX)");
  EXPECT_EQ(hover(rows[2][2]), "");

  // A new render of the project forgets the device.
  write_settings(R"({"finished": [], "Que_list": {"/p/one.blend": "Animation"}})");
  check();
  EXPECT_FALSE(tk::exists(note));
  EXPECT_EQ(hover(rows[0][2]), "");
}

TEST_F(StatusTest, RenderingAProjectWithoutARow) {
  for (int n : {1, 2, 3}) tk::configure(bar(n), {{"value", 10 * n}});
  write_state(R"({"render_state": true, "rendering": "/p/elsewhere.blend", "frame": 3, "percentage": 0.5})");
  write_settings(R"({"finished": [], "Que_list": {"/p/elsewhere.blend": "Animation"}})");
  check();
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(bar_value(n), 10 * n);
    EXPECT_EQ(row_colours(n), highlighted("#1c313a"));
  }
  EXPECT_EQ(status_line(),
            "App_status:  | Rendering: /p/elsewhere.blend | frame: 3 | Projects remaining: 1 | "
            "0% completed");
}

// A run that is over (stopped, or done) is named no more, and only failures
// of projects in the table are counted: records of projects removed since
// tell the user nothing.
TEST_F(StatusTest, ARunThatIsOverIsNamedNoMoreAndOnlyFailuresOfRowsCount) {
  write_state(R"({"render_state": false, "frame": 9, "percentage": 100, "rendering": "/p/two.blend"})");
  write_settings(R"({"finished": ["/p/two.blend"], "Que_list": {},
                     "failed": {"/p/one.blend": "crashed", "/p/gone.blend": "crashed"}})");
  check();
  EXPECT_EQ(status_line(), "App_status:  | Projects remaining: 0 | 1 failed");
  EXPECT_EQ(bar_value(2), 100);
}

// Values the render script left out, or wrote with the wrong type, count as
// absent; the check shows what it can and ends normally.
TEST_F(StatusTest, MissingOrWrongTypedValuesCountAsAbsent) {
  struct Case {
    std::string state, settings, status;
    double bar;
  };
  const std::string line = "App_status:  | Rendering: /p/two.blend | frame: ";
  const std::vector<Case> cases = {
      {R"({"render_state": true, "rendering": "/p/two.blend"})", R"({})",
       line + "0 | Projects remaining: 0 | 0% completed", 0},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": "50", "frame": "7", "preview_frame": 3})",
       R"({"finished": "/p/two.blend", "Que_list": ["a", "b"]})",
       line + "0 | Projects remaining: 0 | 0% completed", 0},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": true, "frame": null})",
       R"({"finished": {"/p/two.blend": 1}, "Que_list": "x"})",
       line + "0 | Projects remaining: 0 | 0% completed", 0},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": 70, "frame": 8.0})", R"({"Que_list": {)",
       line + "8 | Projects remaining: 0 | 70% completed", 70},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": -0.5, "frame": -2})", R"([1, 2])",
       line + "-2 | Projects remaining: 0 | 0% completed", -0.5},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": 100.0, "frame": 1e20})",
       R"({"finished": [1, null, "/p/two.blend"], "Que_list": {"a": "Animation"}})",
       line + "100000000000000000000 | Projects remaining: 1 | 100% completed", 100},
      {R"({"render_state": true, "rendering": "/p/two.blend", "percentage": 70, "frame": 8.0})",
       std::string(30000, '[') + std::string(30000, ']'),
       line + "8 | Projects remaining: 0 | 70% completed", 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " / " + c.settings.substr(0, 100));
    functions::update_rows(kTable, [](const std::string& path, functions::RowState& row) {
      if (path == "/p/two.blend") row.bar = 33;
    });
    write_state(c.state);
    write_settings(c.settings);
    EXPECT_NO_THROW(check());
    EXPECT_EQ(status_line(), c.status);
    EXPECT_EQ(bar_value(2), c.bar);
    EXPECT_EQ(row_colours(2), highlighted("#33afff"));
  }
  EXPECT_TRUE(tk::background_errors().empty());
}

TEST_F(StatusTest, ShowsThePreviewPictureInAnyLetterCase) {
  const fs::path icons = workdir->path() / "img/icons";
  fs::copy_file(icons / "close_icon.png", workdir->path() / "frame_0001.PNG");
  fs::copy_file(icons / "placeholder.jpg", workdir->path() / "frame_0002.JpEg");
  fs::copy_file(icons / "placeholder.jpg", workdir->path() / "frame_0003.jpg");
  const std::vector<std::string> pictures = {"frame_0001.PNG", "frame_0002.JpEg", "frame_0003.jpg",
                                             "img/icons/render_starting.gif",
                                             (workdir->path() / "frame_0001.PNG").string()};
  std::string before = shown_picture();
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture);
    tk::call({"grid", "remove", kRenderArea});
    write_state(json{{"rendering", "/p/one.blend"}, {"preview_frame", picture}}.dump());
    check();
    std::string shown = shown_picture();
    EXPECT_NE(shown, before);
    EXPECT_EQ(tk::call({"image", "width", shown}), "300");
    EXPECT_EQ(tk::call({"image", "height", shown}), "230");
    EXPECT_EQ(tk::get_photo(preview_label(), "image").name(), shown);
    expect_panel_gridded();
    before = shown;
  }
}

TEST_F(StatusTest, UnusablePreviewKeepsThePreviousPicture) {
  const fs::path dir = workdir->path();
  fs::copy_file(dir / "img/icons/close_icon.png", dir / "shown.png");
  fs::copy_file(dir / "img/icons/close_icon.png", dir / "frame.exr");
  write_file(dir / "broken.png", "not a picture at all");
  write_file(dir / "empty.jpg", "");
  fs::create_directory(dir / "folder.png");
  write_state(R"({"rendering": "/p/one.blend", "preview_frame": "shown.png"})");
  check();
  const std::string shown = shown_picture();

  for (const char* frame :
       {"frame.exr", "missing.png", "broken.png", "empty.jpg", "folder.png", "shown.png.bak", ""}) {
    SCOPED_TRACE(frame);
    tk::call({"grid", "remove", kRenderArea});
    write_state(json{{"rendering", "/p/one.blend"}, {"preview_frame", frame}}.dump());
    check();
    EXPECT_EQ(shown_picture(), shown);
    expect_panel_gridded();
  }
}

TEST_F(StatusTest, ReplacedPreviewPicturesAreFreed) {
  fs::copy_file(workdir->path() / "img/icons/close_icon.png", workdir->path() / "frame.png");
  write_state(R"({"rendering": "/p/one.blend", "preview_frame": "frame.png"})");
  check();
  const size_t images = image_count();
  std::string previous = shown_picture();
  // Any image left behind by a check shows in the count; a hundred checks
  // keep the test quick on the sanitizer build too.
  for (int i = 0; i < 100; ++i) {
    // A new frame written under the same name, as Blender does.
    fs::copy_file(workdir->path() / "img/icons/close_icon.png", workdir->path() / "frame.png",
                  fs::copy_options::overwrite_existing);
    check();
    std::string shown = shown_picture();
    ASSERT_NE(shown, previous) << "check " << i << " did not replace the picture";
    previous = shown;
  }
  EXPECT_EQ(image_count(), images);
  // A frame that did not change is not decoded again.
  check();
  EXPECT_EQ(shown_picture(), previous);
}

TEST_F(StatusTest, AnOpenFrameSelectionDialogIsLeftAlone) {
  functions::enter_image_frames(kTable, "toggle_btn1", "frame_list_1", "/p/one.blend");
  std::vector<std::string> dialogs_open;
  for (const auto& child : tk::children(kTable))
    if (tk::call({"winfo", "class", child}) == "Toplevel") dialogs_open.push_back(child);
  ASSERT_EQ(dialogs_open.size(), 1u);
  const std::string dialog_bg = tk::cget(dialogs_open[0], "bg");

  write_state(R"({"rendering": "/p/one.blend", "percentage": 20, "frame": 2})");
  check();

  ASSERT_TRUE(tk::exists(dialogs_open[0]));
  EXPECT_EQ(tk::cget(dialogs_open[0], "bg"), dialog_bg);
  EXPECT_EQ(row_colours(1), highlighted("#33afff"));
  EXPECT_EQ(bar_value(1), 20);
}

}  // namespace
