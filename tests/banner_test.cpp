// The banner slider: which pictures are drawn, the label, and the rotation
// that shows the next picture every ten seconds and wraps around.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "main_ui.h"
#include "tk/tk.h"
#include "widgets/banner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Each test gets its own Tk interpreter and a temporary working directory that starts without
// img/slider_imgs, so the relative paths the widgets read lead only to files the test put there.
// The path under test runs from banner_list, which picks files, through img_obj_list, which makes
// the shared rotation list, to change_banner, which sets the label's image and schedules the next
// step. Rotation tests swap out Tcl's after, read the scheduled command from a Tcl list and run it
// by hand, so no test waits ten seconds. The last class starts the whole program instead.
class Banner : public ::testing::Test {
 protected:
  void SetUp() override { tk::init(); }
  void TearDown() override { tk::shutdown(); }

  void make_files(const std::vector<std::string>& names) {
    fs::create_directories("img/slider_imgs");
    // The files are empty: choosing pictures goes by name alone, so tests built on this helper
    // must not expect a decoded image.
    for (const auto& name : names) write_file("img/slider_imgs/" + name, "");
  }
  static std::string slider_path(const std::string& name) {
    return (fs::path("img") / "slider_imgs" / name).string();
  }
  // Replaces Tcl's `after` so that a test sees what is scheduled and runs it
  // when it likes.
  void record_after() {
    // Call this once per interpreter, as a second rename would fail because ::real_after already
    // exists. It must also run before the change_banner call whose timer is to be recorded.
    tk::eval(
        "set ::after_calls {}; rename after ::real_after;"
        " proc after {args} {lappend ::after_calls $args}");
  }
  std::vector<std::string> after_calls() {
    return tk::call_list({"set", "::after_calls"});
  }

  TempWorkdir workdir{false};
};

TEST_F(Banner, DrawsTenDistinctEligiblePicturesInRandomOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("b" + std::to_string(i) + ".jpg");
  make_files(names);
  std::set<std::vector<std::string>> orders;
  std::set<std::string> seen;
  // One draw takes 10 of 12 files. If all are equally likely, a given file is left out of one draw
  // with a chance of 1/6 and out of all 20 with (1/6)^20, so the checks after the loop practically
  // cannot fail by bad luck.
  for (int draw = 0; draw < 20; ++draw) {
    auto list = widgets::banner_list();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 10u);
    for (const auto& path : list) {
      EXPECT_EQ(fs::path(path).parent_path(), fs::path("img") / "slider_imgs");
      seen.insert(path);
    }
    orders.insert(list);
  }
  EXPECT_GT(orders.size(), 1u);
  EXPECT_EQ(seen.size(), 12u);  // over many draws every picture comes up
}

TEST_F(Banner, OnlyJpegPngAndJpgInAnyCaseAreEligibleAndFewerAreAllUsed) {
  // Only the last extension counts: f.jpg.txt is a .txt file and g has none. Three eligible names
  // are fewer than the usual ten, so the draw must return exactly those three.
  make_files({"A.JPG", "b.Jpeg", "c.png", "d.gif", "e.bmp", "f.jpg.txt", "g"});
  auto list = widgets::banner_list();
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()),
            (std::set<std::string>{slider_path("A.JPG"), slider_path("b.Jpeg"),
                                   slider_path("c.png")}));
  EXPECT_EQ(widgets::show_random_banner().empty(), false);
}

TEST_F(Banner, RotationShowsEachPictureForTenSecondsAndWraps) {
  std::string label = tk::create("label", ".", "banner_slider");
  std::vector<tk::Photo> photos;
  // The photos are ready in memory, so the paths set below need not exist on disk.
  for (unsigned char shade : {10, 120, 240}) {
    const unsigned char pixel[4] = {shade, shade, shade, 255};
    photos.push_back(tk::Photo::from_rgba(1, 1, pixel));
  }
  auto list = std::make_shared<widgets::RotationList>();
  list->paths = {"a.jpg", "b.jpg", "c.jpg"};
  list->photos = photos;
  // One slot per picture, keeping this vector as long as paths and photos.
  list->prefetched.resize(3);
  record_after();

  // Starting at index 1 of 3 brings the wrap in early: the images shown are 1, 2, 0, 1.
  widgets::change_banner(".", label, list, 1);
  std::vector<std::string> shown = {tk::cget(label, "image")};
  for (int step = 0; step < 3; ++step) {
    auto calls = after_calls();
    // Each step must add exactly one after call. An after cancel would be recorded as well and
    // would break this count.
    ASSERT_EQ(calls.size(), static_cast<size_t>(step + 1));
    // Each recorded entry is itself a list of delay and command, so lindex takes out one entry and
    // call_list splits it in two.
    auto call = tk::call_list({"lindex", calls, step});
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], "10000");
    tk::call({call[1]});
    shown.push_back(tk::cget(label, "image"));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{photos[1].name(), photos[2].name(),
                                             photos[0].name(), photos[1].name()}));
}

