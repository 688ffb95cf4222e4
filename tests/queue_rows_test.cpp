#include "render_table_fixture.h"

#include "functions/row_window.h"
#include "main_ui.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;
using functions::project;

namespace {

std::string ticked(int n) {
  return tk::get_var(tk::cget(tk::child(kTable, "check_btn" + std::to_string(n)), "variable"));
}

class QueueRowsTest : public RenderTableTest {};

// A stand-in xdg-open in `bin`, for the front of PATH, that records what it
// is asked to open.
struct StandInOpener {
  fs::path bin, opened;
  explicit StandInOpener(const fs::path& dir) : bin(dir / "bin"), opened(dir / "opened.txt") {
    fs::create_directory(bin);
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  // What it was asked to open, waited for a while; "" for nothing.
  std::string asked() const {
    for (int i = 0; i < 100 && read_file_if_present(opened).value_or("").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file_if_present(opened).value_or("");
  }
};

TEST_F(QueueRowsTest, DrawsTheElevenColumnsOfAnEntry) {
  put_row(3, "/p/a.blend", "Animation", false, "/tmp/out \n");
  put_row(4, "/p/b.blend", json::array({"1", "40", "50"}), true);

  const std::vector<std::pair<std::string, int>> named = {
      {"check_btn", 0}, {"open_", 3},          {"toggle_btn", 5},  {"frame_list_", 6},
      {"out_put_folder", 8}, {"render_status_", 9}, {"close_row", 10}};
  for (const auto& [prefix, column] : named) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(grid_option(row(3, prefix), "-row"), "3");
    EXPECT_EQ(grid_option(row(3, prefix), "-column"), std::to_string(column));
  }
  EXPECT_EQ(row_texts(3),
            (std::vector<std::string>{"#3", "name 3", "249 (1 to 250)", "Animation", "CYCLES"}));
  EXPECT_EQ(row_texts(4),
            (std::vector<std::string>{"#4", "name 4", "249 (1 to 250)", "1, 40, 50", "CYCLES"}));
  EXPECT_EQ(tk::children(kTable).size(), 11u + 22u);

  EXPECT_TRUE(shows_icon(row(3, "toggle_btn"), "animation_toggle", {100, 35}));
  EXPECT_TRUE(shows_icon(row(4, "toggle_btn"), "image_toggle", {100, 35}));
  EXPECT_TRUE(shows_icon(row(3, "close_row"), "close_icon", {20, 20}));
  EXPECT_EQ(*tk::get_value(row(4, "toggle_btn"), "state"), json::array({"1", "40", "50"}));
  EXPECT_EQ(*tk::get_value(row(3, "render_status_"), "tag"), "/p/a.blend");
  EXPECT_EQ(tk::cget(row(3, "render_status_"), "value"), "0.0");
  EXPECT_EQ(tk::cget(row(3, "render_status_"), "style"), "red.Horizontal.TProgressbar");
  EXPECT_EQ(tk::call({"ttk::style", "configure", "red.Horizontal.TProgressbar", "-background"}),
            "green");
  EXPECT_EQ(tk::call({"ttk::style", "configure", "red.Horizontal.TProgressbar", "-foreground"}),
            "lime");

  // A ticked entry is drawn ticked, without touching the render list.
  EXPECT_EQ(ticked(3), "0");
  EXPECT_EQ(ticked(4), "1");
  EXPECT_EQ(project["Que_list"], json::object());
  EXPECT_EQ(functions::row_id, 1);
}

TEST_F(QueueRowsTest, TickingOrdersTheRenderList) {
  for (int n = 1; n <= 3; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  for (int n : {2, 1, 3}) invoke(row(n, "check_btn"));
  EXPECT_EQ(keys(project["Que_list"]),
            (std::vector<std::string>{"/p/2.blend", "/p/1.blend", "/p/3.blend"}));
  EXPECT_EQ(project["que"]["/p/2.blend"]["status"], true);

  invoke(row(2, "check_btn"));
  EXPECT_EQ(project["que"]["/p/2.blend"]["status"], false);
  EXPECT_EQ(keys(project["Que_list"]), (std::vector<std::string>{"/p/1.blend", "/p/3.blend"}));
  invoke(row(2, "check_btn"));
  EXPECT_EQ(keys(project["Que_list"]),
            (std::vector<std::string>{"/p/1.blend", "/p/3.blend", "/p/2.blend"}));
  EXPECT_EQ(project["Que_list"]["/p/2.blend"], "Animation");

  // Unticking a path that is not in the render list changes nothing.
  project["Que_list"].erase("/p/1.blend");
  json before = project["Que_list"];
  invoke(row(1, "check_btn"));
  EXPECT_EQ(project["Que_list"], before);
}

TEST_F(QueueRowsTest, RemovingARowKeepsTheOtherRows) {
  for (int n = 1; n <= 3; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  for (int n = 1; n <= 3; ++n) invoke(row(n, "check_btn"));
  functions::row_id = 4;

  invoke(row(2, "close_row"));

  EXPECT_TRUE(tk::call_list({"grid", "slaves", kTable, "-row", 2}).empty());
  EXPECT_EQ(tk::children(kTable).size(), 11u + 22u);
  EXPECT_EQ(row_texts(1)[0], "#1");
  EXPECT_EQ(row_texts(3)[0], "#3");
  EXPECT_EQ(grid_option(row(3, "check_btn"), "-row"), "3");
  EXPECT_EQ(keys(project["que"]), (std::vector<std::string>{"/p/1.blend", "/p/3.blend"}));
  EXPECT_EQ(keys(project["Que_list"]), (std::vector<std::string>{"/p/1.blend", "/p/3.blend"}));
  // The next row never takes a number that is still shown.
  EXPECT_EQ(functions::row_id, 4);
}

TEST_F(QueueRowsTest, ClearAllLeavesTheHeaderRowAndResetsTheRenderKeys) {
  for (int n = 1; n <= 2; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  invoke(row(1, "check_btn"));
  invoke(row(2, "toggle_btn"));  // opens a frame selection dialog
  functions::row_id = 3;
  functions::update_settings([](json& s) {
    s["Que_list"] = {{"/p/1.blend", "Animation"}};
    s["que"] = project["que"];
  });
  functions::update_app_state([](json& s) {
    s["render_state"] = true;
    s["preview_frame"] = "x.png";
    s["frame"] = 12;
    s["percentage"] = 50.5;
    s["rendering"] = "/p/1.blend";
  });
  std::string scratch = read_file("temp.json");

  functions::clear_all(kTable);

  std::vector<std::string> header;
  for (const char* name : {"queue", "#", "project name", "project", "no of frames",
                           "image/animation", "image list", "render engine", "output folder",
                           "render status", "remove"})
    header.push_back(tk::child(kTable, name));
  EXPECT_EQ(tk::children(kTable), header);  // the dialog went with the rows
  EXPECT_EQ(functions::row_id, 1);
  EXPECT_EQ(project["que"], json::object());
  EXPECT_EQ(project["Que_list"], json::object());
  json settings = read_json_file("settings.json");
  EXPECT_EQ(settings["Que_list"], json::object());
  EXPECT_EQ(settings["que"], json::object());
  EXPECT_EQ(settings["blend_app"], fake_blender());
  EXPECT_EQ(read_file("app_state.json"),
            R"({"render_state": false, "preview_frame": "x.png", "frame": 0, )"
            R"("percentage": 0, "rendering": ""})");
  EXPECT_EQ(read_file("temp.json"), scratch);
}

// Rows shown in the grid, by number.
std::vector<int> shown_rows() {
  std::vector<int> rows;
  for (const auto& w : tk::call_list({"grid", "slaves", kTable, "-column", 0})) {
    const std::string name = w.substr(w.rfind('.') + 1);
    if (name.starts_with("check_btn")) rows.push_back(std::stoi(name.substr(9)));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> numbers(int first, int last) {
  std::vector<int> out;
  for (int n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// A thousand rows would make the table far taller than X can draw, and cost
// the widgets of every row: it shows a window of rows that its scrollbar
// moves, only those rows have widgets, and every row keeps its state while
// out of view.
TEST_F(QueueRowsTest, ManyRowsShowAsAWindowThatScrolls) {
  for (int n = 1; n <= 1000; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  tk::update();
  EXPECT_EQ(shown_rows(), numbers(1, functions::kShownRows));
  EXPECT_EQ(tk::children(kTable).size(), 11u + 11u * functions::kShownRows);
  EXPECT_LT(std::stoi(tk::call({"winfo", "reqheight", kTable})), 2000);
  EXPECT_EQ(functions::row_count(kTable), 1000u);
  const std::string scrollbar =
      tk::call_list({"grid", "slaves", tk::parent(kTable), "-column", 1}).at(0);
  EXPECT_EQ(tk::call({"winfo", "class", scrollbar}), "TScrollbar");
  const std::string scroll = tk::cget(scrollbar, "command");

  tk::call({scroll, "moveto", "0.5"});
  EXPECT_EQ(shown_rows(), numbers(501, 500 + functions::kShownRows));
  tk::call({scroll, "scroll", "1", "pages"});
  tk::call({scroll, "scroll", "-1", "units"});
  EXPECT_EQ(shown_rows(), numbers(520, 519 + functions::kShownRows));
  EXPECT_EQ(tk::children(kTable).size(), 11u + 11u * functions::kShownRows);
  EXPECT_EQ(row_texts(700), (std::vector<std::string>{}));
  EXPECT_FALSE(tk::exists(row(700, "check_btn")));
  EXPECT_TRUE(functions::shown_row(kTable, "/p/700.blend").empty());

  // The wheel over a row moves the rows, three a notch; at the table's end,
  // the page.
  tk::call({"event", "generate", functions::addresses::scroll_canvas(), "<Enter>"});
  tk::call({"event", "generate", row(520, "render_status_"), "<Button-5>"});
  EXPECT_EQ(shown_rows(), numbers(523, 522 + functions::kShownRows));
  const std::string canvas = functions::addresses::scroll_canvas();
  main_ui::_on_mousewheel(canvas, 240, row(530, "frame_list_"));
  EXPECT_EQ(shown_rows(), numbers(517, 516 + functions::kShownRows));
  functions::show_last_row(kTable);
  const std::string last = row(1000, "check_btn");
  main_ui::_on_mousewheel(canvas, -120, last);
  EXPECT_EQ(shown_rows().back(), 1000);
  main_ui::_on_mousewheel(canvas, 120, last);
  EXPECT_EQ(shown_rows().back(), 997);
  tk::call({"event", "generate", functions::addresses::scroll_canvas(), "<Leave>"});
  EXPECT_TRUE(tk::background_errors().empty());
}

// Whatever a row shows survives its being scrolled out of view, where it has
// no widgets, and back: its tick, its frames (also chosen in a dialog that
// stayed open while the row went), its bar, failure colour and highlight.
TEST_F(QueueRowsTest, ARowScrolledOutAndBackShowsItsState) {
  const std::string path = "/p/700.blend";
  for (int n = 1; n <= 1000; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  functions::show_rows(kTable, 690);
  invoke(row(699, "check_btn"));
  invoke(row(700, "toggle_btn"));
  std::string dialog;
  for (const auto& w : tk::children(kTable))
    if (tk::call({"winfo", "class", w}) == "Toplevel") dialog = w;
  ASSERT_NE(dialog, "");

  functions::show_rows(kTable, 0);
  ASSERT_FALSE(tk::exists(row(700, "check_btn")));
  for (const auto& w : tk::children(dialog))
    if (tk::call({"winfo", "class", w}) == "Entry") tk::call({w, "insert", 0, "3,5,7"});
  invoke(tk::child(tk::child(dialog, "buttons"), "ok"));
  // The status check and Render change rows whether they are on screen or not.
  functions::update_rows(kTable, [&](const std::string& p, functions::RowState& state) {
    if (p != path) return;
    state.bar = 40;
    state.failure = "Blender crashed";
    state.highlighted = true;
  });
  EXPECT_EQ(project["Que_list"], json::parse(R"({"/p/699.blend": "Animation",
                                                 "/p/700.blend": ["3", "5", "7"]})"));

  functions::show_rows(kTable, 690);
  EXPECT_EQ(ticked(699), "1");
  EXPECT_EQ(ticked(700), "1");
  EXPECT_EQ(ticked(701), "0");
  EXPECT_EQ(row_texts(700).at(3), "3, 5, 7");
  EXPECT_TRUE(shows_icon(row(700, "toggle_btn"), "image_toggle", {100, 35}));
  const std::string bar = row(700, "render_status_");
  EXPECT_EQ(std::stod(tk::cget(bar, "value")), 40.0);
  EXPECT_EQ(tk::cget(bar, "style"), "failed.Horizontal.TProgressbar");
  EXPECT_EQ(tk::cget(functions::shown_row(kTable, path).at(functions::kNameColumn), "bg"), "#33afff");
  EXPECT_EQ(tk::cget(functions::shown_row(kTable, "/p/701.blend").at(functions::kNameColumn), "bg"),
            "#1c313a");

  // Unticked out of view by a click made while it showed, it stays so.
  invoke(row(699, "check_btn"));
  functions::show_rows(kTable, 0);
  functions::show_rows(kTable, 690);
  EXPECT_EQ(ticked(699), "0");
  EXPECT_FALSE(project["Que_list"].contains("/p/699.blend"));
  EXPECT_TRUE(tk::background_errors().empty());
}

// Remove and Clear All on a large queue: the window fills from the rows
// after it, and nothing of the removed rows is left.
TEST_F(QueueRowsTest, RemoveAndClearAllOnALargeQueue) {
  for (int n = 1; n <= 1000; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  functions::show_rows(kTable, 500);
  const std::vector<int> before = shown_rows();
  invoke(row(before[0], "close_row"));
  EXPECT_EQ(shown_rows().size(), static_cast<size_t>(functions::kShownRows));
  EXPECT_EQ(shown_rows().back(), before.back() + 1);
  EXPECT_EQ(project["que"].size(), 999u);
  EXPECT_EQ(functions::row_count(kTable), 999u);
  EXPECT_EQ(functions::row_state(kTable, "/p/" + std::to_string(before[0]) + ".blend"), nullptr);

  // Removing a row out of view leaves the window as it is.
  functions::remove_project(kTable, "/p/3.blend");
  EXPECT_EQ(shown_rows().back(), before.back() + 1);
  EXPECT_EQ(functions::row_count(kTable), 998u);

  // Past the end, the window holds the last rows.
  functions::show_rows(kTable, 5000);
  EXPECT_EQ(shown_rows(), numbers(1001 - functions::kShownRows, 1000));

  // Clear All leaves no row, in view or not, and no scrollbar.
  const std::string scrollbar =
      tk::call_list({"grid", "slaves", tk::parent(kTable), "-column", 1}).at(0);
  functions::clear_all(kTable);
  EXPECT_TRUE(shown_rows().empty());
  EXPECT_EQ(functions::row_count(kTable), 0u);
  EXPECT_EQ(tk::children(kTable).size(), 11u);
  EXPECT_EQ(tk::manager(scrollbar), "");
  put_row(1, "/p/again.blend");
  EXPECT_EQ(shown_rows(), numbers(1, 1));
  EXPECT_TRUE(tk::background_errors().empty());
}

// A project added to a long table shows at once: the window moves to it.
TEST_F(QueueRowsTest, AnAddedProjectShowsAtTheEndOfALongTable) {
  for (int n = 1; n <= 30; ++n) put_row(n, "/p/" + std::to_string(n) + ".blend");
  functions::row_id = 31;
  add("/p/new.blend");
  EXPECT_EQ(shown_rows(), numbers(32 - functions::kShownRows, 31));
  EXPECT_EQ(row_texts(31).at(1), "new");
}

TEST_F(QueueRowsTest, OpenInBlenderStartsBlenderOrSaysWhyNot) {
  const std::string path = kAwkwardPaths[1];
  struct Case {
    std::optional<std::string> blend_app;  // nothing: no key at all
    bool starts;
  };
  const Case cases[] = {{fake_blender(), true},
                        {"", false},
                        {std::nullopt, false},
                        {(workdir->path() / "no-such-blender").string(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blend_app.value_or("(no key)"));
    functions::update_settings([&](json& s) {
      if (c.blend_app) s["blend_app"] = *c.blend_app;
      else s.erase("blend_app");
    });
    dialogs.calls.clear();
    fs::remove(log_path);
    put_row(1, path);

    invoke(row(1, "open_"));

    if (c.starts) {
      for (int i = 0; i < 100 && blender_runs().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(blender_runs().size(), 1u);
      EXPECT_EQ(blender_runs()[0], json::array({fake_blender(), path}));
      EXPECT_TRUE(dialogs.calls.empty());
    } else {
      // First the offer to locate Blender (declined here), then why not.
      auto boxes = dialogs.calls_of("tk_messageBox");
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0].option("-type"), "yesno");
      EXPECT_EQ(boxes[1].option("-icon"), "error");
      EXPECT_EQ(boxes[1].option("-title"), "Error Opening Project");
      EXPECT_NE(boxes[1].option("-message").find(path), std::string::npos);
    }
    functions::remove_project(kTable, path);
  }
}

// A failed project's menu offers Blender's whole log, opened with the
// system's viewer; a project that did not fail has no such entry.
TEST_F(QueueRowsTest, AFailedRowOpensBlendersWholeLog) {
  const StandInOpener opener(workdir->path());
  const std::string old_path = std::getenv("PATH");
  put_row(1, "/p/1.blend");
  put_row(2, "/p/2.blend");
  functions::update_rows(kTable, [](const std::string& path, functions::RowState& state) {
    if (path == "/p/2.blend") state.failure = "Blender quit with exit code 1";
  });
  auto menu_entries = [](int n) {
    const std::string name = functions::shown_row(kTable, "/p/" + std::to_string(n) + ".blend")
                                 .at(functions::kNameColumn);
    std::string popup = tk::call({"bind", name, "<Button-3>"});
    for (const std::string field : {"%X", "%Y"}) popup.replace(popup.find(field), 2, "10");
    tk::eval(popup);
    const std::string menu = tk::child(kTable, "row_menu");
    std::vector<std::string> labels;
    for (int i = 0; i <= std::stoi(tk::call({menu, "index", "end"})); ++i)
      labels.push_back(tk::call({menu, "entrycget", i, "-label"}));
    tk::call({menu, "unpost"});
    return labels;
  };
  EXPECT_EQ(menu_entries(1), std::vector<std::string>{"Render Settings..."});
  EXPECT_EQ(menu_entries(2), (std::vector<std::string>{"Render Settings...", "Open Blender Log"}));

  // No log yet: the user is told, nothing is started.
  functions::open_blender_log("/p/2.blend");
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-title"), "No Blender Log");

  write_file(workdir->path() / "blender_render.log", "Blender 3.4\nError: out of memory\n");
  setenv("PATH", (opener.bin.string() + ":" + old_path).c_str(), 1);
  tk::call({tk::child(kTable, "row_menu"), "invoke", 1});
  const std::string asked = opener.asked();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(asked, (workdir->path() / "blender_render.log").string());
  EXPECT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u);
}

TEST_F(QueueRowsTest, OutputFolderOpensTheTrimmedPathOrWarns) {
  // A stand-in file manager that records the folder it is asked to open.
  const StandInOpener opener(workdir->path());
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (opener.bin.string() + ":" + old_path).c_str(), 1);

  fs::path folder = workdir->path() / "render out";
  fs::create_directory(folder);
  put_row(1, "/p/1.blend", "Animation", false, folder.string() + " \n\t");
  put_row(2, "/p/2.blend", "Animation", false, (workdir->path() / "gone").string() + "\n");

  auto open_folder_of = [&](int n) {
    fs::remove(opener.opened);
    invoke(row(n, "out_put_folder"));
    return opener.asked();
  };
  EXPECT_EQ(open_folder_of(1), folder.string());
  // Settings of the project's own that send the frames elsewhere open there.
  const fs::path chosen = workdir->path() / "chosen";
  fs::create_directory(chosen);
  project["que"]["/p/1.blend"]["overrides"] = {{"output", (chosen / "take_").string()}};
  EXPECT_EQ(open_folder_of(1), chosen.string());
  project["que"]["/p/1.blend"].erase("overrides");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(dialogs.calls.empty());

  invoke(row(2, "out_put_folder"));
  auto boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].option("-icon"), "warning");
  EXPECT_EQ(boxes[0].option("-title"), "Folder does not exist");
  EXPECT_EQ(boxes[0].option("-message"), "Folder has not been created yet/ has been deleted/moved");

  // With no file manager to start, the message says so instead of blaming
  // the folder.
  setenv("PATH", (workdir->path() / "no-programs").c_str(), 1);
  invoke(row(1, "out_put_folder"));
  setenv("PATH", old_path.c_str(), 1);
  boxes = dialogs.calls_of("tk_messageBox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].option("-title"), "Error Opening Folder");
  EXPECT_EQ(boxes[1].option("-message"),
            "The folder " + folder.string() +
                " exists, but no file manager could be started to show it (xdg-open: No such "
                "file or directory). Open the folder in your file manager yourself.");
}

}  // namespace
