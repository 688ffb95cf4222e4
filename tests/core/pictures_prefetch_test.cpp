// Prefetching: a decode takes what the background thread decoded, exactly as
// it would have decoded it, and never a picture of another working directory.
#include "core/pictures.h"
#include "core/prefetched.h"

#include "files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using pictures::Size;
using testing_support::TempWorkdir;

namespace {

void copy_asset(const std::string& asset, const std::string& to) {
  fs::copy_file(testing_support::source_dir() / "assets/img" / asset, to,
                fs::copy_options::overwrite_existing);
}

TEST(PicturesPrefetch, DecodesTakeWhatWasPrefetchedAsTheyWouldDecodeIt) {
  TempWorkdir dir(false);
  copy_asset("slider_imgs/01_render_with_blender.jpg", "banner.jpg");
  copy_asset("icons/render_btn.png", "button.png");
  const std::vector<pictures::Request> requests = {
      {"banner.jpg", std::nullopt}, {"button.png", Size{150, 50}},
      {"banner.jpg", Size{500, 100}}, {"button.png", Size{150, 50}},  // wanted twice
      {"missing.jpg", Size{40, 30}}};
  std::vector<std::optional<pictures::Picture>> expected;
  ::testing::internal::CaptureStderr();
  for (const auto& r : requests) expected.push_back(pictures::decode(r.path, r.size));
  pictures::prefetch(requests);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    auto picture = pictures::decode(requests[i].path, requests[i].size);
    ASSERT_EQ(picture.has_value(), expected[i].has_value());
    if (!picture) continue;
    EXPECT_EQ(picture->width, expected[i]->width);
    EXPECT_EQ(picture->height, expected[i]->height);
    EXPECT_TRUE(picture->rgba == expected[i]->rgba);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Once for the direct decode, once for the prefetch: never twice for one.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(PicturesPrefetch, APictureOfAnotherWorkingDirectoryIsNeverTaken) {
  std::optional<TempWorkdir> first(std::in_place, false);
  copy_asset("icons/close_icon.png", "icon.png");
  pictures::prefetch({{"icon.png", std::nullopt}});
  // Another start, in another folder, with another picture under that name.
  first.reset();
  TempWorkdir second(false);
  copy_asset("icons/render_btn.png", "icon.png");
  auto picture = pictures::decode("icon.png", std::nullopt);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300);  // render_btn.png, not the 60-pixel close icon
}

// Two takes of one picture that both wait while the background thread decodes
// it: a picture asked for once serves the first and leaves the second to
// decode for itself; asked for twice, it serves both.
TEST(PicturesPrefetch, TakesWaitingForOnePictureGetItAsOftenAsItWasAskedFor) {
  for (const int asked : {1, 2}) {
    SCOPED_TRACE(asked);
    std::mutex mutex;
    std::condition_variable changed;
    bool decoding = false, finish = false;
    pictures::Prefetched table([&](const pictures::Request& r) {
      std::unique_lock lock(mutex);
      decoding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return finish; });
      pictures::Picture picture;
      picture.width = r.size->width;
      picture.height = r.size->height;
      picture.rgba.assign(static_cast<size_t>(picture.width) * picture.height * 4, 200);
      return std::optional(picture);
    });
    const pictures::Request request{"slow.png", Size{3, 2}};
    table.add(std::vector(asked, request));
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return decoding; });  // the background thread has it
    }
    bool taken[2] = {};
    std::optional<pictures::Picture> pictures[2];
    std::thread first([&] { taken[0] = table.take(request, pictures[0]); });
    std::thread second([&] { taken[1] = table.take(request, pictures[1]); });
    while (table.waiting() < 2) std::this_thread::yield();
    {
      std::lock_guard lock(mutex);
      finish = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(taken[0] + taken[1], asked);
    for (int i = 0; i < 2; ++i) {
      if (!taken[i]) continue;
      SCOPED_TRACE(i);
      ASSERT_TRUE(pictures[i]);
      EXPECT_EQ(pictures[i]->width, 3);
      EXPECT_EQ(pictures[i]->height, 2);
      EXPECT_EQ(pictures[i]->rgba.size(), 24u);
    }
    std::optional<pictures::Picture> none;
    EXPECT_FALSE(table.take(request, none)) << "served more takes than asked for";
  }
}

}  // namespace
