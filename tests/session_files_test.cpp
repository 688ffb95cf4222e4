// New, Open and Save from the File menu: the dialogs, window titles, the
// session record, the table, the working files, and files that cannot be
// opened or written.
#include "functions/session_files.h"
#include "functions/widget_addresses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "functions/navigation.h"
#include "functions/queue_rows.h"
#include "functions/row_window.h"
#include "functions/working_files.h"
#include "render_table_fixture.h"

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Asks Tk for the title of the main window, which is where the tests read the name of the current
// session.
std::string title() { return tk::call({"wm", "title", "."}); }
std::string selected_page() { return tk::call({addresses::notebook(), "select"}); }

// Every widget of the render table, in creation order.
std::vector<std::string> table_children() { return tk::children(kTable); }

// save_as() and open() script the answer of a file dialog and then run the real menu action, so a
// test needs no user. three_rows() gives the session content worth saving, and snapshot() captures
// the state before an action that must change nothing.
class SessionFilesTest : public RenderTableTest {
 protected:
  std::string path_in_workdir(const std::string& name) { return (workdir->path() / name).string(); }

  // The answer is set first because save_project() runs its dialog within the same call. An empty
  // answer stands for Cancel, which is what Tk's file dialogs return then.
  void save_as(const std::string& answer) {
    dialogs.answer("tk_getSaveFile", answer);
    functions::save_project(".");
  }
  void open(const std::string& answer) {
    dialogs.answer("tk_getOpenFile", answer);
    functions::open_project("Open", ".");
  }

  // Three rows: ticked Animation, unticked with frames that a mode change
  // put into the render list, ticked with frames.
  void three_rows() {
    // Every row starts unticked, so one invoke() of its check button ticks it. Rows 3 and 1 are
    // ticked below and row 2 is left alone.
    put_row(1, "/p/one.blend");
    put_row(2, "/p/two.blend");
    put_row(3, "/p/three.blend");
    invoke(row(3, "check_btn"));
    // The frames go into both the queue entry and the render list, since Save and Open have to
    // carry each of them. Project three is put into the list before two, so the list is not filled
    // in the order of the rows.
    functions::project["que"]["/p/three.blend"]["frame_list"] = json::array({"1", "40", "50"});
    functions::project["Que_list"]["/p/three.blend"] = json::array({"1", "40", "50"});
    functions::project["que"]["/p/two.blend"]["frame_list"] = json::array({"7"});
    functions::project["Que_list"]["/p/two.blend"] = json::array({"7"});
    invoke(row(1, "check_btn"));
    // As if saved: New and Open then go ahead without asking (the question
    // has tests of its own).
    functions::set_session_title("Untitled");
  }

  // The tick is not an option of the widget: the check button names a Tcl variable, and that
  // variable holds "1" while it is ticked.
  bool ticked(int n) { return tk::get_var(tk::cget(row(n, "check_btn"), "variable")) == "1"; }

  // Reads from disk at each call, so two calls around an action show whether the action rewrote
  // the file.
  std::string file(const std::string& name) { return read_file(workdir->path() / name); }

  // What Open of a bad file must leave alone.
  struct Snapshot {
    json project;
    // The last three strings are the full texts of the working files, so even a rewrite that only
    // changes their layout counts as a difference.
    std::string title, settings, app_state, scratch;
    std::vector<std::string> table;
    int row_id;
    // Compares member by member, so a field added to the struct takes part in the comparison by
    // itself.
    bool operator==(const Snapshot&) const = default;
  };
  // The values fill the struct by position and must stay in the order of its members. Four of them
  // are strings in a row, so a swap there would still compile.
  Snapshot snapshot() {
    return {functions::project,
            title(),
            file(functions::kSettingsFile),
            file(functions::kAppStateFile),
            file(functions::kScratchFile),
            table_children(),
            functions::row_id};
  }
};

