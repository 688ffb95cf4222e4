// Edit > Preferences: the dialog shows the stored Blender executable, says
// when it cannot run, and changes it through the locate dialog.
#include "render_table_fixture.h"

#include "functions/preferences.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// These are Tk widget paths. The later ones are built on the dialog's own path, so the dialog must
// be open before any of them can be queried or invoked.
const std::string kDialog = functions::kPreferencesDialog;
const std::string kPathEntry = kDialog + ".blender.path";
const std::string kNote = kDialog + ".blender.note";
const std::string kChange = kDialog + ".blender.change";

// The helpers keep no copy of anything: each call asks the live widgets or reads the settings file
// again, so a test can compare what is shown with what is stored after every action.
class PreferencesTest : public RenderTableTest {
 protected:
  // Goes the way a user does: the main window names its menu bar, the bar's Edit entry names its
  // submenu, and the entry there is invoked by its label. The closing update handles pending
  // events, so the dialog is laid out before a test looks at it.
  void open_from_menu() {
    std::string bar = tk::cget(".", "menu");
    tk::call({tk::call({bar, "entrycget", "Edit", "-menu"}), "invoke", "Preferences"});
    tk::update();
  }
  static std::string shown_path() { return tk::call({kPathEntry, "get"}); }
  static std::string note() { return tk::cget(kNote, "text"); }
  // Reads the file rather than the program's memory, so a change that was never written to disk
  // fails the test.
  static json stored() { return read_json_file("settings.json")["blend_app"]; }
};

TEST_F(PreferencesTest, ShowsTheStoredBlenderAndWhetherItRuns) {
  // Pairs a stored path with the note it must bring: one that runs gives an empty note, while an
  // empty path and a missing file have different texts.
  const std::pair<std::string, std::string> cases[] = {
      {fake_blender(), ""},
      {"", "No Blender executable is stored yet: press Change... to locate it."},
      {"/gone/blender",
       "This file does not exist or cannot be run: press Change... to locate Blender again."},
  };
  for (const auto& [blender, expected_note] : cases) {
    SCOPED_TRACE(blender);
    set_blender(blender);
    open_from_menu();
    ASSERT_TRUE(tk::exists(kDialog));
    EXPECT_EQ(tk::call({"wm", "title", kDialog}), "Preferences");
    EXPECT_EQ(shown_path(), blender);
    EXPECT_EQ(tk::cget(kPathEntry, "state"), "readonly");
    EXPECT_EQ(note(), expected_note);
    // Without this the next pass would raise the dialog already open, which was filled from the
    // previous path.
    tk::destroy(kDialog);
  }
  // A missing or empty path is reported by the note alone; showing it opens no file picker or
  // message box.
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(PreferencesTest, ChangeStoresThePickedBlenderAndCancelKeepsIt) {
  open_from_menu();
  open_from_menu();  // a second choice of the entry raises the same dialog
  auto windows = tk::children(".");
  // The main window has children of other kinds too, such as its menu, so only those of class
  // Toplevel are counted.
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                          [](const std::string& w) {
                            return tk::call({"winfo", "class", w}) == "Toplevel";
                          }),
            1);

  tk::call({kChange, "invoke"});  // cancelled
  EXPECT_EQ(stored(), fake_blender());
  EXPECT_EQ(shown_path(), fake_blender());

  // The folder name has a space, so the path must survive as one word through the picker, the
  // settings file and the launch. The folders are made first because copy_file does not create
  // them.
  fs::path other = workdir->path() / "blender 4.1" / "blender";
  fs::create_directories(other.parent_path());
  fs::copy_file(fake_blender(), other);
  // The answer has to be in place before the button is invoked, since the picker is asked during
  // that call.
  dialogs.answer("tk_getOpenFile", other.string());
  tk::call({kChange, "invoke"});

  // Two calls are expected: the cancelled one, then the answered one. The first is checked below
  // because it was made while the fake Blender was still stored.
  auto locates = dialogs.calls_of("tk_getOpenFile");
  ASSERT_EQ(locates.size(), 2u);
  // The dialog opens on the Blender in use.
  EXPECT_EQ(locates[0].option("-title"), "Select Blender Installation");
  EXPECT_EQ(locates[0].option("-initialfile"), "fake_blender.py");
  EXPECT_EQ(stored(), other.string());
  EXPECT_EQ(shown_path(), other.string());
  EXPECT_EQ(note(), "");
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());

  // What Preferences stored is what the next add runs.
  add("/p/scene.blend");
  ASSERT_EQ(blender_runs().size(), 1u);
  // The first index picks the run, the second the program at the head of its command line.
  EXPECT_EQ(blender_runs()[0][0], other.string());
}

