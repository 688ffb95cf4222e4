// The time texts of a render run, from their numbers.
#include "core/run_times.h"

#include <gtest/gtest.h>

namespace {

TEST(RunTimes, DurationsAreRoundedToWholeSecondsAndShortenedAsTheyGrow) {
  // Rounding comes before the unit is chosen, so 59.6 becomes 60 and reads "1 min 00 s", not "60
  // s". From 600 on the seconds are cut off, not rounded up: 3599 stays "59 min". Hours do not
  // roll over into days.
  const std::pair<double, const char*> cases[] = {
      {-5, "0 s"},         {0, "0 s"},          {0.4, "0 s"},         {59.4, "59 s"},
      {59.6, "1 min 00 s"}, {65, "1 min 05 s"},  {599, "9 min 59 s"},  {600, "10 min"},
      {3599, "59 min"},    {3600, "1 h 00 min"}, {11100, "3 h 05 min"}, {90061, "25 h 01 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(run_times::duration_text(seconds), text) << seconds;
}

TEST(RunTimes, ProgressGivesTheAverageAndTheTimeLeftOnceAFrameIsDone) {
  struct Case {
    run_times::Progress progress;
    const char* text;
  };
  // Seconds elapsed, frames done, frames left: 3900 / 50 gives 78 s a frame, so 100 more take 7800
  // s, or 2 h 10 min. With none done there is no average to divide by, and a negative count left
  // reads as 0 s. The false flag leaves only the elapsed time.
  const Case cases[] = {
      {{3900, 50, 100, true}, "Elapsed 1 h 05 min | 1 min 18 s a frame | about 2 h 10 min left"},
      // A project part-way through counts by its share.
      {{30, 0.5, 9.5, true}, "Elapsed 30 s | 1 min 00 s a frame | about 9 min 30 s left"},
      {{12, 0, 10, true}, "Elapsed 12 s | time left not known yet"},
      {{100, 10, 0, true}, "Elapsed 1 min 40 s | 10 s a frame | about 0 s left"},
      {{100, 10, -3, true}, "Elapsed 1 min 40 s | 10 s a frame | about 0 s left"},
      {{100, 10, 5, false}, "Elapsed 1 min 40 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_times::progress_text(c.progress), c.text);
}

TEST(RunTimes, TheEndSaysWhenHowLongAndHowManyProjectsFailed) {
  std::tm at{};
  at.tm_hour = 4;
  at.tm_min = 12;
  EXPECT_EQ(run_times::end_text(false, at, 11100, 0),
            "Render finished at 04:12, took 3 h 05 min, no project failed");
  EXPECT_EQ(run_times::end_text(false, at, 11100, 1),
            "Render finished at 04:12, took 3 h 05 min, 1 project failed");
  at.tm_hour = 23;
  at.tm_min = 5;
  EXPECT_EQ(run_times::end_text(true, at, 42, 3),
            "Render stopped at 23:05, took 42 s, 3 projects failed");
  // Projects listed as rendered on the CPU add a clause but do not count as failed.
  EXPECT_EQ(run_times::end_text(false, at, 42, 0, {"shot_010", "shot_020"}),
            "Render finished at 23:05, took 42 s, no project failed; "
            "rendered on CPU: no usable GPU: shot_010, shot_020");
}

}  // namespace
