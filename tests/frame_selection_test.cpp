/*
 * Drives a render table through Tk and checks the dialog in which a row's frame numbers are typed.
 * Each test puts in rows, presses a toggle and then compares what the widgets show with two parts
 * of the shared `project`: "que", which holds a row's mode and tick by path, and "Que_list", which
 * holds what is to be rendered. On a row in Animation the toggle opens the dialog; on a row with
 * frames it goes straight back to Animation. Captured stdout serves as a further check, since a
 * mode change prints the new value and a refused text prints nothing.
 */
#include "render_table_fixture.h"

#include "functions/frame_selection.h"
#include "properties.h"

using namespace testing_support;
using functions::project;

namespace {

class FrameSelectionTest : public RenderTableTest {
 protected:
  // Presses row n's toggle and returns the dialog it opened, or "".
  static std::string press_toggle(int n) {
    invoke(row(n, "toggle_btn"));
    // The first Toplevel found is returned, so a dialog left open by an earlier press could be
    // taken for the new one. Tests that press again close or destroy the old one first.
    for (const auto& w : tk::children(kTable))
      if (tk::call({"winfo", "class", w}) == "Toplevel") return w;
    // No dialog is the expected result for a row that held frames.
    return "";
  }

  static std::string child_of_class(const std::string& dialog, const std::string& cls) {
    for (const auto& w : tk::children(dialog))
      if (tk::call({"winfo", "class", w}) == cls) return w;
    return "";
  }

  // Types `text` into the dialog's entry and presses Ok.
  static void ok(const std::string& dialog, const std::string& text) {
    std::string entry = child_of_class(dialog, "Entry");
    // A refused text stays in the entry, so it is cleared first: inserting "1,40,50" at 0 before a
    // leftover "x" would give "1,40,50x".
    tk::call({entry, "delete", 0, "end"});
    tk::call({entry, "insert", 0, text});
    invoke(button(dialog, "ok"));
  }

  // The dialog's "ok" or "cancel" button.
  static std::string button(const std::string& dialog, const std::string& name) {
    return tk::child(tk::child(dialog, "buttons"), name);
  }

  // A key typed into `widget`: keys go to the window that has the focus.
  static void press_key(const std::string& widget, const std::string& key) {
    // The dialog has to be mapped before it can take the focus, and the focus change has to be
    // processed before the key is sent. The last update lets the key's binding run.
    tk::update();
    tk::call({"focus", "-force", widget});
    tk::update();
    tk::call({"event", "generate", widget, key});
    tk::update();
  }

