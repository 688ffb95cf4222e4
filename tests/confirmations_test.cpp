// Nothing is destroyed without a word: the title marks an unsaved session,
// and Clear All, New and Open ask before they drop unsaved work.
#include "render_table_fixture.h"
#include "functions/widget_addresses.h"

#include "functions/session.h"
#include "functions/session_files.h"

#include <filesystem>
#include <memory>

namespace addresses = functions::addresses;

using namespace testing_support;
using functions::project;
namespace fs = std::filesystem;

namespace {

// The tests queue answers for the dialogs, act through the real buttons or the session functions,
// and then compare the recorded dialog calls with the window title, the project's queue and the
// table's widgets. The title carries the state they share: a leading star means unsaved work, and
// that decides whether New, Open or closing the window asks first. A refused question must leave
// queue, table and title as they were.
class ConfirmationsTest : public RenderTableTest {
 protected:
  static std::string title() { return tk::call({"wm", "title", "."}); }
  std::vector<std::string> questions() { return questions_of("yesno"); }
  // Tells the questions apart by their buttons: New, Open and Clear All use yesno, closing the
  // window uses yesnocancel. The result holds the titles in the order the boxes were shown.
  std::vector<std::string> questions_of(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& box : dialogs.calls_of("tk_messageBox"))
      if (box.option("-type") == type) out.push_back(box.option("-title"));
    return out;
  }
  void press_clear_all() {
    // Cutting kTable at its last dot gives the parent's path, and the buttons sit in that parent's
    // last child. A widget added after that row would break the lookup, and then nothing is
    // pressed.
    std::string row = tk::children(kTable.substr(0, kTable.rfind('.'))).back();
    for (const auto& w : tk::children(row))
      if (tk::call({"winfo", "class", w}) == "Button" && tk::cget(w, "text") == "Clear All")
        invoke(w);
  }
};

TEST_F(ConfirmationsTest, TheTitleMarksChangesUntilTheSessionIsSaved) {
  EXPECT_EQ(title(), "Untitled");
  add("/p/a.blend");
  EXPECT_EQ(title(), "*Untitled");

  const std::string saved = (workdir->path() / "night.json").string();
  dialogs.answer("tk_getSaveFile", saved);
  functions::save_project(".");
  EXPECT_EQ(title(), saved);

  // Each kind of change marks it again.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"tick", [] { invoke(row(1, "check_btn")); }},
      {"mode", [] { invoke(row(2, "toggle_btn")); }},  // frames back to Animation
      {"remove", [] { invoke(row(1, "close_row")); }},
  };
  // Row 2 starts with a list of frames, so that the mode button has something to switch back from.
  put_row(2, "/p/b.blend", json::array({"1"}));
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Takes the star off before each change, so that a star seen afterwards comes from this change
    // and not from the one before. The remove case stands last because it takes away row 1, which
    // the tick case needs.
    functions::set_session_title(saved);
    change();
    EXPECT_EQ(title(), "*" + saved);
  }
  // Opening the saved file shows it unmarked.
  dialogs.answer("tk_messageBox", "yes");
  // The loop left the session marked, so Open asks first and needs the yes given above before it
  // reaches the file dialog.
  dialogs.answer("tk_getOpenFile", saved);
  functions::open_project("Open", ".");
  EXPECT_EQ(title(), saved);
}

TEST_F(ConfirmationsTest, NewAndOpenAskOnlyWhenUnsavedWorkWouldBeLost) {
  // Nothing queued: no question.
  functions::open_project("New", ".");
  EXPECT_TRUE(questions().empty());
  EXPECT_EQ(title(), "untitled");

  add("/p/a.blend");
  dialogs.answer("tk_messageBox", "no");
  functions::open_project("New", ".");
  dialogs.answer("tk_messageBox", "no");
  functions::open_project("Open", ".");
  EXPECT_EQ(questions(), (std::vector<std::string>{"Unsaved Changes", "Unsaved Changes"}));
  // Adding a project opens this dialog once itself, so a count of one shows that the refused Open
  // stopped before choosing a file.
  EXPECT_TRUE(dialogs.calls_of("tk_getOpenFile").size() == 1u);  // only the add's
  EXPECT_EQ(keys(project["que"]), std::vector<std::string>{"/p/a.blend"});
  // The table has 11 widgets per row: 11 for the empty table, 22 with one project and 33 with two.
  EXPECT_EQ(tk::children(kTable).size(), 22u);
  EXPECT_EQ(title(), "*untitled");

  dialogs.answer("tk_messageBox", "yes");
  functions::open_project("New", ".");
  EXPECT_EQ(project["que"], json::object());
  EXPECT_EQ(tk::children(kTable).size(), 11u);
  EXPECT_EQ(title(), "untitled");
}

