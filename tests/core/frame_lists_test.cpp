// Frame lists in each of their texts: typed by the user, shown in a row,
// given to Blender, and the range text a queue entry keeps.
#include "core/frame_lists.h"

#include <gtest/gtest.h>

namespace {

using Frames = std::vector<std::string>;

TEST(FrameLists, ParsesTypedListsAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    std::optional<Frames> frames;
  };
  const std::vector<Case> cases = {
      {"1", Frames{"1"}},
      {"1, 40,50-52", Frames{"1", "40", "50", "51", "52"}},
      {" 7 - 9 ", Frames{"7", "8", "9"}},
      {"5-5", Frames{"5"}},
      {"007,3,3", Frames{"007", "3", "3"}},  // kept as typed, repeats too
      {"0-2", Frames{"0", "1", "2"}},
      {"", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"1 2", std::nullopt},      // a blank inside a number
      {"-3", std::nullopt},       // no negative frames
      {"3-1", std::nullopt},      // a range that ends before it starts
      {"1-2-3", std::nullopt},
      {"1.5", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no frame number
      // Nothing above the last frame Blender renders, which it would clamp.
      {"1048574", Frames{"1048574"}},
      {"0001048574", Frames{"0001048574"}},
      {"1048575", std::nullopt},
      {"1048570-1048580", std::nullopt},
      {"1234567890", std::nullopt},
      {"1-1234567890", std::nullopt},
      {"1-100000", Frames()},          // exactly the most frames one list holds
      {"1-100001", std::nullopt},
      {"0-99999,1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = frame_lists::parse(c.text);
    ASSERT_EQ(got.has_value(), c.frames.has_value());
    if (!got) continue;
    if (c.frames->empty()) {
      EXPECT_EQ(got->size(), frame_lists::kMaxFrames);
      EXPECT_EQ(got->back(), "100000");
    } else {
      EXPECT_EQ(*got, *c.frames);
    }
  }
}

TEST(FrameLists, TheFirstNumberAboveBlendersRangeIsNamedAsTyped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1,1048574", ""}, {"1, 2000000-2000002", "2000000"}, {"00001048575", "00001048575"},
      {"7-99999999999999999999", "99999999999999999999"}, {"x", ""}};
  for (const auto& [text, above] : cases) EXPECT_EQ(frame_lists::first_above_blender_range(text), above) << text;
}

TEST(FrameLists, CompactTextWritesRunsOfThreeOrMoreAsRanges) {
  struct Case {
    Frames frames;
    std::string separator, text;
  };
  const std::vector<Case> cases = {
      {{}, ",", ""},
      {{"1", "2"}, ",", "1,2"},
      {{"1", "2", "3"}, ",", "1-3"},
      {{"1", "5", "10", "11", "12", "20"}, ", ", "1, 5, 10-12, 20"},
      {{"3", "2", "1"}, ",", "3,2,1"},               // only rising runs
      {{"1", "2", "2", "3"}, ",", "1,2,2,3"},
      {{"08", "09", "10"}, ",", "08,09,10"},         // texts as typed are not numbers
      {{"x", "1", "2", "3", "y"}, ",", "x,1-3,y"},
      {{"999999998", "999999999", "1000000000"}, ",", "999999998,999999999,1000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_lists::compact(c.frames, c.separator), c.text);
}

TEST(FrameLists, BlendersListTakesEveryElementAsText) {
  EXPECT_EQ(frame_lists::blender_list(json::parse(R"(["1", "5", "10"])")), "1,5,10");
  // Hand-written session files may hold numbers or quoted texts.
  EXPECT_EQ(frame_lists::blender_list(json::parse(R"([3, "\"4\"", 2.0])")), "3,4,2.0");
  EXPECT_EQ(frame_lists::blender_list(json::array()), "");
  // Runs in Blender's own range form, however long the animation.
  json long_list = json::array({"2", "4"});
  for (int f = 10; f <= 30000; ++f) long_list.push_back(std::to_string(f));
  EXPECT_EQ(frame_lists::blender_list(long_list), "2,4,10..30000");
  EXPECT_EQ(frame_lists::comma_joined({-2, 0, 7}), "-2,0,7");
}

TEST(FrameLists, RangeTextIsWrittenAndReadBack) {
  EXPECT_EQ(frame_lists::range_text(1, 250), "250 (1 to 250)");
  EXPECT_EQ(frame_lists::range_text(-1048574, 1048574), "2097149 (-1048574 to 1048574)");
  struct Case {
    std::string text;
    long long count;
    std::optional<std::pair<int, int>> range;
    std::string words;
  };
  using R = std::pair<int, int>;
  const std::vector<Case> cases = {
      {"250 (1 to 250)", 250, R{1, 250}, "1 to 250"},
      {"5 (1 to 6)", 5, R{1, 6}, "1 to 6"},  // each part on its own
      {"3 (-2 to 0)", 3, R{-2, 0}, "-2 to 0"},
      {"1 (9 to 2)", 1, std::nullopt, "9 to 2"},
      {"2 (1 to 2) ", 2, std::nullopt, "1 to 2"},  // the range must end the text
      {"9 (1 to 1234567890)", 9, std::nullopt, "1 to 1234567890"},
      {"0 (1 to 1)", 0, R{1, 1}, "1 to 1"},
      {"-4 (1 to 4)", 0, R{1, 4}, "1 to 4"},
      {" 4 (1 to 4)", 0, R{1, 4}, "1 to 4"},
      {"Animation", 0, std::nullopt, ""},
      {") (", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    frame_lists::RangeText read = frame_lists::read_range_text(c.text);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.range, c.range);
    EXPECT_EQ(read.words, c.words);
  }
}

TEST(FrameLists, CountOfAQueueEntry) {
  const json entry = {{"frames", "250 (1 to 250)"}};
  EXPECT_EQ(frame_lists::count(entry, "Animation"), 250);
  EXPECT_EQ(frame_lists::count(entry, json::array({"1", "3"})), 2);
  EXPECT_EQ(frame_lists::count(json::object(), json::array({"1"})), 1);
  EXPECT_EQ(frame_lists::count(json::object(), "Animation"), 0);
  EXPECT_EQ(frame_lists::count({{"frames", 250}}, "Animation"), 0);
  EXPECT_EQ(frame_lists::count(entry, "Frames"), 0);
  EXPECT_EQ(frame_lists::count(json(), "Animation"), 0);
}

}  // namespace
