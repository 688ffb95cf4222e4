// The Tk layer: data is never run as script, callbacks and data go with
// their widget, errors in handlers stop at the handler.
#include "app_fixture.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <tk.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

class TkLayer : public ::testing::Test {
 protected:
  void SetUp() override { tk::init(); }
  void TearDown() override { tk::shutdown(); }
  testing_support::TempWorkdir dir{false};
};

TEST_F(TkLayer, DataIsShownAsItselfAndRunsNothing) {
  std::string marker = (dir.path() / "ran").string();
  const std::string texts[] = {"[exec touch " + marker + "]", "$env(HOME)", "{unbalanced",
                               "a\\b \"quoted\" ; -x"};
  for (const auto& text : texts) {
    std::string label = tk::create("label", ".", "", {{"text", text}});
    EXPECT_EQ(tk::cget(label, "text"), text);
    tk::call({"wm", "title", ".", text});
    EXPECT_EQ(tk::call({"wm", "title", "."}), text);
    // A widget name made from data (no dots: those separate path parts).
    std::string named = tk::create("frame", ".", "w " + text);
    EXPECT_TRUE(tk::exists(named));
    EXPECT_EQ(tk::parent(named), ".");
    tk::set_value(named, "tag", text);
    EXPECT_EQ(*tk::get_value(named, "tag"), text);
  }
  tk::update();
  EXPECT_FALSE(fs::exists(marker));
}

// Tcl keeps characters beyond U+FFFF as surrogate pairs; whatever Tcl hands
// back, from a widget, its own string commands, the file system, a variable or
// a callback's arguments, reaches the program in real UTF-8.
TEST_F(TkLayer, CharactersBeyondTheBasicPlaneCrossInRealUtf8) {
  const std::string text = "emoji_\xF0\x9F\x98\x80 clef \xF0\x9D\x84\x9E caf\xC3\xA9";
  std::string label = tk::create("label", ".", "", {{"text", text}});
  EXPECT_EQ(tk::cget(label, "text"), text);
  EXPECT_EQ(tk::call({"string", "range", "x" + text, 1, "end"}), text);
  EXPECT_EQ(tk::call_list({"list", text, "b"}), (std::vector<std::string>{text, "b"}));
  const std::string var = tk::variable(label, text);
  EXPECT_EQ(tk::get_var(var), tk::call({"string", "range", text, 0, "end"}));
  std::vector<std::string> seen;
  std::string command = tk::command([&](const auto& args) { seen = args; }, label);
  tk::call({"eval", std::vector<std::string>{command, "x" + text}});
  EXPECT_EQ(seen, (std::vector<std::string>{"x" + text}));
  // A name the file system holds comes back as the same bytes, and a name
  // given to Tcl reaches the same file.
  const fs::path file = dir.path() / ("emoji_\xF0\x9F\x98\x80.json");
  std::ofstream(file) << "{}";
  EXPECT_EQ(tk::call_list({"glob", "-directory", dir.path().string(), "*.json"}),
            std::vector<std::string>{file.string()});
  EXPECT_EQ(tk::call({"file", "size", file.string()}), "2");
}

TEST_F(TkLayer, CallbacksAndDataGoWithTheirWidget) {
  std::string button = tk::create("button", ".", "b");
  int pressed = 0;
  std::string command = tk::command([&](const auto&) { ++pressed; }, button);
  tk::configure(button, {{"command", command}});
  tk::set_value(button, "state", "Animation");
  tk::call({button, "invoke"});
  EXPECT_EQ(pressed, 1);

  tk::destroy(button);
  EXPECT_EQ(tk::call({"info", "commands", command}), "");
  // A new widget under the same path starts without the old data.
  tk::create("button", ".", "b");
  EXPECT_EQ(tk::get_value(button, "state"), nullptr);
}

// A widget's command, with or without the words Tk adds, goes with the widget.
TEST_F(TkLayer, AWidgetsCommandRunsAndGoesWithIt) {
  std::string button = tk::create("button", ".", "b");
  int pressed = 0;
  tk::on_command(button, [&] { ++pressed; });
  tk::call({button, "invoke"});
  EXPECT_EQ(pressed, 1);
  std::string bar = tk::create("ttk::scrollbar", ".", "bar");
  std::vector<std::string> seen;
  tk::on_command(bar, [&](const auto& args) { seen = args; });
  const std::vector<std::string> commands = {tk::cget(button, "command"), tk::cget(bar, "command")};
  tk::call({"eval", std::vector<std::string>{commands[1], "moveto", "0.5"}});
  EXPECT_EQ(seen, (std::vector<std::string>{"moveto", "0.5"}));

  tk::destroy(button);
  tk::destroy(bar);
  for (const auto& command : commands) EXPECT_EQ(tk::call({"info", "commands", command}), "");
}