TEST_F(SessionFilesTest, SaveThenOpenRestoresRowsTicksModesAndRenderList) {
  three_rows();
  // A copy, because New and Open replace the contents of functions::project, and the checks at the
  // end need the record as it was at Save.
  const json saved = functions::project;
  const std::string path = path_in_workdir("session.json");
  save_as(path);

  // The file must hold exactly the dumped record. This is an ASSERT because everything after it
  // depends on that file.
  ASSERT_EQ(file("session.json"), json_text::dump(saved));
  EXPECT_EQ(title(), path);
  EXPECT_EQ(functions::project, saved);  // Save changes nothing in the record

  // New empties the session first, so whatever is found after Open must have come from the file.
  functions::open_project("New", ".");
  // Set after New, which clears this flag too; set earlier, it would not show that Open clears it.
  functions::update_app_state([](json& state) { state["render_state"] = true; });
  open(path);

  EXPECT_EQ(title(), path);
  // Save left the record untouched, so the path enters it only at Open. That is why the queue and
  // the render list are compared one by one and not the whole record with saved.
  EXPECT_EQ(functions::project["open_project"], path);
  EXPECT_EQ(functions::project["que"], saved["que"]);
  EXPECT_EQ(functions::project["Que_list"], saved["Que_list"]);
  EXPECT_EQ(keys(functions::project["Que_list"]), keys(saved["Que_list"]));
  EXPECT_EQ(functions::project["save_file"], "");
  EXPECT_EQ(functions::project["app_rendering"], false);
  // row_id is the number the next row will get: three rows make it 4, and an empty table has 1.
  EXPECT_EQ(functions::row_id, 4);
  EXPECT_TRUE(ticked(1));
  EXPECT_FALSE(ticked(2));
  EXPECT_TRUE(ticked(3));
  EXPECT_EQ(row_texts(1)[1], "name 1");
  // The label shows a text frame list as it is and joins an array with ", ", so ["1", "40", "50"]
  // reads "1, 40, 50". The toggle button keeps the array itself as its state.
  EXPECT_EQ(tk::cget(row(1, "frame_list_"), "text"), "Animation");
  EXPECT_EQ(tk::cget(row(2, "frame_list_"), "text"), "7");
  EXPECT_EQ(tk::cget(row(3, "frame_list_"), "text"), "1, 40, 50");
  EXPECT_EQ(*tk::get_value(row(3, "toggle_btn"), "state"), json::array({"1", "40", "50"}));
  EXPECT_EQ(*tk::get_value(row(2, "render_status_"), "tag"), "/p/two.blend");
  // Open clears the render flag and writes nothing after its reset.
  EXPECT_EQ(read_json_file(workdir->path() / functions::kAppStateFile)["render_state"], false);
  // The opened queue lives in memory at this point; the settings file still has the empty one from
  // the reset until something such as save_project_data() writes it.
  EXPECT_EQ(read_json_file(workdir->path() / functions::kSettingsFile)["que"], json::object());
  EXPECT_EQ(file(functions::kScratchFile),
            R"({"save_file": "", "open_project": "temp.json", "que": {}, )"
            R"("app_rendering": false, "Que_list": {}})");
}

TEST_F(SessionFilesTest, SaveAppendsJsonUnlessTheNameEndsInLowerCaseJson) {
  // Each pair is the name answered in the dialog and the name of the file that must result. The
  // ending is matched with its case and only at the very end, so "upper.JSON" and "other.json.txt"
  // both get ".json" added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain.json"},
      {"kept.json", "kept.json"},
      {"upper.JSON", "upper.JSON.json"},
      {"other.json.txt", "other.json.txt.json"},
  };
  for (const auto& [answer, written] : cases) {
    SCOPED_TRACE(answer);
    save_as(path_in_workdir(answer));
    EXPECT_EQ(file(written), json_text::dump(functions::project));
    EXPECT_EQ(title(), path_in_workdir(written));
  }
  // The name as typed must not appear as a second file beside the one with the ending.
  EXPECT_FALSE(fs::exists(workdir->path() / "plain"));
  EXPECT_FALSE(fs::exists(workdir->path() / "upper.JSON"));

  auto asked = dialogs.calls_of("tk_getSaveFile");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].option("-title"), "Save Session");
  // A Tcl list with one element, itself a pair of label and pattern, hence the doubled braces.
  EXPECT_EQ(asked[0].option("-filetypes"), "{{session file} *.json}");
  // Save passes no starting folder, unlike Open, which hands its dialog the recent one.
  EXPECT_EQ(asked[0].options.count("-initialdir"), 0u);
}