TEST_F(PreferencesTest, EscapeAndCloseShutTheDialog) {
  for (const bool escape : {true, false}) {
    open_from_menu();
    ASSERT_TRUE(tk::exists(kDialog));
    if (escape) {
      // A key goes to the window that has the focus: on a loaded machine the
      // new dialog may not have it yet.
      tk::call({"focus", "-force", kPathEntry});
      // Lets the focus change take effect before the key event is generated.
      tk::update();
      tk::call({"event", "generate", kPathEntry, "<Escape>"});
    } else {
      tk::call({kDialog + ".close", "invoke"});
    }
    // The wait ends as soon as the dialog is gone; if it never goes, the test fails after five
    // seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tk::exists(kDialog) && std::chrono::steady_clock::now() < deadline) {
      // Sleeping alone would not close anything: pending events run only when Tk is given the
      // chance to handle them.
      tk::update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(tk::exists(kDialog)) << (escape ? "Escape" : "Close");
  }
  // An error inside an event callback does not reach the code that caused the event, so it is
  // looked for here.
  EXPECT_TRUE(tk::background_errors().empty());
}

// The farm section: what Apply stores under "farm", and the fields it
// refuses with a note while storing nothing.
TEST_F(PreferencesTest, FarmSectionStoresWhereRenderRuns) {
  open_from_menu();
  const std::string farm = kDialog + ".farm";
  EXPECT_NE(tk::cget(farm + ".help", "text").find("storage that the cluster's nodes see under the same paths"),
            std::string::npos);
  // Chooses where to render, replaces the four fields, presses Apply and returns the resulting
  // note. Each name in the list is also the last part of a widget path.
  auto fill = [&](const std::string& where, const std::string& partition, const std::string& blender,
                  const std::string& per_task, const std::string& options) {
    tk::call({farm + "." + where, "invoke"});
    for (const auto& [name, value] : {std::pair{"partition", partition}, {"blender", blender},
                                      {"frames_per_task", per_task}, {"sbatch_options", options}}) {
      // Insert adds to the text already there, so the field is emptied first: "2" put before an
      // old "4" would read "24".
      tk::call({farm + "." + name, "delete", "0", "end"});
      tk::call({farm + "." + name, "insert", "0", value});
    }
    tk::call({farm + ".apply", "invoke"});
    return tk::cget(farm + ".note", "text");
  };
  EXPECT_EQ(fill("slurm", "render", "/opt/blender", "0", ""), "Frames per task must be a whole number of 1 or more.");
  EXPECT_EQ(fill("slurm", "render", "/opt/blender", "2x", ""), "Frames per task must be a whole number of 1 or more.");
  EXPECT_EQ(fill("slurm", "render", "", "2", ""), "Name the Blender executable on the cluster's nodes.");
  // Covers long options with a value and short ones with the value attached or absent. Each
  // follows an acceptable --time=10, so checking only the first word would miss it.
  for (const std::string taken : {"--output=/x", "-o/x", "--array=1-3", "-a", "--chdir=/", "--wrap=true"})
    EXPECT_EQ(fill("slurm", "render", "/opt/blender", "2", "--time=10 " + taken),
              "The option " + taken + " is set by the program; remove it from the extra sbatch options.");
  EXPECT_EQ(fill("slurm", "render", "/opt/blender", "2", "--time=10 --wait"),
            "The option --wait would make sbatch wait for the whole job; remove it from the extra sbatch options.");
  // None of the refused attempts above may leave even a partial section behind.
  EXPECT_FALSE(read_json_file("settings.json").contains("farm"));

  // Near misses of the refused options must pass: -A differs from -a only in case, and --account
  // only starts like --array.
  EXPECT_EQ(fill("slurm", "gpu nodes", "/opt/blender 3/blender", "4", "--time=10 --qos=low -A lab --account=x"), "Saved.");
  // The frame count must be stored as the number 4; the text "4" would not compare equal.
  EXPECT_EQ(read_json_file("settings.json")["farm"],
            json::parse(R"({"kind": "slurm", "partition": "gpu nodes", "blender": "/opt/blender 3/blender",
                           "frames_per_task": 4, "sbatch_options": "--time=10 --qos=low -A lab --account=x"})"));
  // Opened again, the dialog shows what is stored.
  tk::destroy(kDialog);
  open_from_menu();
  EXPECT_EQ(tk::call({farm + ".frames_per_task", "get"}), "4");
  // An empty Blender path, refused above for slurm, is accepted for local rendering.
  EXPECT_EQ(fill("local", "gpu nodes", "", "4", ""), "Saved.");
  EXPECT_EQ(read_json_file("settings.json")["farm"]["kind"], "local");
}