TEST_F(TkLayer, CallbackMayDestroyItsOwnWidget) {
  std::string button = tk::create("button", ".", "self");
  std::string seen;
  tk::configure(button, {{"command", tk::command([&, button](const auto&) {
                                        tk::destroy(button);
                                        seen = "still running";
                                      }, button)}});
  tk::call({button, "invoke"});
  EXPECT_EQ(seen, "still running");
  EXPECT_FALSE(tk::exists(button));
}

TEST_F(TkLayer, PhotosAreDeletedWithTheirOwner) {
  size_t before = tk::call_list({"image", "names"}).size();
  std::string label = tk::create("label", ".", "pic");
  std::vector<unsigned char> pixels(4 * 4 * 4, 255);
  tk::show_photo(label, "image", tk::Photo::from_rgba(4, 4, pixels.data()));
  tk::show_photo(label, "image", tk::Photo::from_rgba(4, 4, pixels.data()));
  EXPECT_EQ(tk::call_list({"image", "names"}).size(), before + 1);
  EXPECT_EQ(tk::cget(label, "image"), tk::get_photo(label, "image").name());
  tk::destroy(label);
  EXPECT_EQ(tk::call_list({"image", "names"}).size(), before);
}

// The program answers Tk's colour requests on a TrueColor screen itself
// (window_system_posix.cpp): each answer must be the X server's own, and
// freeing them must not reach the server, which would refuse it and end the
// program through Xlib's error handler.
TEST_F(TkLayer, ColoursOfATrueColorScreenAreTheServersOwn) {
  Display* display = Tk_Display(Tk_MainWindow(tk::interp()));
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  if (visual->c_class != TrueColor || visual->red_mask != 0xFF0000 || visual->bits_per_rgb != 8)
    GTEST_SKIP() << "no 24-bit TrueColor screen";
  auto* server_alloc = reinterpret_cast<Status (*)(Display*, Colormap, XColor*)>(
      dlsym(RTLD_NEXT, "XAllocColor"));
  auto* server_free = reinterpret_cast<int (*)(Display*, Colormap, unsigned long*, int,
                                               unsigned long)>(dlsym(RTLD_NEXT, "XFreeColors"));
  ASSERT_TRUE(server_alloc && server_free);
  const Colormap colormap = DefaultColormap(display, screen);
  // Channel values at and around the steps of 8 bits, the ends, and a spread.
  std::vector<unsigned short> values = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x101, 0x7FFF, 0x8000,
                                        0x8080, 0xFEFF, 0xFF00, 0xFF7F, 0xFFFE, 0xFFFF};
  for (unsigned v = 0; v < 0x10000; v += 997) values.push_back(static_cast<unsigned short>(v));
  for (size_t i = 0; i < values.size(); ++i) {
    XColor asked{};
    asked.red = values[i];
    asked.green = values[(i + 5) % values.size()];
    asked.blue = values[(i + 11) % values.size()];
    XColor ours = asked, servers = asked;
    ASSERT_TRUE(XAllocColor(display, colormap, &ours));
    ASSERT_TRUE(server_alloc(display, colormap, &servers));
    EXPECT_EQ(ours.pixel, servers.pixel) << std::hex << asked.red << " " << asked.green << " "
                                         << asked.blue;
    EXPECT_EQ(ours.red, servers.red);
    EXPECT_EQ(ours.green, servers.green);
    EXPECT_EQ(ours.blue, servers.blue);
    server_free(display, colormap, &servers.pixel, 1, 0);
  }
  // Widgets show the colours asked for; their colours and a photo's colour
  // table are freed as the widgets and the photo go.
  std::string frame = tk::create("frame", ".", "swatch",
                                 {{"bg", "#123456"}, {"width", 40}, {"height", 40}});
  std::string label = tk::create("label", ".", "picture");
  std::vector<unsigned char> pixels(8 * 8 * 4, 200);
  tk::show_photo(label, "image", tk::Photo::from_rgba(8, 8, pixels.data()));
  tk::pack(frame);
  tk::pack(label);
  tk::call({"update"});
  Tk_Window swatch = Tk_NameToWindow(tk::interp(), frame.c_str(), Tk_MainWindow(tk::interp()));
  ASSERT_TRUE(swatch);
  XImage* image = XGetImage(display, Tk_WindowId(swatch), 20, 20, 1, 1, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x123456u);
  XDestroyImage(image);
  tk::destroy(frame);
  tk::destroy(label);
  tk::call({"update"});
  XSync(display, False);
  EXPECT_TRUE(tk::background_errors().empty());
}