TEST_F(SessionFilesTest, SaveAfterStartUpWritesTheEmptySession) {
  save_as(path_in_workdir("empty"));
  EXPECT_EQ(file("empty.json"), file(functions::kScratchFile));
}

TEST_F(SessionFilesTest, CancelledSaveDoesNothing) {
  const auto before = fs::directory_iterator(workdir->path());
  // A directory iterator can be walked only once, so the listing is stored before the save is
  // tried.
  std::vector<fs::path> files_before(fs::begin(before), fs::end(before));
  save_as("");
  std::vector<fs::path> files_after(fs::directory_iterator(workdir->path()), {});
  EXPECT_EQ(files_after.size(), files_before.size());
  EXPECT_EQ(title(), "Untitled");
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
}

TEST_F(SessionFilesTest, SaveToAPathThatCannotBeWrittenSaysWhyAndKeepsTheTitle) {
  // A directory that already has the name of the file makes opening it for writing fail, while the
  // other case fails because its parent folder does not exist.
  fs::create_directory(workdir->path() / "folder.json");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path_in_workdir("missing/session.json"), "No such file or directory"},
      {path_in_workdir("folder.json"), "directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    // Forgets the boxes of the previous case, so the count of one below belongs to this path
    // alone.
    dialogs.calls.clear();
    save_as(path);
    auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-icon"), "error");
    EXPECT_EQ(boxes[0].option("-title"), "Error Saving Session");
    EXPECT_NE(boxes[0].option("-message").find(path), std::string::npos);
    EXPECT_NE(boxes[0].option("-message").find(reason), std::string::npos);
    // A failed save must not make the window claim the path as the current session.
    EXPECT_EQ(title(), "Untitled");
  }
  EXPECT_TRUE(fs::is_directory(workdir->path() / "folder.json"));
}

TEST_F(SessionFilesTest, NewEmptiesTheSessionAndKeepsThePage) {
  three_rows();
  // Picks a page other than the render page, since a cancelled Open switches to that one and New
  // must not.
  functions::select_tab(0, addresses::notebook());
  functions::update_app_state([](json& state) { state["render_state"] = true; });
  std::vector<std::string> header = table_children();
  // The table's first 11 widgets are its header, created before any row. Cutting the list there
  // leaves what New should keep.
  header.resize(11);

  functions::open_project("New", ".");

  // New writes the title in lower case, while the program starts with "Untitled"; the two
  // spellings are distinct values.
  EXPECT_EQ(title(), "untitled");
  EXPECT_EQ(functions::project, functions::empty_session());
  EXPECT_EQ(functions::row_id, 1);
  EXPECT_EQ(table_children(), header);
  EXPECT_EQ(selected_page(), addresses::page("home"));
  EXPECT_EQ(file(functions::kScratchFile), json_text::dump(functions::empty_session()));
  json state = read_json_file(workdir->path() / functions::kAppStateFile);
  EXPECT_EQ(state["render_state"], false);
  json settings = read_json_file(workdir->path() / functions::kSettingsFile);
  EXPECT_EQ(settings["Que_list"], json::object());
  EXPECT_EQ(settings["que"], json::object());
  // The Blender path is a setting of the program and not part of the session, so it outlives the
  // reset of the queue.
  EXPECT_EQ(settings["blend_app"], fake_blender());
}

// The record of failed projects belongs to the queue it was made for: Clear
// All, New and Open start without it, so that a project added again shows no
// old failure.
TEST_F(SessionFilesTest, OldFailuresGoWithTheQueue) {
  three_rows();
  // The Open case below needs a session file, and it has to be written before Clear All and New
  // empty the queue.
  save_as(path_in_workdir("saved.json"));
  const std::vector<std::pair<std::string, std::function<void()>>> resets = {
      {"Clear All", [] { functions::clear_all(kTable); }},
      {"New", [] { functions::open_project("New", "."); }},
      {"Open", [this] { open(path_in_workdir("saved.json")); }},
  };
  for (const auto& [name, reset] : resets) {
    SCOPED_TRACE(name);
    // Put back in every round, because the reset before it has already removed the record.
    functions::update_settings([](json& s) { s["failed"] = {{"/p/one.blend", "crashed"}}; });
    reset();
    const json* failed = functions::failures(functions::read_settings());
    // No record and an empty record both count as no failures. The streamed *failed is evaluated
    // only when the check fails, and then the pointer is not null.
    EXPECT_TRUE(!failed || failed->empty()) << *failed;
  }
}