// Without pictures the banner's place says why, in the window.
TEST_F(Banner, WithoutPicturesTheBannerSaysWhyAndKeepsItsPlace) {
  std::string problem;
  EXPECT_TRUE(widgets::banner_list(&problem).empty());  // no folder at all
  EXPECT_TRUE(problem.starts_with("Could not read img/slider_imgs: ")) << problem;
  // The text after the prefix comes from the system and differs between platforms, so the test
  // only asks that there is some.
  EXPECT_GT(problem.size(), std::string("Could not read img/slider_imgs: ").size());
  EXPECT_EQ(widgets::show_random_banner(), "");
  std::string layer = tk::create("frame", ".", "layer_0");
  tk::pack(layer);
  widgets::slider(layer);
  std::string label = tk::child(layer, "banner_slider");
  EXPECT_EQ(tk::cget(label, "text"), problem);
  // Tk ignores a label's text while it has an image unless compound is set; center draws the text
  // over the image.
  EXPECT_EQ(tk::cget(label, "compound"), "center");
  // The layer has to go before the second half can create layer_0 again under the same name.
  tk::destroy(layer);

  make_files({"only.gif"});
  EXPECT_TRUE(widgets::banner_list(&problem).empty());
  EXPECT_EQ(problem, "No banner pictures in img/slider_imgs");

  layer = tk::create("frame", ".", "layer_0");
  tk::pack(layer);
  widgets::slider(layer);
  label = tk::child(layer, "banner_slider");
  record_after();
  // An empty rotation list must leave the label alone and schedule nothing, or the explanation
  // would vanish and a timer would run for no picture.
  widgets::change_banner(".", label, widgets::img_obj_list(widgets::banner_list()), 0);
  tk::update();
  EXPECT_TRUE(after_calls().empty());
  EXPECT_EQ(tk::cget(label, "text"), problem);
  // Measured in pixels, as with a picture, not in characters.
  EXPECT_LT(std::stoi(tk::call({"winfo", "reqwidth", label})), 1300);
  // Tk counts a text label's size in characters and lines, but an image label's in pixels. Read as
  // 1200 characters by 300 lines, the label would far exceed these limits, which leave about 100
  // pixels for borders.
  EXPECT_LT(std::stoi(tk::call({"winfo", "reqheight", label})), 400);
}

TEST_F(Banner, TheLabelShowsAPictureAtItsOwnSize) {
  fs::create_directories("img/slider_imgs");
  fs::copy_file(source_dir() / "assets/img/slider_imgs/01_render_with_blender.jpg",
                "img/slider_imgs/one.jpg");
  std::string layer = tk::create("frame", ".", "layer_0");
  widgets::slider(layer);
  std::string label = tk::child(layer, "banner_slider");
  EXPECT_EQ(tk::cget(label, "width"), "1200");
  EXPECT_EQ(tk::cget(label, "height"), "300");
  EXPECT_EQ(tk::cget(label, "anchor"), "center");
  // Before the first change_banner the label holds a 500 by 100 image, smaller than the 1200 by
  // 300 space kept for the banner.
  EXPECT_EQ(tk::call({"image", "width", tk::cget(label, "image")}), "500");
  EXPECT_EQ(tk::call({"image", "height", tk::cget(label, "image")}), "100");

  auto photos = widgets::img_obj_list(widgets::banner_list());
  ASSERT_EQ(photos->photos.size(), 1u);
  widgets::change_banner(".", label, photos, 0);
  tk::Photo own = photos->photos[0];
  EXPECT_EQ(tk::cget(label, "image"), own.name());
  // Not scaled: the picture keeps its own pixel size.
  EXPECT_EQ(own.width(), 1200);
  EXPECT_EQ(own.height(), 300);
}

// A picture is decoded only when its turn approaches: while the picture
// before it is shown. Once decoded it is kept, so the next round shows the
// same photo without loading the file again.
TEST_F(Banner, EachPictureIsDecodedWhileThePreviousOneShowsAndThenKept) {
  fs::create_directories("img/slider_imgs");
  const std::vector<std::string> names = {"01_render_with_blender.jpg", "03_animation.png",
                                          "05_overnight.jpg"};
  std::vector<std::string> paths;
  for (const auto& name : names) {
    fs::copy_file(source_dir() / "assets/img/slider_imgs" / name, "img/slider_imgs/" + name);
    paths.push_back(slider_path(name));
  }
  std::string label = tk::create("label", ".", "banner_slider");
  record_after();
  auto list = widgets::img_obj_list(paths);
  EXPECT_FALSE(list->photos[0]);  // nothing made before the first step
  widgets::change_banner(".", label, list, 0);
  // The first picture has no predecessor during which it could be prepared, so change_banner
  // itself must have it ready on return.
  EXPECT_TRUE(list->photos[0]);
  EXPECT_FALSE(list->photos[1]);
  EXPECT_FALSE(list->photos[2]);

  std::vector<std::string> first_round;
  for (int step = 0; step < 3; ++step) {
    // The image is read before the next step runs, so the three passes collect pictures 0, 1 and
    // 2. The third command then wraps to picture 0, where the second round begins.
    first_round.push_back(tk::cget(label, "image"));
    auto call = tk::call_list({"lindex", after_calls(), step});
    tk::call({call.at(1)});
  }
  EXPECT_EQ(first_round, (std::vector<std::string>{list->photos[0].name(), list->photos[1].name(),
                                                   list->photos[2].name()}));
  // The files are gone; the second round still shows every picture.
  fs::remove_all("img/slider_imgs");
  // Recorded calls 0 to 2 were used up by the first round, so this one goes on with 3 to 5; step -
  // 3 maps them back to pictures 0 to 2.
  for (int step = 3; step < 6; ++step) {
    EXPECT_EQ(tk::cget(label, "image"), first_round[step - 3]);
    auto call = tk::call_list({"lindex", after_calls(), step});
    tk::call({call.at(1)});
  }
}

class StartWithoutBannerFolder : public AppTest {
  void before_start() override { fs::remove_all("img/slider_imgs"); }
};

// A missing folder may cost the pictures but not the start: the banner label and the home page
// must both exist.
TEST_F(StartWithoutBannerFolder, TheProgramStillStarts) {
  std::string label = addresses::banner();
  EXPECT_TRUE(tk::exists(label));
  EXPECT_TRUE(tk::exists(addresses::page("home")));
}

}  // namespace
