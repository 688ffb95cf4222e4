// The files that carry one start's request to the working directory's open
// window: the lock that tells whether a window is open, requests taken once
// and in order, a damaged request still asking for the window, and a request
// withdrawn when the window ends without taking it.
#include "core/single_window.h"

#include "files.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

using Requests = std::vector<std::vector<std::string>>;

TEST(WindowHandover, TheOpenWindowTakesEachRequestOnceInOrder) {
  TempWorkdir dir(false);
  single_window::Claim window = single_window::claim();
  ASSERT_TRUE(window.lock);
  EXPECT_FALSE(window.other_window);
  const single_window::Claim later = single_window::claim();
  EXPECT_FALSE(later.lock);
  EXPECT_TRUE(later.other_window);

  // Nobody takes them here: each hand-over waits out its time and leaves the
  // request for the window that holds the folder.
  EXPECT_TRUE(single_window::hand_over({"/p/a.blend", "/p/b c.blend"}, std::chrono::milliseconds(100)));
  EXPECT_TRUE(single_window::hand_over({}, std::chrono::milliseconds(100)));
  write_file(fs::path(single_window::kRequestFolder) / "999999999999999_1_1.json", "{not json");
  EXPECT_EQ(single_window::take_requests(),
            (Requests{{"/p/a.blend", "/p/b c.blend"}, {}, {}}));
  EXPECT_EQ(single_window::take_requests(), Requests{});

  // The window ends: the folder is free again.
  window.lock.reset();
  EXPECT_TRUE(single_window::claim().lock);
}

TEST(WindowHandover, ARequestNobodyTakesIsWithdrawnWhenNoWindowHoldsTheFolder) {
  TempWorkdir dir(false);
  EXPECT_FALSE(single_window::hand_over({"/p/a.blend"}, std::chrono::seconds(10)));
  EXPECT_EQ(single_window::take_requests(), Requests{});
}

}  // namespace