TEST_F(SessionFilesTest, NewAfterOpenGoesBackToTheScratchFile) {
  // The values "x", "y" and true are there to be overruled: Open must set these three keys itself
  // and not take them from the file.
  write_file(workdir->path() / "s.json",
             R"({"save_file": "x", "open_project": "y", "que": {}, "app_rendering": true, )"
             R"("Que_list": {}})");
  open(path_in_workdir("s.json"));
  EXPECT_EQ(functions::project["open_project"], path_in_workdir("s.json"));
  EXPECT_EQ(functions::project["save_file"], "");
  EXPECT_EQ(functions::project["app_rendering"], false);
  EXPECT_EQ(functions::row_id, 1);
  EXPECT_EQ(table_children().size(), 11u);

  functions::open_project("New", ".");
  EXPECT_EQ(title(), "untitled");
  // The session is tied to the scratch file again, both in memory and in the settings file checked
  // next.
  EXPECT_EQ(functions::project["open_project"], "temp.json");
  EXPECT_EQ(read_json_file(workdir->path() / functions::kSettingsFile)["open_project"],
            "temp.json");
}

TEST_F(SessionFilesTest, OpenNumbersRowsFromOneInTheFilesOrder) {
  three_rows();
  invoke(row(2, "close_row"));  // a gap: rows 1 and 3 remain
  save_as(path_in_workdir("gap.json"));
  // Added after the save, so this row is not in the file and must be gone after Open.
  put_row(4, "/p/four.blend");

  open(path_in_workdir("gap.json"));

  // The file holds two projects, so they become rows 1 and 2 and the next number is 3. The former
  // row 3 is now "#2" but keeps its own name, "name 3".
  EXPECT_EQ(functions::row_id, 3);
  EXPECT_EQ(row_texts(1)[0], "#1");
  EXPECT_EQ(row_texts(1)[1], "name 1");
  EXPECT_EQ(row_texts(2)[0], "#2");
  EXPECT_EQ(row_texts(2)[1], "name 3");
  EXPECT_FALSE(tk::exists(row(3, "check_btn")));
  EXPECT_FALSE(tk::exists(row(4, "check_btn")));
  // 11 header widgets plus 11 for each of the two rows, 33 in all; leftovers of the old rows would
  // raise the count.
  EXPECT_EQ(table_children().size(), 11u + 2 * 11u);
}

TEST_F(SessionFilesTest, OpenTheScratchFileLikeAnySessionFile) {
  three_rows();
  functions::write_json(functions::kScratchFile, functions::project);
  const json saved = functions::project;
  // Open also resets the scratch file to the empty session, so it has to read the chosen file
  // before that reset. In the other order it would load an empty queue here.
  open(path_in_workdir(functions::kScratchFile));
  EXPECT_EQ(functions::project["que"], saved["que"]);
  EXPECT_EQ(functions::project["Que_list"], saved["Que_list"]);
  EXPECT_EQ(functions::row_id, 4);
}

TEST_F(SessionFilesTest, CancelledOpenSelectsTheRenderPageAndEmptiesRecentFolder) {
  three_rows();
  functions::select_tab(0, addresses::notebook());
  // The snapshot covers neither the selected page nor the recent folder, the two things a
  // cancelled Open does change.
  const Snapshot before = snapshot();

  open("");

  EXPECT_EQ(selected_page(), addresses::render_page());
  EXPECT_EQ(functions::recent_folder, "");
  EXPECT_TRUE(snapshot() == before);
  auto asked = dialogs.calls_of("tk_getOpenFile");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].option("-title"), "Open Session");
  EXPECT_EQ(asked[0].option("-filetypes"), "{{session file} *.json}");
  EXPECT_EQ(asked[0].option("-initialdir"), "//");
}