// An opaque picture, on a screen that allows it, is an image of the
// program's own kind: widgets show its pixels, it answers `get` and `data`
// as a photo of the same pixels does, and it goes with its last handle or
// its command.
TEST_F(TkLayer, OpaquePicturesShowTheirPixelsAndAnswerAsPhotosDo) {
  Display* display = Tk_Display(Tk_MainWindow(tk::interp()));
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  if (visual->c_class != TrueColor || visual->red_mask != 0xFF0000 || visual->bits_per_rgb != 8)
    GTEST_SKIP() << "no 24-bit TrueColor screen";
  const int width = 7, height = 5;
  pictures::Bytes rgba(width * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgba[(y * width + x) * 4];
      p[0] = static_cast<unsigned char>(30 * x), p[1] = static_cast<unsigned char>(50 * y);
      p[2] = static_cast<unsigned char>(200 + 5 * x), p[3] = 255;
    }
  const std::vector<unsigned char> pixels(rgba.begin(), rgba.end());
  const size_t images = tk::call_list({"image", "names"}).size();
  {
    tk::Photo picture = tk::Photo::from_opaque(width, height, std::move(rgba));
    tk::Photo photo = tk::Photo::from_rgba(width, height, pixels.data(), true);
    EXPECT_EQ(tk::call({"image", "type", picture.name()}), "opaque_picture");
    EXPECT_EQ(tk::call({"image", "width", picture.name()}), "7");
    EXPECT_EQ(tk::call({"image", "height", picture.name()}), "5");
    EXPECT_EQ(tk::call({picture.name(), "data"}), tk::call({photo.name(), "data"}));
    EXPECT_EQ(tk::call({picture.name(), "get", 6, 4}), tk::call({photo.name(), "get", 6, 4}));
    EXPECT_EQ(tk::call({picture.name(), "transparency", "get", 0, 0}), "0");
    EXPECT_THROW(tk::call({picture.name(), "get", 7, 0}), tk::Error);

    // Two widgets show it; one goes and the other still shows it.
    const tk::Options bare = {{"bd", 0}, {"padx", 0}, {"pady", 0}, {"highlightthickness", 0}};
    std::vector<std::string> labels;
    for (const char* name : {"first", "second"}) {
      labels.push_back(tk::create("label", ".", name, bare));
      tk::show_photo(labels.back(), "image", picture);
      tk::pack(labels.back());
    }
    auto shown = [&](const std::string& label, int x, int y) {
      tk::call({"update"});
      Tk_Window window =
          Tk_NameToWindow(tk::interp(), label.c_str(), Tk_MainWindow(tk::interp()));
      XImage* image = XGetImage(display, Tk_WindowId(window), x, y, 1, 1, AllPlanes, ZPixmap);
      const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
      if (image) XDestroyImage(image);
      return pixel;
    };
    EXPECT_EQ(shown(labels[0], 6, 4), 0xB4C8E6u);  // 30*6, 50*4, 200+5*6
    tk::destroy(labels[0]);
    EXPECT_EQ(shown(labels[1], 3, 2), 0x5A64D7u);
    tk::destroy(labels[1]);
  }
  EXPECT_EQ(tk::call_list({"image", "names"}).size(), images);

  // Its command deleted, the image goes too, and its handle lets go quietly.
  pictures::Bytes more(4 * 4 * 4, 255);
  tk::Photo renamed = tk::Photo::from_opaque(4, 4, std::move(more));
  tk::call({"rename", renamed.name(), ""});
  EXPECT_EQ(tk::call_list({"image", "names"}).size(), images);
  EXPECT_TRUE(tk::background_errors().empty());
}

TEST_F(TkLayer, ErrorsInHandlersAreReportedAndTheWindowGoesOn) {
  std::string button = tk::create("button", ".", "bad");
  tk::configure(button, {{"command", tk::command([](const auto&) {
                                        throw std::runtime_error("handler failed");
                                      }, button)}});
  EXPECT_NO_THROW(tk::call({button, "invoke"}));
  tk::update();
  ASSERT_FALSE(tk::background_errors().empty());
  EXPECT_EQ(tk::background_errors().back(), "handler failed");
  EXPECT_TRUE(tk::exists("."));
  EXPECT_THROW(tk::call({"no_such_command"}), tk::Error);
}