// Closing the window with a queue that is not saved asks first: Cancel keeps
// the program open, Yes saves and closes, No closes without saving. A saved
// queue closes without a question.
TEST_F(ConfirmationsTest, ClosingWithAnUnsavedQueueAsksToSaveIt) {
  struct Case {
    std::string answer;
    bool closes, saved;
  };
  add("/p/a.blend");
  for (const Case& c : {Case{"cancel", false, false}, Case{"no", true, false}, Case{"yes", true, true}}) {
    SCOPED_TRACE(c.answer);
    // Every round needs unsaved work again. The same queue serves all three, as closing ends the
    // main loop but leaves the window and project usable.
    functions::mark_unsaved();
    dialogs.calls.clear();
    dialogs.answer("tk_messageBox", c.answer);
    const fs::path file = workdir->path() / ("closing_" + c.answer + ".json");
    dialogs.answer("tk_getSaveFile", file.string());
    // When a round closes early, its 1500 ms timer is still pending and may fire in a later loop,
    // after this variable has gone. The callback's shared pointer keeps the flag alive.
    auto timed_out = std::make_shared<bool>(false);  // outlives this round
    // Runs the window's own close handler from inside the main loop, because the test sees a close
    // as that loop ending.
    tk::after(0, [] { tk::eval("eval [wm protocol . WM_DELETE_WINDOW]"); });
    tk::after(1500, [timed_out] {
      *timed_out = true;
      tk::quit();
    });
    tk::main_loop();
    // After Cancel nothing but the timer ends the loop, so a time-out is the expected result there
    // and a failure for No and Yes.
    EXPECT_EQ(*timed_out, !c.closes);
    EXPECT_EQ(questions_of("yesnocancel"), std::vector<std::string>{"Unsaved Changes"});
    EXPECT_EQ(fs::exists(file), c.saved);
    // Cancel and No never open the save dialog, so their file answer is left over and would
    // otherwise reach the next round.
    dialogs.answers.clear();
  }
  // Saved just now: closing asks nothing.
  dialogs.calls.clear();
  tk::after(0, [] { tk::eval("eval [wm protocol . WM_DELETE_WINDOW]"); });
  tk::main_loop();
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
}

TEST_F(ConfirmationsTest, ClearAllAsksAndThenForgetsTheOldRun) {
  press_clear_all();  // an empty queue: nothing to ask
  EXPECT_TRUE(questions().empty());

  add("/p/a.blend");
  add("/p/b.blend");
  // Plants the text of a half-finished run, so that the reset to the bare App_status after Clear
  // All can be seen.
  tk::configure(addresses::status_line(),
                {{"text", "App_status:  | Rendering: /p/a.blend | frame: 3 | Projects remaining: 1 "
                          "| 50% completed"}});
  dialogs.answer("tk_messageBox", "no");
  press_clear_all();
  // Stops the test here if no box came up, since the next checks index the first call.
  ASSERT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u);
  EXPECT_EQ(dialogs.calls_of("tk_messageBox")[0].option("-title"), "Clear All");
  EXPECT_EQ(dialogs.calls_of("tk_messageBox")[0].option("-message"),
            "Remove all 2 projects from the queue? Changes that are not saved are lost.");
  EXPECT_EQ(project["que"].size(), 2u);
  EXPECT_EQ(tk::children(kTable).size(), 33u);

  dialogs.answer("tk_messageBox", "yes");
  press_clear_all();
  EXPECT_EQ(project["que"], json::object());
  EXPECT_EQ(tk::children(kTable).size(), 11u);
  EXPECT_EQ(tk::cget(addresses::status_line(), "text"), "App_status");
  // Clearing is itself an unsaved change, so the star stays although the queue is empty; New, in
  // contrast, ends with an unmarked title.
  EXPECT_EQ(title(), "*Untitled");
}

}  // namespace