TEST_F(SessionFilesTest, OpenRemembersTheFolderOfTheChosenFile) {
  fs::create_directory(workdir->path() / "sessions");
  // A file with just these two keys is enough for Open; the other keys of the record may be
  // absent.
  write_file(workdir->path() / "sessions/s.json", R"({"que": {}, "Que_list": {}})");
  open(path_in_workdir("sessions/s.json"));
  EXPECT_EQ(functions::recent_folder, path_in_workdir("sessions"));
  // Cancelling empties the recent folder, but the dialog has been given its starting folder by
  // then, and index 1 below picks this second call.
  open("");
  EXPECT_EQ(dialogs.calls_of("tk_getOpenFile")[1].option("-initialdir"),
            path_in_workdir("sessions"));
}

// Names with characters beyond U+FFFF, which Tk's dialogs hand out as
// surrogate pairs, reach Blender's command line, the session file's name and
// Open as the real UTF-8 names of the files.
TEST_F(SessionFilesTest, NamesBeyondTheBasicPlaneSurviveAddSaveAndOpen) {
  // One character in four UTF-8 bytes, which takes two surrogates in UTF-16.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const fs::path folder = workdir->path() / ("shots_" + emoji);
  fs::create_directory(folder);
  // Adds a two-byte character as well. The escape \xA8 ends at the "n" only because that is no hex
  // digit; a following letter from a to f would be read as part of it.
  const std::string blend = (folder / ("sc\xC3\xA8ne_" + emoji + ".blend")).string();
  add(blend);
  ASSERT_TRUE(functions::project["que"].contains(blend)) << functions::project.dump();
  ASSERT_EQ(blender_runs().size(), 1u);
  // The first argument after the program name must be the file's name, byte for byte.
  EXPECT_EQ(blender_runs()[0][1], blend);
  EXPECT_EQ(functions::recent_folder, folder.string());

  const std::string session = (folder / ("session_" + emoji)).string();
  save_as(session);
  EXPECT_TRUE(fs::exists(session + ".json"));
  EXPECT_EQ(title(), session + ".json");

  functions::open_project("New", ".");
  open(session + ".json");
  EXPECT_EQ(title(), session + ".json");
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
  EXPECT_TRUE(functions::project["que"].contains(blend));
  EXPECT_EQ(row_texts(1)[1], functions::project["que"][blend]["project_name"]);
}

// What Blender tells of a project beyond the row's keys, and the project's
// own render settings, stay with its entry through Add, Save, Open and the
// copy of the queue that Render hands to Blender.
TEST_F(SessionFilesTest, AnEntrysFurtherKeysSurviveAddSaveOpenAndRender) {
  const json told = {
      {"scenes", json::array({{{"name", "Scene"}, {"frames", json::array({1, 5})},
                               {"cameras", json::array({"Camera", "Side"})},
                               {"view_layers", json::array({"ViewLayer"})}}})},
      {"file_format", "PNG"}, {"resolution", json::array({32, 24})}, {"resolution_percentage", 100},
      {"samples", 16}, {"device", "GPU"}};
  // The fake Blender runs as a child process and gets the extra keys through its environment. The
  // variable is removed right after Add so that later runs do not report them too.
  setenv("FAKE_BLENDER_RECORD_EXTRA", told.dump().c_str(), 1);
  add("/p/shot.blend");
  unsetenv("FAKE_BLENDER_RECORD_EXTRA");
  ASSERT_TRUE(functions::project["que"].contains("/p/shot.blend")) << functions::project.dump();
  json& entry = functions::project["que"]["/p/shot.blend"];
  for (const auto& [key, value] : told.items()) EXPECT_EQ(entry[key], value) << key;
  // The reported keys hold a "frames" of their own, but inside "scenes", so it must not replace
  // the one the row shows.
  EXPECT_EQ(entry["frames"], "250 (1 to 250)") << "the row's own keys stay as they were";
  entry["overrides"] = {{"camera", "Side"}, {"resolution_percentage", 50}, {"device", "CPU"}};
  // entry refers into functions::project, which New replaces, so the comparison needs a copy taken
  // before that.
  const json kept = entry;

  save_as(path_in_workdir("session.json"));
  functions::open_project("New", ".");
  open(path_in_workdir("session.json"));
  EXPECT_EQ(functions::project["que"]["/p/shot.blend"], kept);
  // The opened row shows that the project has settings of its own.
  EXPECT_TRUE(tk::cget(functions::rows_of(kTable).at(0).at(2), "text").starts_with("\xe2\x9a\x99 "));
  // Writes the queue to the settings file, from which Open had cleared it.
  functions::save_project_data();
  EXPECT_EQ(read_json_file(workdir->path() / functions::kSettingsFile)["que"]["/p/shot.blend"], kept);
}