// Start-up holds work back until the window has been drawn; the work then
// runs in the order given, a piece that fails stopping only itself, and
// afterwards (as without the hold) at once.
TEST_F(TkLayer, WorkAfterTheFirstViewWaitsForTheWindowThenRunsInOrder) {
  std::vector<std::string> ran;
  tk::after_first_view([&] { ran.push_back("unheld"); });
  EXPECT_EQ(ran, std::vector<std::string>{"unheld"});

  // Drawn in steps, as the main window's body is: a label shown by a canvas
  // in a frame.
  const std::string outer = tk::create("frame", ".", "outer");
  tk::pack(outer, {{"fill", "both"}, {"expand", 1}});
  const std::string canvas = tk::create("canvas", outer, "canvas");
  tk::pack(canvas, {{"fill", "both"}, {"expand", 1}});
  const std::string shown = tk::create("label", canvas, "shown", {{"text", "shown"}});
  tk::call({canvas, "create", "window", 0, 0, "-window", shown, "-anchor", "nw"});
  tk::bind(".", tk::kFirstViewEvent, [&](const auto&) { ran.push_back("first view"); });
  const std::string input_methods = tk::call({"tk", "useinputmethods"});
  tk::defer_until_first_view();
  EXPECT_EQ(tk::call({"tk", "useinputmethods"}), "0");
  tk::after_first_view([&] {
    // The window's children are on screen too, not only the window.
    ran.push_back("mapped " + tk::call({"winfo", "ismapped", shown}));
    tk::after_first_view([&] { ran.push_back("added"); });
  });
  tk::after_first_view([] { throw std::runtime_error("a failing piece"); });
  tk::after_first_view([&] { ran.push_back("second"); });
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_TRUE(tk::first_view_deferred());
  for (int turn = 0; turn < 100 && tk::first_view_deferred(); ++turn) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(tk::first_view_deferred());
  EXPECT_EQ(ran, (std::vector<std::string>{"unheld", "first view", "mapped 1", "second", "added"}));
  // Input methods, off while the work was held, are back as they were.
  EXPECT_EQ(tk::call({"tk", "useinputmethods"}), input_methods);
  ASSERT_FALSE(tk::background_errors().empty());
  EXPECT_NE(tk::background_errors().back().find("a failing piece"), std::string::npos);
  tk::after_first_view([&] { ran.push_back("later"); });
  EXPECT_EQ(ran.back(), "later");
}

// The input method, held back while a start-up builds its first view, is
// Tk's once the held work has run: a dead key then composes with the next.
TEST(TkInputMethod, DeadKeysComposeOnceTheHeldWorkHasRun) {
  testing_support::TempWorkdir dir{false};
  tk::init(tk::Startup::kFirstViewFirst);
  Display* display = Tk_Display(Tk_MainWindow(tk::interp()));
  // A keycode of the test's display that has no key on it becomes a dead
  // acute accent.
  int first = 0, last = 0, per_code = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* map = XGetKeyboardMapping(display, first, last - first + 1, &per_code);
  int spare = 0;
  for (int code = last; code >= first && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && map[(code - first) * per_code + i] == NoSymbol;
    if (empty) spare = code;
  }
  XFree(map);
  ASSERT_NE(spare, 0);
  KeySym dead = XK_dead_acute;
  XChangeKeyboardMapping(display, spare, 1, &dead, 1);
  XSync(display, False);

  const std::string entry = tk::create("entry", ".", "typed");
  tk::pack(entry);
  tk::after_first_view([] {});
  for (int turn = 0; turn < 100 && tk::first_view_deferred(); ++turn) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(tk::first_view_deferred());
  tk::call({"focus", "-force", entry});
  tk::update();
  // Typed at the X server, as a keyboard does (keys made with `event
  // generate` never reach an input method).
  for (KeySym key : {XK_dead_acute, XK_e}) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
  }
  XSync(display, False);
  for (int turn = 0; turn < 10; ++turn) {
    tk::update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tk::call({entry, "get"}), "\u00e9");
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, spare, 1, &none, 1);
  tk::shutdown();
}

TEST_F(TkLayer, VariablesAndTimers) {
  std::string owner = tk::create("frame", ".", "owner");
  std::string var = tk::variable(owner, 0);
  tk::set_var(var, 1);
  EXPECT_EQ(tk::get_var(var), "1");
  tk::destroy(owner);
  EXPECT_EQ(tk::call({"info", "exists", var}), "0");

  bool fired = false;
  tk::after(1, [&] {
    fired = true;
    tk::quit();
  });
  tk::main_loop();
  EXPECT_TRUE(fired);
}

// A cancelled timer takes its command and closure with it; cancelling one
// that has run, or cancelling twice, changes nothing.
TEST_F(TkLayer, ACancelledTimerLeavesNothingBehind) {
  auto closure = std::make_shared<int>(0);
  const std::string id = tk::after(60000, [closure] { ++*closure; });
  const std::string command = tk::call_list({"after", "info", id}).at(0);
  ASSERT_EQ(tk::call({"info", "commands", command}), command);
  EXPECT_EQ(closure.use_count(), 2);
  tk::cancel_after(id);
  EXPECT_EQ(tk::call({"after", "info"}), "");
  EXPECT_EQ(tk::call({"info", "commands", command}), "");
  EXPECT_EQ(closure.use_count(), 1);
  EXPECT_NO_THROW(tk::cancel_after(id));

  bool ran = false;
  const std::string done = tk::after(0, [&] { ran = true; });
  tk::update();
  ASSERT_TRUE(ran);
  EXPECT_NO_THROW(tk::cancel_after(done));
}

}  // namespace
