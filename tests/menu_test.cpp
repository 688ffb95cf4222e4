// The menu bar: its three menus with their entries, the entries that do
// nothing, and Exit ending the event loop.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <package_info.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;

namespace {

class Menu : public testing_support::AppTest {
 protected:
  std::string menubar() { return tk::cget(".", "menu"); }
  // The menu of cascade `label`.
  std::string menu(const std::string& label) {
    return tk::call({menubar(), "entrycget", label, "-menu"});
  }
  // Each entry as its label, "---" for a separator or "~~~" for a tear-off
  // line, top to bottom.
  std::vector<std::string> entries(const std::string& m) {
    std::vector<std::string> out;
    std::string last = tk::call({m, "index", "end"});
    for (int i = 0; last != "none" && i <= std::stoi(last); ++i) {
      std::string type = tk::call({m, "type", i});
      out.push_back(type == "separator" ? "---"
                    : type == "tearoff" ? "~~~"
                                        : tk::call({m, "entrycget", i, "-label"}));
    }
    return out;
  }
};

TEST_F(Menu, ThreeMenusWithTheirEntriesAndNoTearOff) {
  std::string bar = menubar();
  ASSERT_FALSE(bar.empty());
  // The bar keeps Tk's default tear-off entry, which a menu bar never shows.
  auto cascades = entries(bar);
  std::erase(cascades, "~~~");
  EXPECT_EQ(cascades, (std::vector<std::string>{"File", "Edit", "Help"}));
  for (const auto& label : cascades) EXPECT_EQ(tk::call({bar, "type", label}), "cascade");

  const std::vector<std::pair<std::string, std::vector<std::string>>> menus = {
      {"File", {"New", "Open", "Save", "---", "Exit"}},
      {"Edit", {"Clear Queue", "Preferences", "---", "Cut"}},
      {"Help", {"Help Index", "About..."}}};
  for (const auto& [label, expected] : menus) {
    SCOPED_TRACE(label);
    std::string m = menu(label);
    EXPECT_EQ(tk::cget(m, "tearoff"), "0");
    EXPECT_EQ(entries(m), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == "---") continue;
      EXPECT_EQ(tk::call({m, "type", static_cast<int>(i)}), "command");
      EXPECT_EQ(tk::call({m, "entrycget", static_cast<int>(i), "-state"}), "normal");
    }
  }
  // Every File entry does something, and so do Edit > Preferences and
  // Help > About...
  for (const char* label : {"New", "Open", "Save", "Exit"})
    EXPECT_NE(tk::call({menu("File"), "entrycget", label, "-command"}), "") << label;
  EXPECT_NE(tk::call({menu("Edit"), "entrycget", "Preferences", "-command"}), "");
  EXPECT_NE(tk::call({menu("Help"), "entrycget", "About...", "-command"}), "");
}

TEST_F(Menu, AccessKeysAreDistinctLettersAndFileEntriesShowTheirShortcuts) {
  // The underlined letter of each menu and entry, as Alt and the menus show them.
  auto key = [](const std::string& m, const std::string& entry) {
    const std::string label = tk::call({m, "entrycget", entry, "-label"});
    const int at = std::stoi(tk::call({m, "entrycget", entry, "-underline"}));
    return at >= 0 && at < static_cast<int>(label.size()) ? std::tolower(label[at]) : 0;
  };
  for (const auto& [m, labels] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {menubar(), {"File", "Edit", "Help"}},
           {menu("File"), {"New", "Open", "Save", "Exit"}},
           {menu("Edit"), {"Clear Queue", "Preferences", "Cut"}},
           {menu("Help"), {"Help Index", "About..."}}}) {
    std::set<int> seen;
    for (const auto& label : labels) {
      const int letter = key(m, label);
      EXPECT_NE(letter, 0) << label;
      EXPECT_TRUE(seen.insert(letter).second) << label << " shares its access key";
    }
  }
  for (const auto& [label, shortcut] : std::vector<std::pair<std::string, std::string>>{
           {"New", "Ctrl+N"}, {"Open", "Ctrl+O"}, {"Save", "Ctrl+S"}})
    EXPECT_EQ(tk::call({menu("File"), "entrycget", label, "-accelerator"}), shortcut);
}

TEST_F(Menu, CtrlOAndCtrlSAskForTheSessionFileAsTheirEntriesDo) {
  // Pressed over the window: the same dialogs as File > Open and File > Save.
  tk::call({"focus", "-force", "."});
  for (const auto& [keys, dialog] : std::vector<std::pair<std::string, std::string>>{
           {"<Control-Key-o>", "tk_getOpenFile"},
           {"<Control-Key-O>", "tk_getOpenFile"},
           {"<Control-Key-s>", "tk_getSaveFile"}}) {
    SCOPED_TRACE(keys);
    dialogs.calls.clear();
    tk::call({"event", "generate", ".", keys, "-when", "now"});
    tk::update();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].command, dialog);
  }
}

TEST_F(Menu, AboutShowsTheProgramAndItsVersion) {
  tk::call({menu("Help"), "invoke", "About..."});
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].command, "tk_messageBox");
  EXPECT_EQ(dialogs.calls[0].option("-title"), "About Render Manager");
  EXPECT_NE(dialogs.calls[0].option("-message").find("Version " RM_VERSION_TEXT),
            std::string::npos);
}

TEST_F(Menu, EntriesWithoutACommandChangeNothing) {
  // A stand-in row in the render table, so that a cleared table would show.
  std::string table = addresses::render_table();
  tk::grid(tk::create("label", table, "row_label1", {{"text", "1"}}), {{"row", 1}, {"column", 1}});
  tk::call({addresses::notebook(), "select", 1});

  auto snapshot = [&] {
    std::vector<std::string> s = tk::children(table);
    s.push_back(tk::call({addresses::notebook(), "select"}));
    s.push_back(tk::call({"wm", "title", "."}));
    s.push_back(tk::cget(addresses::status_line(), "text"));
    for (const char* file : {"settings.json", "app_state.json", "temp.json"})
      s.push_back(testing_support::read_file(workdir->path() / file));
    return s;
  };
  auto before = snapshot();
  for (const auto& [label, entry] : std::vector<std::pair<std::string, std::string>>{
           {"Edit", "Clear Queue"}, {"Edit", "Cut"}, {"Help", "Help Index"}}) {
    std::string m = menu(label);
    EXPECT_EQ(tk::call({m, "entrycget", entry, "-command"}), "") << entry;
    tk::call({m, "invoke", entry});
    tk::update();
    EXPECT_EQ(snapshot(), before) << entry;
  }
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_TRUE(tk::background_errors().empty());
}

TEST_F(Menu, ExitEndsTheEventLoopAndLeavesTheRenderFlag) {
  // Exit while a render runs: the flag belongs to Blender's run and stays.
  testing_support::write_file(workdir->path() / "app_state.json", R"({"render_state": true})");
  std::string file = menu("File");
  bool timed_out = false;
  tk::after(0, [file] { tk::call({file, "invoke", "Exit"}); });
  tk::after(10000, [&] {
    timed_out = true;
    tk::quit();
  });
  tk::main_loop();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(testing_support::read_file(workdir->path() / "app_state.json"),
            R"({"render_state": true})");
  EXPECT_TRUE(dialogs.calls.empty());
}

}  // namespace