  // Matches on the text, so it returns "" while the label shows another message, such as the one
  // for a frame that is too high.
  static std::string error_label(const std::string& dialog) {
    for (const auto& w : tk::children(dialog))
      if (tk::call({"winfo", "class", w}) == "Label" && tk::cget(w, "text") == "Incorrect Format")
        return w;
    return "";
  }
};

TEST_F(FrameSelectionTest, ToggleInAnimationOpensTheDialogAndChangesNothing) {
  put_row(1, "/p/1.blend");
  testing::internal::CaptureStdout();
  std::string dialog = press_toggle(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_NE(dialog, "");
  EXPECT_EQ(tk::parent(dialog), kTable);
  EXPECT_EQ(tk::call({"wm", "title", dialog}), "Enter Specific frames to render");
  EXPECT_EQ(tk::cget(dialog, "bg"), properties::colors("bg"));
  std::vector<std::string> texts;
  // Pack slaves come in packing order, so this compares the layout from top to bottom and leaves
  // out children that exist but are not packed.
  for (const auto& w : tk::call_list({"pack", "slaves", dialog})) {
    const std::string kind = tk::call({"winfo", "class", w});
    if (kind == "Entry") {
      texts.push_back("<entry>");
    } else if (kind == "Frame") {
      std::string row;
      for (const auto& b : tk::call_list({"pack", "slaves", w})) row += "[" + tk::cget(b, "text") + "]";
      texts.push_back(row);
    } else {
      texts.push_back(tk::cget(w, "text"));
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Enter Specific frames to render ",
                                             "seperated by commer i.e 1,40,50",
                                             "Project: name 1 (frames 1 to 250)", "<entry>",
                                             "[Ok][Cancel]"}));
  // The error label is missing from the texts above yet is found here: it is created with the
  // dialog and packed only once a text is refused.
  EXPECT_EQ(tk::cget(error_label(dialog), "fg"), "yellow");
  EXPECT_EQ(tk::cget(error_label(dialog), "bg"), "red");
  tk::update();  // Tk hands the focus over once the dialog is mapped
  EXPECT_EQ(tk::call({"focus", "-lastfor", dialog}), child_of_class(dialog, "Entry"));
  EXPECT_EQ(tk::call({child_of_class(dialog, "Entry"), "get"}), "");

  EXPECT_EQ(project["que"]["/p/1.blend"]["frame_list"], "Animation");
  EXPECT_EQ(project["Que_list"], json::object());
  EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");
}

TEST_F(FrameSelectionTest, InvalidTextsShowTheErrorAndChangeNothing) {
  put_row(1, "/p/1.blend");
  // Only the ASCII digits count: a superscript two, a half, an Arabic-Indic
  // one and a full-width one are no frame numbers for Blender.
  // A blank inside a number is no frame 12; a range runs upwards and is not
  // longer than a list may be.
  for (const std::string text :
       {"", "1,,2", ",1", "1,", "-1", "1.5", "a", "1\t", "1;2", "\xc2\xb2", "\xc2\xbd",
        "\xd9\xa1", "\xef\xbc\x91", "1 2", "1, 2 0", "5-3", "1-", "-", "1--3", "1-2-3",
        "1-100001"}) {
    // The last text, 1-100001, has ends that are valid frame numbers; it is refused because it
    // would expand to 100001 frames.
    SCOPED_TRACE(text);
    std::string dialog = press_toggle(1);
    testing::internal::CaptureStdout();
    ok(dialog, text);
    // Pressed a second time to show that a repeated refusal does not add another label.
    ok(dialog, text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_TRUE(tk::exists(dialog));
    auto packed = tk::call_list({"pack", "slaves", dialog});
    // The five slaves of a fresh dialog (two headings, project line, entry, button row) plus the
    // error label.
    EXPECT_EQ(packed.size(), 6u);
    EXPECT_EQ(packed.back(), error_label(dialog));  // shown once, under Ok and Cancel
    EXPECT_EQ(project["que"]["/p/1.blend"]["frame_list"], "Animation");
    EXPECT_EQ(project["Que_list"], json::object());
    EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");
    EXPECT_EQ(*tk::get_value(row(1, "toggle_btn"), "state"), "Animation");
    // Otherwise the next press_toggle could return this dialog, with its error already showing.
    tk::destroy(dialog);
  }
}

// The message names the number as typed, not the first frame past the limit: 1048570-1048580 names
// 1048580, not 1048575. For 1-9999999999 this message wins over the one for a range that is too
// long, and the number is quoted in full although it does not fit in 32 bits.
TEST_F(FrameSelectionTest, FramesBlenderCannotRenderAreRefusedByName) {
  put_row(1, "/p/1.blend");
  // Blender would clamp these to its last frame and render that one instead.
  for (const auto& [text, named] : std::vector<std::pair<std::string, std::string>>{
           {"1,1048575", "1048575"}, {"1-9999999999", "9999999999"}, {"1048570-1048580", "1048580"}}) {
    SCOPED_TRACE(text);
    std::string dialog = press_toggle(1);
    ok(dialog, text);
    ASSERT_TRUE(tk::exists(dialog));
    // Taken as the last packed widget because error_label only finds the label by its format text.
    const std::string shown = tk::call_list({"pack", "slaves", dialog}).back();
    EXPECT_EQ(tk::cget(shown, "text"),
              "Frame " + named + " is above 1048574, the last frame Blender can render");
    EXPECT_EQ(project["Que_list"], json::object());
    // A later format error says so again.
    ok(dialog, "1;2");
    EXPECT_EQ(tk::cget(shown, "text"), "Incorrect Format");
    tk::destroy(dialog);
  }
  // The last frame Blender renders is taken.
  std::string dialog = press_toggle(1);
  ok(dialog, "1048574");
  EXPECT_FALSE(tk::exists(dialog));
  EXPECT_EQ(project["Que_list"]["/p/1.blend"], json::array({"1048574"}));
}

TEST_F(FrameSelectionTest, ValidTextsSetTheFramesEverywhere) {
  // `frames` is the expanded list and `label` the tidied text of the row. For "3 - 5,4-5,7-7" the
  // frames are 3,4,5 then 4,5 then 7, with order and repeats kept, while the label reads
  // 3-5,4,5,7: the blanks go, and ranges of one or two frames are written out. Frames stay
  // strings, so 007 keeps its zeros.
  struct Case {
    std::string text;
    std::vector<std::string> frames;
    std::string label;
    std::string trace;
  };
  const Case cases[] = {
      {"1,40,50", {"1", "40", "50"}, "1,40,50", "['1', '40', '50']\n"},
      {" 1 , 40 ", {"1", "40"}, "1,40", "['1', '40']\n"},
      {"1,5,10-14", {"1", "5", "10", "11", "12", "13", "14"}, "1,5,10-14",
       "['1', '5', '10', '11', '12', '13', '14']\n"},
      {"3 - 5,4-5,7-7", {"3", "4", "5", "4", "5", "7"}, "3-5,4,5,7",
       "['3', '4', '5', '4', '5', '7']\n"},
      {"50,1,50", {"50", "1", "50"}, "50,1,50", "['50', '1', '50']\n"},
      {"007", {"007"}, "007", "['007']\n"},
  };
  // Written before any row is put in, so a later write of `project` would change the content
  // compared at the end.
  functions::write_json("temp.json", project);
  std::string scratch = read_file("temp.json");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = "/p/" + std::to_string(++n) + ".blend";
    put_row(n, path);
    std::string dialog = press_toggle(n);
    ok(dialog, "x");  // a wrong text first does not stand in the way
    testing::internal::CaptureStdout();
    ok(dialog, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.trace);

    // Parentheses matter: with braces the json library may wrap the vector in a second array.
    json frames(c.frames);
    EXPECT_FALSE(tk::exists(dialog));
    EXPECT_EQ(tk::cget(row(n, "frame_list_"), "text"), c.label);
    EXPECT_EQ(project["que"][path]["frame_list"], frames);
    // Chosen frames are frames to render: the row is ticked and in the list.
    EXPECT_EQ(project["Que_list"][path], frames);
    EXPECT_EQ(project["que"][path]["status"], true);
    EXPECT_EQ(tk::get_var(tk::cget(row(n, "check_btn"), "variable")), "1");
    EXPECT_EQ(*tk::get_value(row(n, "toggle_btn"), "state"), frames);
    EXPECT_TRUE(shows_icon(row(n, "toggle_btn"), "image_toggle", {100, 35}));
    // This is Tk's own option, which says whether the button can be pressed. The "state" read
    // through get_value above is a separate value that holds the row's mode.
    EXPECT_EQ(tk::cget(row(n, "toggle_btn"), "state"), "normal");
  }
  EXPECT_EQ(read_file("temp.json"), scratch);  // a mode change writes no file
}

TEST_F(FrameSelectionTest, EnterPressesOkAndEscapeOrCancelCloseTheDialog) {
  put_row(1, "/p/1.blend");
  std::string dialog = press_toggle(1);
  std::string entry = child_of_class(dialog, "Entry");
  tk::call({entry, "insert", 0, "2-4"});
  press_key(entry, "<Return>");
  EXPECT_FALSE(tk::exists(dialog));
  EXPECT_EQ(project["Que_list"]["/p/1.blend"], json::array({"2", "3", "4"}));

  // The row holds frames now, so this press opens no dialog; the next one does.
  invoke(row(1, "toggle_btn"));  // back to Animation
  dialog = press_toggle(1);
  tk::call({child_of_class(dialog, "Entry"), "insert", 0, "9"});
  press_key(child_of_class(dialog, "Entry"), "<Escape>");
  EXPECT_FALSE(tk::exists(dialog));
  // The row was ticked when its frames were chosen and stays ticked, so it is listed with
  // "Animation" instead of being absent.
  EXPECT_EQ(project["Que_list"]["/p/1.blend"], "Animation");
  EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");

  dialog = press_toggle(1);
  tk::call({child_of_class(dialog, "Entry"), "insert", 0, "9"});
  invoke(button(dialog, "cancel"));
  EXPECT_FALSE(tk::exists(dialog));
  EXPECT_EQ(project["Que_list"]["/p/1.blend"], "Animation");
  EXPECT_EQ(project["que"]["/p/1.blend"]["frame_list"], "Animation");
  EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");
}

TEST_F(FrameSelectionTest, TheDialogOpensCentredOverTheWindowAndStaysAboveIt) {
  put_row(1, "/p/1.blend");
  std::string dialog = press_toggle(1);
  // Until the dialog is mapped and laid out, Tk does not report its real position and size.
  tk::update();
  EXPECT_EQ(tk::call({"wm", "transient", dialog}), ".");
  auto centre = [](const std::string& w, const char* root, const char* size) {
    return std::stoi(tk::call({"winfo", root, w})) + std::stoi(tk::call({"winfo", size, w})) / 2;
  };
  // Halving in whole pixels drops a remainder, so the centres may differ slightly: a width of 301
  // counts as 150.
  EXPECT_NEAR(centre(dialog, "rootx", "width"), centre(".", "rootx", "width"), 2);
  EXPECT_NEAR(centre(dialog, "rooty", "height"), centre(".", "rooty", "height"), 2);
  tk::destroy(dialog);
}

TEST_F(FrameSelectionTest, ToggleOnFramesGoesBackToAnimationAtOnce) {
  // Starts with frames but unticked, a state the dialog itself does not produce, as Ok also ticks
  // the row.
  put_row(1, "/p/1.blend", json::array({"1", "40", "50"}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(press_toggle(1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Animation\n");

  EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");
  EXPECT_TRUE(shows_icon(row(1, "toggle_btn"), "animation_toggle", {100, 35}));
  EXPECT_EQ(*tk::get_value(row(1, "toggle_btn"), "state"), "Animation");
  EXPECT_EQ(project["que"]["/p/1.blend"]["frame_list"], "Animation");
  // An unticked row stays out of the render list, whatever its mode.
  EXPECT_EQ(project["Que_list"], json::object());
  EXPECT_EQ(project["que"]["/p/1.blend"]["status"], false);

  // Ticked, it renders its animation; unticked, nothing.
  invoke(row(1, "check_btn"));
  EXPECT_EQ(project["Que_list"], json({{"/p/1.blend", "Animation"}}));
  invoke(row(1, "check_btn"));
  EXPECT_EQ(project["Que_list"], json::object());
}

TEST_F(FrameSelectionTest, TickingAfterAModeChangeKeepsThePlaceInTheRenderList) {
  put_row(1, "/p/1.blend");
  put_row(2, "/p/2.blend");
  testing::internal::CaptureStdout();
  ok(press_toggle(1), "3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "['3']\n");
  // Row 1 entered the list through its frames and row 2 enters through its tick. Removing and
  // re-adding row 1 on a mode change would put it behind row 2.
  invoke(row(2, "check_btn"));
  // Back to Animation and to other frames: row 1 keeps its place before 2.
  invoke(row(1, "toggle_btn"));
  ok(press_toggle(1), "4");
  EXPECT_EQ(keys(project["Que_list"]), (std::vector<std::string>{"/p/1.blend", "/p/2.blend"}));
  EXPECT_EQ(project["Que_list"]["/p/1.blend"], json::array({"4"}));
}

TEST_F(FrameSelectionTest, OkAfterTheRowWasRemovedOnlyClosesTheDialog) {
  put_row(1, "/p/1.blend");
  put_row(2, "/p/2.blend");
  // The dialog is a child of the table, not of the row, so it outlives the row removed next.
  std::string dialog = press_toggle(1);
  invoke(row(1, "close_row"));
  // Counted beforehand so that only errors raised by this Ok make the test fail.
  size_t errors = tk::background_errors().size();
  testing::internal::CaptureStdout();
  ok(dialog, "5");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(tk::exists(dialog));
  // Indexing a json object with a missing key creates it, so an Ok that wrote to the removed path
  // would bring the row back here.
  EXPECT_EQ(keys(project["que"]), (std::vector<std::string>{"/p/2.blend"}));
  EXPECT_EQ(project["Que_list"], json::object());
  EXPECT_EQ(tk::background_errors().size(), errors);
}

}  // namespace
