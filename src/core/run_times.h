// The time texts of a render run: how long it has taken, how long a frame
// takes on average, how long is left, and how it ended. Pure functions of
// their numbers, so that the window and the tests share one wording.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace run_times {

// "45 s", "4 min 05 s" (under ten minutes), "42 min", "3 h 05 min".
std::string duration_text(double seconds);

// Where a run stands: seconds since it started, frames rendered so far (a
// project part-way through counts by its share) and frames still to render;
// `frames_known` is false when the run's frame count was never recorded.
struct Progress {
  double elapsed = 0;
  double frames_done = 0;
  double frames_left = 0;
  bool frames_known = true;
};

// "Elapsed 1 h 05 min | 1 min 12 s a frame | about 2 h 10 min left"; the
// average and the time left wait for the first rendered frame.
std::string progress_text(const Progress& progress);

// "Render finished at 04:12, took 3 h 05 min, no project failed", or "Render
// stopped at ..." when the user stopped it; `at` is the local time it ended.
// Projects that wanted the GPU but rendered on the CPU are named after it:
// "...; rendered on CPU: no usable GPU: shot_010, shot_020".
std::string end_text(bool stopped, const std::tm& at, double took, int failed,
                     const std::vector<std::string>& cpu_instead_of_gpu = {});

}  // namespace run_times