// The unattended section: Apply stores the four settings under
// "unattended", and refuses values that are not whole numbers in range with
// a note, storing nothing.
TEST_F(PreferencesTest, UnattendedSectionStoresHowARunLooksAfterItself) {
  open_from_menu();
  const std::string section = kDialog + ".unattended";
  // What is stored is shown; a missing key shows the defaults.
  EXPECT_EQ(tk::call({section + ".retries", "get"}), "2");
  EXPECT_EQ(tk::call({section + ".stall_seconds", "get"}), "1800");
  EXPECT_EQ(tk::call({section + ".frames_per_blender", "get"}), "0");
  // Works like the farm section's helper, except that the choice is made last, by the button named
  // after it.
  auto fill = [&](const std::string& retries, const std::string& stall, const std::string& per_blender,
                  const std::string& when_done) {
    for (const auto& [name, value] :
         {std::pair{"retries", retries}, {"stall_seconds", stall}, {"frames_per_blender", per_blender}}) {
      tk::call({section + "." + name, "delete", "0", "end"});
      tk::call({section + "." + name, "insert", "0", value});
    }
    tk::call({section + ".when_done." + when_done, "invoke"});
    tk::call({section + ".apply", "invoke"});
    return tk::cget(section + ".note", "text");
  };
  // Each row has one bad value beside two good ones, so the note must name the right field.
  // Besides values just out of range, the rows try empty text, a leading space, a fraction, a plus
  // sign and a number too large for 64 bits.
  const std::tuple<const char*, const char*, const char*, const char*> refused[] = {
      {"-1", "1800", "0", "Retries must be a whole number from 0 to 100."},
      {"101", "1800", "0", "Retries must be a whole number from 0 to 100."},
      {"", "1800", "0", "Retries must be a whole number from 0 to 100."},
      {" 2", "1800", "0", "Retries must be a whole number from 0 to 100."},
      {"2", "0", "0", "The stall limit must be a whole number from 1 to 604800."},
      {"2", "1.5", "0", "The stall limit must be a whole number from 1 to 604800."},
      {"2", "99999999999999999999", "0", "The stall limit must be a whole number from 1 to 604800."},
      {"2", "1800", "ten", "Frames per Blender must be a whole number from 0 to 1000000."},
      {"2", "1800", "+5", "Frames per Blender must be a whole number from 0 to 1000000."},
  };
  for (const auto& [retries, stall, per_blender, note] : refused)
    EXPECT_EQ(fill(retries, stall, per_blender, "sleep"), note) << retries << "|" << stall << "|" << per_blender;
  EXPECT_FALSE(read_json_file("settings.json").contains("unattended"));

  // Zero retries is the lowest value allowed, so it must be saved and not taken for a missing one.
  EXPECT_EQ(fill("0", "90", "25", "shutdown"), "Saved.");
  EXPECT_EQ(read_json_file("settings.json")["unattended"],
            json::parse(R"({"retries": 0, "stall_seconds": 90, "frames_per_blender": 25, "when_done": "shutdown"})"));
  // Opened again, the dialog shows what is stored.
  tk::destroy(kDialog);
  open_from_menu();
  EXPECT_EQ(tk::call({section + ".stall_seconds", "get"}), "90");
  // A second Apply must replace the stored values: retries goes from 0 to 3.
  EXPECT_EQ(fill("3", "90", "25", "nothing"), "Saved.");
  EXPECT_EQ(read_json_file("settings.json")["unattended"]["when_done"], "nothing");
  EXPECT_EQ(read_json_file("settings.json")["unattended"]["retries"], 3);
}

}  // namespace