TEST_F(SessionFilesTest, OpenOfAFileThatIsNoSessionFileKeepsEverything) {
  // The delimiter j is needed because the frames text ends in a parenthesis followed by a quote,
  // which would close a plain raw string.
  const std::string entry =
      R"j({"project_name": "n", "frames": "249 (1 to 250)", "animation": true, )j"
      R"("frame_list": "Animation", "render_engine": "CYCLES", "output_folder": "/o", )"
      R"("status": false, "render_status": "waiting", "blender_app": "b"})";
  // Joins text instead of building JSON, so a case can put any value, of the wrong kind too, in
  // place of the queue or the render list.
  auto session = [](const std::string& que, const std::string& list = "{}") {
    return R"({"save_file": "", "open_project": "temp.json", "que": )" + que +
           R"(, "app_rendering": false, "Que_list": )" + list + "}";
  };
  // Makes a session with one project that is complete but for the given key.
  auto without = [&](const std::string& key) {
    json e = json::parse(entry);
    e.erase(key);
    return session(json{{"/p/x.blend", e}}.dump());
  };
  // The cases go from text that is no JSON, through JSON of the wrong shape, to entries that lack
  // a key or have an unusable frame list: 5 is no list, and [1, 2] holds numbers where strings are
  // wanted. In the last one, cutting the entry's closing brace makes room for the extra key, and
  // "}}" then closes entry and queue.
  const std::vector<std::string> contents = {
      "",
      "not json at all",
      R"({"que": {}, "Que_list": {})",
      "[1, 2]",
      "null",
      R"({"Que_list": {}})",
      R"({"que": {}})",
      R"({"que": [], "Que_list": {}})",
      R"({"que": {}, "Que_list": ["/p/x.blend"]})",
      session(R"({"/p/x.blend": "entry"})"),
      without("project_name"),
      without("frames"),
      without("frame_list"),
      without("render_engine"),
      without("output_folder"),
      without("status"),
      session(R"({"/p/x.blend": )" + entry + "}", R"({"/p/x.blend": 5})"),
      session(R"({"/p/x.blend": )" + entry + "}", R"({"/p/x.blend": [1, 2]})"),
      // Whole in every checked key, but an extra key nested far too deep.
      session(R"({"/p/x.blend": )" + entry.substr(0, entry.size() - 1) + R"(, "deep": )" +
              std::string(30000, '[') + std::string(30000, ']') + "}}"),
  };
  // A filled table and a set render flag give a wrongly started Open something to destroy; with an
  // empty session its reset could pass unnoticed.
  three_rows();
  functions::update_app_state([](json& state) { state["render_state"] = true; });
  const Snapshot before = snapshot();
  const std::string path = path_in_workdir("bad.json");
  for (const auto& content : contents) {
    // Cut to 300 characters because the nested case is more than 60000 long.
    SCOPED_TRACE(content.substr(0, 300));
    write_file(path, content);
    dialogs.calls.clear();
    open(path);
    auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-icon"), "error");
    EXPECT_EQ(boxes[0].option("-title"), "Error Opening Session");
    EXPECT_NE(boxes[0].option("-message").find(path), std::string::npos);
    EXPECT_TRUE(snapshot() == before);
  }
  // A file removed between the dialog and the read is no session file either.
  dialogs.calls.clear();
  open(path_in_workdir("gone.json"));
  EXPECT_EQ(dialogs.calls_of("tk_messageBox").size(), 1u);
  EXPECT_TRUE(snapshot() == before);
  // The same file made whole opens.
  write_file(path, session(R"({"/p/x.blend": )" + entry + "}", R"({"/p/x.blend": ["1"]})"));
  // Shows that the entry used above is acceptable when complete, so the refusals came from the
  // defect in each case. One project leaves row_id at 2.
  open(path);
  EXPECT_EQ(title(), path);
  EXPECT_EQ(functions::row_id, 2);
}

}  // namespace
